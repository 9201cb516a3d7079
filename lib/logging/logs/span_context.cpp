#include "lib/logging/logs/span_context.h"

namespace logs {
namespace {

const convoy::ContextKey<SpanContext> kSpanKey{"logs.span"};

template <size_t N>
std::string hex(const std::array<uint8_t, N>& b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(2 * N, '0');
  for (size_t i = 0; i < N; ++i) {
    out[2 * i] = kDigits[b[i] >> 4];
    out[2 * i + 1] = kDigits[b[i] & 0xf];
  }
  return out;
}

template <size_t N>
bool nonZero(const std::array<uint8_t, N>& b) {
  for (uint8_t x : b) {
    if (x != 0) return true;
  }
  return false;
}

}  // namespace

std::string TraceID::String() const { return hex(bytes); }
bool TraceID::IsValid() const { return nonZero(bytes); }
std::string SpanID::String() const { return hex(bytes); }
bool SpanID::IsValid() const { return nonZero(bytes); }
uint64_t SpanID::Value() const {
  uint64_t v = 0;
  for (uint8_t x : bytes) v = (v << 8) | x;
  return v;
}
std::string TraceFlags::String() const { return hex(std::array<uint8_t, 1>{value}); }

SpanContext SpanFromContext(const convoy::Context& ctx) {
  const SpanContext* s = ctx.Value(kSpanKey);
  return s ? *s : SpanContext{};
}

bool HasSpan(const convoy::Context& ctx) { return ctx.Value(kSpanKey) != nullptr; }

convoy::Context ContextWithSpan(const convoy::Context& parent, SpanContext span) {
  return convoy::WithValue(parent, kSpanKey, span);
}

}  // namespace logs
