// The operators' failure classes: every operator failure carries one of these
// values as its kind, compared by identity (also through wrapping).
//
//   if (auto r = op->HeadObject(req); !r && r.error().OpErr == api::ErrKeyNotFound) { ... absent ... }
#pragma once

#include "common/errors.h"
#include "lib/platform/error.h"

namespace convoy::api {

extern const Error ErrUndefined;               // "undefined error"
extern const Error ErrKeyNotFound;             // "key not found, StatusCode=404"
extern const Error ErrUnsupportedFunction;     // "unsupported function"
extern const Error ErrNeedToHandle;            // "need to handle"
extern const Error ErrInventorySchemaInvalid;  // "Bucket inventory schema is invalid."

// The file operator's failures wrap these.
extern const Error ErrPosixHeadBucketFailed;    // "[posix]head bucket failed"
extern const Error ErrPosixListBucketFailed;    // "[posix]list bucket failed"
extern const Error ErrPosixHeadObjectFailed;    // "[posix]head object failed"
extern const Error ErrPosixGetObjectFailed;     // "[posix]get object failed"
extern const Error ErrPosixPutObjectFailed;     // "[posix]put object failed"
extern const Error ErrPosixDeleteObjectFailed;  // "[posix]delete object failed"

// The foundation's "inner error": the multi-prefix walk found nothing to list.
using common::ErrInner;

}  // namespace convoy::api
