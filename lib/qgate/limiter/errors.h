// The limiter's error values, made once and compared by identity.
#pragma once

#include "lib/platform/error.h"

namespace qgate::limiter {

// "quota-limit: exceed count limit": returned by Count.
extern const convoy::Error ErrExceedCountLimit;
// Declared for callers; the library itself does not return these.
extern const convoy::Error ErrCountLimiterNotFound;
extern const convoy::Error ErrExceedRateLimit;
extern const convoy::Error ErrExceedQPSLimit;

}  // namespace qgate::limiter
