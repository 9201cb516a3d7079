// Span ids, the span context (ids, baggage and the bounded track log) and the
// metrics client through which track-log overflows are counted.
//
//   auto sc = std::make_shared<storagecore::trace::SpanContext>("abc", 1, 0);
//   sc->append("put:12");
//   std::vector<std::string> lines = sc->trackLogs();
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/metrics/client.h"
#include "lib/metrics/tags.h"
#include "lib/platform/opentracing/opentracing.h"

namespace storagecore::trace {

// A span id; its text form is 16 lower-case hexadecimal digits.
class ID {
 public:
  constexpr ID() = default;
  constexpr ID(uint64_t v) : v_(v) {}  // NOLINT: an id is a number
  constexpr operator uint64_t() const { return v_; }
  std::string String() const;

 private:
  uint64_t v_ = 0;
};

// A uniformly drawn 63-bit id from the process's generator, seeded once with
// the wall clock in nanoseconds.
ID RandomID();

// The baggage key under which the track log travels inside its process.
inline constexpr std::string_view kTrackLogKey = "internal-baggage-key-tracklog";
// A track log longer than this is cut back to its first `kTrackLogKeep` lines
// and the line "EXCEED".
inline constexpr size_t kTrackLogMax = 4096;
inline constexpr size_t kTrackLogKeep = 2048;

// The metrics client of the tracer.
class MetricAPI {
 public:
  virtual ~MetricAPI() = default;
  virtual convoy::Error EmitCounter(std::string_view name, ::metrics::MetricValue v, const std::vector<::metrics::T>& tags) = 0;
  virtual convoy::Error EmitStore(std::string_view name, ::metrics::MetricValue v, const std::vector<::metrics::T>& tags) = 0;
  virtual convoy::Error EmitTimer(std::string_view name, ::metrics::MetricValue v, const std::vector<::metrics::T>& tags) = 0;
};

// Replaces the process-wide client; a null client leaves the installed one.
void SetGlobalMetric(std::shared_ptr<MetricAPI> client);
// The installed client (one that emits nothing until another is installed).
MetricAPI& GlobalMetric();

// The module of a track line: the text before its first ":", at most 64 bytes.
std::string extractModule(std::string_view line);

class SpanContext final : public opentracing::SpanContext {
 public:
  using Baggage = std::unordered_map<std::string, std::vector<std::string>>;

  SpanContext() = default;
  SpanContext(std::string traceID, ID spanID, ID parentID, Baggage baggage = {})
      : traceID_(std::move(traceID)), spanID_(spanID), parentID_(parentID), baggage_(std::move(baggage)) {}

  std::string TraceID() const;
  ID SpanID() const;
  ID ParentID() const;
  void SetTraceID(std::string id);

  // Single-value iteration is not offered: throws "not implements".
  void ForeachBaggageItem(const std::function<bool(const std::string&, const std::string&)>& handler) const override;
  // Each key with its list, track log included, until the handler returns
  // false; runs under the context's lock, so the handler must not call back.
  void ForeachBaggageItems(const std::function<bool(const std::string&, const std::vector<std::string>&)>& handler) const;

  void setBaggageItem(const std::string& key, std::vector<std::string> values);
  std::vector<std::string> baggageItem(const std::string& key) const;
  std::vector<std::string> baggageItemDeepCopy(const std::string& key) const;
  std::vector<std::string> trackLogs() const;
  // Adds a track line; past `kTrackLogMax` lines the log is counted and cut.
  void append(std::string line);

  bool IsValid() const;
  bool IsEmpty() const;

 private:
  mutable std::shared_mutex mu_;
  std::string traceID_;
  ID spanID_;
  ID parentID_;
  Baggage baggage_;
};

}  // namespace storagecore::trace
