// The span a request context carries, as far as log lines need it: trace id,
// span id, trace flags and whether the span records. The tracing library puts
// spans into contexts with `ContextWithSpan`; loggers read them back here.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "lib/platform/context.h"

namespace logs {

struct TraceID {
  std::array<uint8_t, 16> bytes{};
  // 32 lowercase hexadecimal digits.
  std::string String() const;
  bool IsValid() const;
};

struct SpanID {
  std::array<uint8_t, 8> bytes{};
  // 16 lowercase hexadecimal digits.
  std::string String() const;
  bool IsValid() const;
  uint64_t Value() const;  // big-endian reading of the bytes
};

struct TraceFlags {
  uint8_t value = 0;
  // 2 lowercase hexadecimal digits.
  std::string String() const;
};

struct SpanContext {
  TraceID traceId;
  SpanID spanId;
  TraceFlags flags;
  bool recording = false;
};

// The span of the context; all zero and not recording when it carries none.
SpanContext SpanFromContext(const convoy::Context& ctx);
// Whether the context carries a span at all.
bool HasSpan(const convoy::Context& ctx);
convoy::Context ContextWithSpan(const convoy::Context& parent, SpanContext span);

}  // namespace logs
