#include "lib/storagecore/trace/propagation.h"

#include <cctype>

#include "lib/storagecore/trace/span_impl.h"

namespace storagecore::trace {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// One or more hexadecimal digits of either case, no sign or prefix, at most 2^64-1.
bool parseHex64(std::string_view s, uint64_t& out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    if (v > (UINT64_MAX >> 4)) return false;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  out = v;
  return true;
}

const TextMapPropagator kPropagator;

bool supported(opentracing::Format f) {
  return f == opentracing::Format::TextMap || f == opentracing::Format::HTTPHeaders || f == FormatGRPCMetadata;
}

}  // namespace

convoy::Error TextMapPropagator::Inject(const SpanContext& sc, opentracing::Carrier& carrier) const {
  auto* w = dynamic_cast<opentracing::TextMapWriter*>(&carrier);
  if (w == nullptr) return opentracing::ErrInvalidCarrier;
  (void)w->Set(kTraceIDHeader, sc.TraceID());
  (void)w->Set(kSpanIDHeader, sc.SpanID().String());
  sc.ForeachBaggageItems([&](const std::string& k, const std::vector<std::string>& vs) {
    if (k == kTrackLogKey) return true;
    std::string joined;
    for (size_t i = 0; i < vs.size(); i++) {
      if (i > 0) joined += ',';
      joined += vs[i];
    }
    (void)w->Set(std::string(kBaggagePrefix) + k, joined);
    return true;
  });
  return {};
}

convoy::Result<std::shared_ptr<opentracing::SpanContext>> TextMapPropagator::Extract(
    const opentracing::Carrier& carrier) const {
  const auto* r = dynamic_cast<const opentracing::TextMapReader*>(&carrier);
  if (r == nullptr) return convoy::Unexpected(opentracing::ErrInvalidCarrier);
  std::string traceID;
  uint64_t spanID = 0;
  int count = 0;
  SpanContext::Baggage baggage;
  CONVOY_TRY(r->ForeachKey([&](std::string_view key, std::string_view value) -> convoy::Error {
    std::string k = lower(key);
    if (k == kSpanIDHeader) {
      if (!parseHex64(value, spanID)) return opentracing::ErrSpanContextCorrupted;
      count++;
    } else if (k == kTraceIDHeader) {
      traceID = std::string(value);
      count++;
    } else if (k.starts_with(kBaggagePrefix)) {
      baggage[k.substr(kBaggagePrefix.size())] = {std::string(value)};
    }
    return {};
  }));
  if (count == 0) return convoy::Unexpected(opentracing::ErrSpanContextNotFound);
  if (count == 1) return convoy::Unexpected(opentracing::ErrSpanContextCorrupted);
  return std::make_shared<SpanContext>(std::move(traceID), spanID, 0, std::move(baggage));
}

convoy::Error GRPCMetaDataCarrier::Set(std::string_view key, std::string_view value) {
  (*md_)[lower(key)].emplace_back(value);
  return {};
}

convoy::Error GRPCMetaDataCarrier::ForeachKey(
    const std::function<convoy::Error(std::string_view, std::string_view)>& handler) const {
  for (const auto& [k, vs] : *md_) {
    for (const auto& v : vs) CONVOY_TRY(handler(k, v));
  }
  return {};
}

convoy::Error Tracer::Inject(const opentracing::SpanContext& sc, opentracing::Format format,
                             opentracing::Carrier& carrier) {
  const auto* ours = dynamic_cast<const SpanContext*>(&sc);
  if (ours == nullptr) return opentracing::ErrInvalidSpanContext;
  if (!supported(format)) return opentracing::ErrUnsupportedFormat;
  return kPropagator.Inject(*ours, carrier);
}

convoy::Result<std::shared_ptr<opentracing::SpanContext>> Tracer::Extract(opentracing::Format format,
                                                                          const opentracing::Carrier& carrier) {
  if (!supported(format)) return convoy::Unexpected(opentracing::ErrUnsupportedFormat);
  return kPropagator.Extract(carrier);
}

convoy::Error spanImpl::InjectWithGRPCHeader(MD& md) {
  SetTag("span.kind", std::string(opentracing::SpanKindRPCClient));
  GRPCMetaDataCarrier carrier(md);
  return tracer_->Inject(*context_, FormatGRPCMetadata, carrier);
}

}  // namespace storagecore::trace
