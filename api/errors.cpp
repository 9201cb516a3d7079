#include "api/errors.h"

namespace convoy::api {

const Error ErrUndefined = Error::New("undefined error");
const Error ErrKeyNotFound = Error::New("key not found, StatusCode=404");
const Error ErrUnsupportedFunction = Error::New("unsupported function");
const Error ErrNeedToHandle = Error::New("need to handle");
const Error ErrInventorySchemaInvalid = Error::New("Bucket inventory schema is invalid.");

const Error ErrPosixHeadBucketFailed = Error::New("[posix]head bucket failed");
const Error ErrPosixListBucketFailed = Error::New("[posix]list bucket failed");
const Error ErrPosixHeadObjectFailed = Error::New("[posix]head object failed");
const Error ErrPosixGetObjectFailed = Error::New("[posix]get object failed");
const Error ErrPosixPutObjectFailed = Error::New("[posix]put object failed");
const Error ErrPosixDeleteObjectFailed = Error::New("[posix]delete object failed");

}  // namespace convoy::api
