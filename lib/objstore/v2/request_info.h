// The request id, second id, status and headers of a store reply: the start of
// every output record and part of every server error.
#pragma once

#include <string>

#include "lib/platform/http/header.h"

namespace nox {

struct RequestInfo {
  std::string RequestID;  // "X-Nox-Request-Id"
  std::string ID2;        // "X-Nox-Id-2"
  int StatusCode = 0;
  convoy::http::Header Header;
};

}  // namespace nox
