// What a tracing suite's tracer and middleware share: the tracer for server
// spans, the process-wide provider and propagator, and whether the caller's
// method is recorded.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/platform/otel/propagation.h"
#include "lib/platform/otel/trace.h"

namespace tracing::briskotel {

// The instrumentation name of server spans.
inline constexpr std::string_view kInstrumentationName = "convoy/tracing/briskotel";

std::string Version();     // "0.0.1"
std::string SemVersion();  // "semver:0.0.1"

struct config {
  std::shared_ptr<otel::Tracer> tracer;
  std::shared_ptr<otel::TracerProvider> tracerProvider;
  std::shared_ptr<otel::TextMapPropagator> textMapPropagator;
  bool recordSourceOperation = false;
};

using Option = std::function<void(config&)>;

// The process-wide provider and propagator (which follow later installs),
// the options applied, then the tracer of the provider.
std::shared_ptr<const config> newConfig(const std::vector<Option>& opts);

}  // namespace tracing::briskotel
