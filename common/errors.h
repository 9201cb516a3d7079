// The foundation's shared error values. Each is made once per process and
// matched by identity, also when wrapped:
//
//   if (convoy::Is(err, convoy::common::ErrExecutorCtxCanceled)) return err;
#pragma once

#include "lib/platform/error.h"

namespace convoy::common {

// "inner error" (two names, one value).
extern const Error ErrInner;
extern const Error& ErrInnerError;

// Reading HTTP bodies.
extern const Error ErrUnsupportedTransferEncoding;  // "unsupported transfer encoding"
extern const Error ErrNilBodyWithLength;            // "content length > 0, but body is nil"

// "executor running context is canceled" (two names, one value); Retry stops on it.
extern const Error ErrExecutorCtxCanceled;
extern const Error& ErrContextCanceled;

// Transfer verification.
extern const Error ErrCrcVerifyFailed;   // "crc verify failed"
extern const Error ErrSizeVerifyFailed;  // "size verify failed"
extern const Error ErrRangeCheckFailed;  // "range check failed"

extern const Error ErrWorkerNotInRecord;  // "worker not in record"
extern const Error ErrDeviceNotEnough;    // "device not enough"

extern const Error ErrFile;            // "file error"
extern const Error ErrCrcFileMatch;    // "crc file match error"
extern const Error ErrCrcFileMoreKey;  // "crc file more key error"

extern const Error ErrInvalidParameter;  // "invalid parameter"
extern const Error ErrNilPointer;        // "nil pointer"

extern const Error ErrWaitTooLong;          // "wait too long"
extern const Error ErrIllegalRequest;       // "illegal request"
extern const Error ErrAssumeRoleFail;       // "assume role fail"
extern const Error ErrFileNotExist;         // "file does not exist"
extern const Error ErrProcessAlreadyExist;  // "process already exist"
extern const Error ErrAddressInUse;         // "address already in use"

extern const Error ErrProgressTerminated;  // "the progress is terminated"
extern const Error ErrInstanceNotFound;    // "instance not found"
extern const Error ErrNotSupportRegion;    // "not support this region"

}  // namespace convoy::common
