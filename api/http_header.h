// The standard headers of an object as an HTTP reply carries them.
#pragma once

#include "api/operator.h"
#include "lib/platform/http/header.h"

namespace convoy::api {

// Content-Type, Content-Disposition, Content-Encoding, Content-Language and
// Cache-Control when not empty; Expires when it reads as an HTTP date (a
// value that does not is logged at Error and left out).
HttpStandardHeader getHttpHeader(const http::Header& h);

}  // namespace convoy::api
