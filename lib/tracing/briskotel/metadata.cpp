#include "lib/tracing/briskotel/metadata.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "lib/logging/source_product_info.h"
#include "lib/tracing/telemetry/telemetry.h"

namespace tracing::briskotel {
namespace {

constexpr std::string_view kTraceInfo = "trace_info";
constexpr std::string_view kSourceProductInfo = "SourceProductInfo";

// A JSON object whose members are all texts; nothing for anything else.
std::optional<TextMap> decodeTextObject(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  TextMap m;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (!it.value().is_string()) return std::nullopt;
    m[it.key()] = it.value().get<std::string>();
  }
  return m;
}

// Compact, members in ascending key order.
std::optional<std::string> encodeTextObject(const TextMap& m) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [k, v] : m) j[k] = v;
  try {
    return j.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // text that is not UTF-8
  }
}

std::string value(const TextMap& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

}  // namespace

std::string metadataProvider::Get(std::string_view key) const { return value(metadata, std::string(key)); }
void metadataProvider::Set(std::string_view key, std::string_view value) {
  metadata[std::string(key)] = std::string(value);
}
std::vector<std::string> metadataProvider::Keys() const {
  std::vector<std::string> keys;
  for (const auto& [k, _] : metadata) keys.push_back(k);
  return keys;
}

ServiceIdentity getServiceFromResourceAttributes(const std::vector<otel::KeyValue>& attrs) {
  ServiceIdentity id;
  for (const auto& kv : attrs) {
    if (kv.key == "service.name") id.serviceName = otel::AsText(kv.value);
    if (kv.key == "service.namespace") id.serviceNamespace = otel::AsText(kv.value);
    if (kv.key == "deployment.environment") id.deploymentEnvironment = otel::AsText(kv.value);
  }
  return id;
}

TextMap injectPeerServiceToMetaInfo(const convoy::Context& ctx, const otel::Span& span) {
  TextMap m;
  if (auto all = basekit::metainfo::GetAllValues(ctx)) m.insert(all->begin(), all->end());
  if (span.IsRecording()) {
    if (auto res = span.GetResource()) {
      ServiceIdentity id = getServiceFromResourceAttributes(res->Attributes());
      if (!id.serviceName.empty()) m["service.name"] = id.serviceName;
      if (!id.serviceNamespace.empty()) m["service.namespace"] = id.serviceNamespace;
      if (!id.deploymentEnvironment.empty()) m["deployment.environment"] = id.deploymentEnvironment;
    }
  }
  return m;
}

void Inject(const convoy::Context& ctx, const config& cfg, TextMap& m) {
  metadataProvider carrier(m);
  if (cfg.textMapPropagator) cfg.textMapPropagator->Inject(ctx, carrier);
}

TextMap CGIVariableToHTTPHeaderMetadata(const TextMap& m) {
  TextMap out;
  for (const auto& [k, v] : m) {
    std::string key = k;
    for (char& c : key) c = c == '_' ? '-' : char(std::tolower(static_cast<unsigned char>(c)));
    out[key] = v;
  }
  return out;
}

std::pair<otel::Baggage, otel::SpanContext> Extract(const convoy::Context& ctx, const config& cfg, const TextMap& m) {
  TextMap converted = CGIVariableToHTTPHeaderMetadata(m);
  metadataProvider carrier(converted);
  convoy::Context out = cfg.textMapPropagator ? cfg.textMapPropagator->Extract(ctx, carrier) : ctx;
  return {otel::BaggageFromContext(out), otel::SpanContextFromContext(out)};
}

std::vector<otel::KeyValue> extractPeerServiceAttributesFromMetaInfo(const TextMap& m) {
  std::vector<otel::KeyValue> attrs;
  for (const auto& [k, v] : m) {
    if (k == "service.name") attrs.push_back(otel::String("peer.service", v));
    if (k == "service.namespace") attrs.push_back(otel::String("peer.service.namespace", v));
    if (k == "deployment.environment") attrs.push_back(otel::String("peer.deployment.environment", v));
  }
  return attrs;
}

TextMap getTraceKeyValueMapFromCtx(const convoy::Context& ctx) {
  TextMap m;
  if (const auto* tags = telemetry::TraceTagsFromContext(ctx)) {
    for (const auto& kv : *tags) m[kv.key] = otel::AsText(kv.value);
  }
  return m;
}

TextMap getSourceInfoFromCtx(const convoy::Context& ctx) {
  TextMap m;
  auto [raw, ok] = basekit::metainfo::GetPersistentValue(ctx, kSourceProductInfo);
  if (!ok) return m;
  auto info = logging::SourceProductInfo::FromJSON(raw);
  if (!info) return m;
  m["source_product"] = info->Get("SourceProductName");
  m["hostname"] = info->Get("SourcePodName");
  m["cluster"] = info->Get("SourceClusterName");
  return m;
}

convoy::Context restoreTraceInfo(const convoy::Context& ctx) {
  auto [raw, ok] = basekit::metainfo::GetPersistentValue(ctx, kTraceInfo);
  if (!ok) return ctx;
  auto info = decodeTextObject(raw);
  if (!info) return ctx;
  convoy::Context out = ctx;
  for (const char* key : {"request_id", "account_id", "user_id", "source_product", "hostname", "cluster"}) {
    std::string v = value(*info, key);
    if (!v.empty()) out = convoy::WithValue(out, std::string(key), std::any(v));
  }
  return out;
}

brisk::endpoint::Middleware ClientMiddleware(std::shared_ptr<const config> cfg) {
  return [cfg](brisk::endpoint::Endpoint next) -> brisk::endpoint::Endpoint {
    return [cfg, next](const convoy::Context& callCtx, std::any req, std::any resp) -> convoy::Error {
      auto span = otel::SpanFromContext(callCtx);
      TextMap m = injectPeerServiceToMetaInfo(callCtx, *span);
      Inject(callCtx, *cfg, m);
      convoy::Context ctx = callCtx;
      for (const auto& [k, v] : m) ctx = basekit::metainfo::WithValue(ctx, k, v);

      auto [raw, present] = basekit::metainfo::GetPersistentValue(ctx, kTraceInfo);
      TextMap tags = getTraceKeyValueMapFromCtx(ctx);
      if (present) {
        if (auto info = decodeTextObject(raw)) {
          std::string sub = value(tags, "sub_request_id");
          if (!sub.empty() && sub != value(*info, "request_id")) {
            (*info)["sub_request_id"] = sub;
            if (auto text = encodeTextObject(*info)) ctx = basekit::metainfo::WithPersistentValue(ctx, kTraceInfo, *text);
          }
        }
      } else {
        TextMap info = getSourceInfoFromCtx(ctx);
        for (const char* key : {"request_id", "account_id", "user_id"}) {
          std::string v = value(tags, key);
          if (!v.empty()) info[key] = v;
        }
        if (auto text = encodeTextObject(info)) ctx = basekit::metainfo::WithPersistentValue(ctx, kTraceInfo, *text);
      }
      return next(ctx, std::move(req), std::move(resp));
    };
  };
}

}  // namespace tracing::briskotel
