#include "common/errors.h"

namespace convoy::common {

const Error ErrInner = Error::New("inner error");
const Error& ErrInnerError = ErrInner;

const Error ErrUnsupportedTransferEncoding = Error::New("unsupported transfer encoding");
const Error ErrNilBodyWithLength = Error::New("content length > 0, but body is nil");

const Error ErrExecutorCtxCanceled = Error::New("executor running context is canceled");
const Error& ErrContextCanceled = ErrExecutorCtxCanceled;

const Error ErrCrcVerifyFailed = Error::New("crc verify failed");
const Error ErrSizeVerifyFailed = Error::New("size verify failed");
const Error ErrRangeCheckFailed = Error::New("range check failed");

const Error ErrWorkerNotInRecord = Error::New("worker not in record");
const Error ErrDeviceNotEnough = Error::New("device not enough");

const Error ErrFile = Error::New("file error");
const Error ErrCrcFileMatch = Error::New("crc file match error");
const Error ErrCrcFileMoreKey = Error::New("crc file more key error");

const Error ErrInvalidParameter = Error::New("invalid parameter");
const Error ErrNilPointer = Error::New("nil pointer");

const Error ErrWaitTooLong = Error::New("wait too long");
const Error ErrIllegalRequest = Error::New("illegal request");
const Error ErrAssumeRoleFail = Error::New("assume role fail");
const Error ErrFileNotExist = Error::New("file does not exist");
const Error ErrProcessAlreadyExist = Error::New("process already exist");
const Error ErrAddressInUse = Error::New("address already in use");

const Error ErrProgressTerminated = Error::New("the progress is terminated");
const Error ErrInstanceNotFound = Error::New("instance not found");
const Error ErrNotSupportRegion = Error::New("not support this region");

}  // namespace convoy::common
