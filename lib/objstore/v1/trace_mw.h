// The tracing middleware of one client: a client span around each request,
// tagged with the callee's cluster, data centre, address, method, sizes and
// the outcome.
#pragma once

#include <memory>
#include <string>

#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/platform/http/client.h"
#include "lib/tracing/client_span.h"

namespace objstore::v1 {

struct orvttraceMiddleWare {
  bool traceSwitch = false;
  std::string serviceName;
  std::string idc;
  std::string cluster;
  std::string clientName;  // "resource.nox.<bucket>"

  std::shared_ptr<tracing::Span> doBefore(const convoy::Context& ctx) const;
  // `reply` is null for a failed call.
  void doAfter(const std::shared_ptr<tracing::Span>& span, const convoy::Error& err, const std::string& addr,
               const std::string& method, int64_t sent, const convoy::http::Response* reply) const;
  static void setErrorInfo(tracing::Span& span, const convoy::Error& err, const convoy::http::Response* reply);
};

}  // namespace objstore::v1
