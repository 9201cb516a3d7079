#include "lib/objstore/v1/trace_mw.h"

#include <charconv>

#include "lib/objstore/v1/errors.h"

namespace objstore::v1 {

std::shared_ptr<tracing::Span> orvttraceMiddleWare::doBefore(const convoy::Context& ctx) const {
  if (!traceSwitch) return nullptr;
  return tracing::StartClientSpan(ctx, clientName, {tracing::DisableEmitSpanLog(), tracing::EnableEmitSpanMetrics()})
      .span;
}

void orvttraceMiddleWare::setErrorInfo(tracing::Span& span, const convoy::Error& err,
                                       const convoy::http::Response* reply) {
  if (!err) {
    tracing::SetIsError(span, false);
    return;
  }
  tracing::SetIsError(span, true);
  if (const auto* r = convoy::As<ErrRes>(err)) {
    tracing::SetBusinessStatusCode(span, static_cast<int32_t>(r->Err.Code));
    return;
  }
  tracing::SetStatusCode(span, reply ? reply->StatusCode : 100);
}

void orvttraceMiddleWare::doAfter(const std::shared_ptr<tracing::Span>& span, const convoy::Error& err,
                                  const std::string& addr, const std::string& method, int64_t sent,
                                  const convoy::http::Response* reply) const {
  if (!traceSwitch || !span) return;
  if (!span->IsSampled() && err) span->SetPostTrace({});
  setErrorInfo(*span, err, reply);
  if (!cluster.empty()) tracing::SetToCluster(*span, cluster);
  if (!idc.empty()) tracing::SetToDc(*span, idc);
  tracing::SetToAddr(*span, addr);
  tracing::SetServiceType(*span, "nox");
  tracing::SetToMethod(*span, method);
  if (sent != 0) tracing::SetSendSize(*span, sent);
  int64_t recv = 0;
  std::string reqID;
  if (reply) {
    const std::string cl = reply->header.Get("Content-Length");
    int64_t v = 0;
    auto [p, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), v);
    if (ec == std::errc() && p == cl.data() + cl.size()) recv = v;
    reqID = reply->header.Get("X-Nox-Request-Id");
  }
  if (recv != 0) tracing::SetRecvSize(*span, recv);
  if (span->IsSampled()) {
    tracing::SetComponent(*span, "gonox");
    if (!reqID.empty()) span->SetTag("reqID", reqID);
  }
  span->Finish();
}

}  // namespace objstore::v1
