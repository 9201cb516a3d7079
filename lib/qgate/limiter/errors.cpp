#include "lib/qgate/limiter/errors.h"

namespace qgate::limiter {

const convoy::Error ErrExceedCountLimit = convoy::Error::New("quota-limit: exceed count limit");
const convoy::Error ErrCountLimiterNotFound = convoy::Error::New("quota-limit: count limiter not found");
const convoy::Error ErrExceedRateLimit = convoy::Error::New("quota-limiter: exceed rate limit").WithStack();
const convoy::Error ErrExceedQPSLimit = convoy::Error::New("quota-limiter: exceed QPS limit").WithStack();

}  // namespace qgate::limiter
