// Baggage and the text-map propagators: B3 (multi-header injection, single
// or multi-header extraction), OpenTracing ("ot-tracer-"), W3C Baggage, W3C
// Trace Context and their composite; the process-wide propagator.
//
//   otel::MapCarrier headers;
//   otel::GetTextMapPropagator()->Inject(ctx, headers);
//   ctx = otel::GetTextMapPropagator()->Extract(ctx, headers);
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/otel/trace.h"

namespace otel {

struct BaggageMember {
  std::string key;
  std::string value;
  std::string properties;  // ";"-joined, as received
  friend bool operator==(const BaggageMember&, const BaggageMember&) = default;
};

// The application-defined key/value pairs that travel with a request.
class Baggage {
 public:
  Baggage() = default;
  explicit Baggage(std::vector<BaggageMember> members);
  // Parses a W3C "baggage" header value; an invalid member invalidates nothing else.
  static Baggage Parse(std::string_view header);
  // The W3C header form (values percent-encoded).
  std::string String() const;
  const std::vector<BaggageMember>& Members() const& { return members_; }
  // By value on a temporary, so that a loop over a returned baggage is safe.
  std::vector<BaggageMember> Members() && { return std::move(members_); }
  // The member's value, or "" when absent.
  std::string Get(std::string_view key) const;
  bool empty() const { return members_.empty(); }
  // A copy with the member set (replacing one of the same key, else appended).
  Baggage Set(BaggageMember m) const;
  friend bool operator==(const Baggage&, const Baggage&) = default;

 private:
  std::vector<BaggageMember> members_;
};

Baggage BaggageFromContext(const convoy::Context& ctx);
convoy::Context ContextWithBaggage(const convoy::Context& ctx, Baggage b);

class TextMapCarrier {
 public:
  virtual ~TextMapCarrier() = default;
  virtual std::string Get(std::string_view key) const = 0;
  virtual void Set(std::string_view key, std::string_view value) = 0;
  virtual std::vector<std::string> Keys() const = 0;
};

// A carrier over an ordered map whose keys are used as given.
class MapCarrier final : public TextMapCarrier {
 public:
  std::map<std::string, std::string> values;
  std::string Get(std::string_view key) const override;
  void Set(std::string_view key, std::string_view value) override { values[std::string(key)] = std::string(value); }
  std::vector<std::string> Keys() const override;
};

class TextMapPropagator {
 public:
  virtual ~TextMapPropagator() = default;
  virtual void Inject(const convoy::Context& ctx, TextMapCarrier& carrier) const = 0;
  virtual convoy::Context Extract(const convoy::Context& ctx, const TextMapCarrier& carrier) const = 0;
  virtual std::vector<std::string> Fields() const = 0;
};

std::shared_ptr<TextMapPropagator> NewB3Propagator();
std::shared_ptr<TextMapPropagator> NewOTTracePropagator();
std::shared_ptr<TextMapPropagator> NewBaggagePropagator();
std::shared_ptr<TextMapPropagator> NewTraceContextPropagator();
// Injects with each in order; extracts with each in order, later ones
// building on what the earlier ones found.
std::shared_ptr<TextMapPropagator> NewCompositePropagator(std::vector<std::shared_ptr<TextMapPropagator>> ps);

// The process-wide propagator: it forwards to the one installed last (none
// at first: then it neither injects nor extracts anything).
std::shared_ptr<TextMapPropagator> GetTextMapPropagator();
void SetTextMapPropagator(std::shared_ptr<TextMapPropagator> p);

}  // namespace otel
