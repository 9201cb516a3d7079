// The OTLP/gRPC span exporter: each batch goes to the collector's trace
// export service in one call, with the configured headers as call metadata
// and a time limit per call.
//
//   auto exp = otel::otlp::NewExporter(ctx, {.endpoint = "127.0.0.1:4317", .insecure = true});
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "lib/platform/error.h"
#include "lib/platform/otel/sdk.h"

namespace otel::otlp {

struct Options {
  std::string endpoint = "localhost:4317";
  // Sent with every export; names are sent in lower case, as gRPC requires.
  std::map<std::string, std::string> headers{};
  // Plain-text transport instead of TLS.
  bool insecure = false;
  std::chrono::milliseconds timeout{10000};
};

// Connects lazily: a collector that is down fails exports, not the creation.
convoy::Result<std::shared_ptr<SpanExporter>> NewExporter(const convoy::Context& ctx, Options opts);

}  // namespace otel::otlp
