// Carrying a span context across processes as text pairs: the trace id, the
// 16-digit span id and one "x-baggage-" pair per baggage item (the track log
// stays in its process).
//
//   opentracing::TextMapCarrier m;
//   TextMapPropagator{}.Inject(*sc, m);
//   auto back = TextMapPropagator{}.Extract(m);   // parent id 0, keys lower-cased
#pragma once

#include <memory>
#include <string_view>

#include "lib/platform/opentracing/opentracing.h"
#include "lib/storagecore/trace/context.h"
#include "lib/storagecore/trace/tracer.h"

namespace storagecore::trace {

inline constexpr std::string_view kTraceIDHeader = "x-tracer-traceid";
inline constexpr std::string_view kSpanIDHeader = "x-tracer-spanid";
inline constexpr std::string_view kBaggagePrefix = "x-baggage-";

class TextMapPropagator {
 public:
  // The carrier must be a text-map writer.
  convoy::Error Inject(const SpanContext& sc, opentracing::Carrier& carrier) const;
  // The carrier must be a text-map reader.
  convoy::Result<std::shared_ptr<opentracing::SpanContext>> Extract(const opentracing::Carrier& carrier) const;
};

// gRPC metadata as a carrier: `Set` lower-cases the key and appends.
class GRPCMetaDataCarrier : public opentracing::TextMapWriter, public opentracing::TextMapReader {
 public:
  explicit GRPCMetaDataCarrier(MD& md) : md_(&md) {}
  convoy::Error Set(std::string_view key, std::string_view value) override;
  convoy::Error ForeachKey(
      const std::function<convoy::Error(std::string_view, std::string_view)>& handler) const override;
  MD& Metadata() { return *md_; }

 private:
  MD* md_;
};

}  // namespace storagecore::trace
