// Trace metadata of a call: the client middleware writes the caller's
// service identity, the trace context headers and the request trace info
// ("trace_info") into the call's metadata; the server side reads them back.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lib/basekit/metainfo.h"
#include "lib/platform/otel/propagation.h"
#include "lib/rpc/pkg/endpoint/endpoint.h"
#include "lib/tracing/briskotel/config.h"

namespace tracing::briskotel {

using TextMap = std::map<std::string, std::string>;

// Lets a propagator read and write a text map.
class metadataProvider final : public otel::TextMapCarrier {
 public:
  explicit metadataProvider(TextMap& m) : metadata(m) {}
  std::string Get(std::string_view key) const override;
  void Set(std::string_view key, std::string_view value) override;
  std::vector<std::string> Keys() const override;

  TextMap& metadata;
};

brisk::endpoint::Middleware ClientMiddleware(std::shared_ptr<const config> cfg);

TextMap injectPeerServiceToMetaInfo(const convoy::Context& ctx, const otel::Span& span);
struct ServiceIdentity {
  std::string serviceName, serviceNamespace, deploymentEnvironment;
};
ServiceIdentity getServiceFromResourceAttributes(const std::vector<otel::KeyValue>& attrs);

void Inject(const convoy::Context& ctx, const config& cfg, TextMap& m);
std::pair<otel::Baggage, otel::SpanContext> Extract(const convoy::Context& ctx, const config& cfg, const TextMap& m);
// Keys lower-cased with "_" turned into "-" (X_B3_TRACEID -> x-b3-traceid).
TextMap CGIVariableToHTTPHeaderMetadata(const TextMap& m);
std::vector<otel::KeyValue> extractPeerServiceAttributesFromMetaInfo(const TextMap& m);

// The persistent "trace_info" record's members as plain context values.
convoy::Context restoreTraceInfo(const convoy::Context& ctx);

TextMap getTraceKeyValueMapFromCtx(const convoy::Context& ctx);
TextMap getSourceInfoFromCtx(const convoy::Context& ctx);

}  // namespace tracing::briskotel
