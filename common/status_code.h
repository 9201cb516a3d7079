// The HTTP status code an operation's error carries, as the text that metric
// tags use: "200" for success, "unknown" when the error names none.
//
//   GetStatusCodeFromError(Error::New("put failed, StatusCode=404, RequestId=x"));  // "404"
#pragma once

#include <string>

#include "lib/platform/error.h"

namespace convoy::common {

std::string GetStatusCodeFromError(const Error& err);

}  // namespace convoy::common
