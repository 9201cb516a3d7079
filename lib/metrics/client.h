// The v1 metrics client: a process-wide client per (agent address, prefix,
// check flag) that validates measurements and appends them to one of two open
// batches; full batches travel through a bounded queue to 4 send workers and a
// flusher pushes partial batches out every 200 ms. The emitting thread never
// touches the network (unless SetBlock(true)).
//
//   auto m = metrics::NewDefaultMetricsClientV2("svc", /*nocheck=*/false);
//   m->DefineCounter("req");
//   if (auto err = m->EmitCounter("req", 1, {metrics::Tag("op", "put")})) ...
//   m->Flush();   // now, in this thread
//
// The runtime (queue, workers, flusher, agent probe, environment tags) starts
// with the first client and is owned by the process; ConfigureRuntime before
// that replaces its settings (tests shrink periods and point the probe at
// their own sockets).
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "lib/env/lookup_env.h"
#include "lib/metrics/record.h"
#include "lib/metrics/sender.h"
#include "lib/metrics/tags.h"
#include "lib/platform/clock.h"
#include "lib/platform/error.h"

namespace metrics {

// Errors of the v1 clients, compared by identity.
extern const convoy::Error ErrDuplicatedName;     // "duplicated metrics name"
extern const convoy::Error ErrDuplicatedTag;      // "duplicated metrics tag"
extern const convoy::Error ErrEmitUndefined;      // "emit undefined metrics"
extern const convoy::Error ErrEmitBadType;        // "emit bad metrics type"
extern const convoy::Error ErrEmitBufferFull;     // "emit buffer full"
extern const convoy::Error ErrUnknownValue;       // "Unkown metrics value"
extern const convoy::Error ErrMetricsName;        // "metrics name err"
extern const convoy::Error ErrMetricsTagName;     // "metrics tag name err"
extern const convoy::Error ErrMetricsTagValue;    // "metrics tag value err"

// A measurement value of any numeric type or a duration (its nanoseconds);
// texts, booleans and no value are refused.
class MetricValue {
 public:
  template <typename V>
    requires(std::is_arithmetic_v<V> && !std::is_same_v<V, bool>)
  MetricValue(V v) : ok_(true), v_(static_cast<double>(v)) {}
  template <typename R, typename P>
  MetricValue(std::chrono::duration<R, P> d)
      : ok_(true), v_(std::chrono::duration_cast<std::chrono::duration<double, std::nano>>(d).count()) {
    if constexpr (std::is_integral_v<R>) v_ = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
  }
  MetricValue(bool) {}
  MetricValue(std::string_view) {}
  MetricValue(const char*) {}
  MetricValue(const std::string&) {}
  MetricValue(std::nullptr_t) {}

  // The value; nothing when refused, NaN or infinite.
  std::optional<double> toFloat64() const;

 private:
  bool ok_ = false;
  double v_ = 0;
};

using Batch = metricEntities;
using BatchPtr = std::unique_ptr<Batch>;
// Emptied batches with room for 1000 measurements.
BatchPtr mesPoolGet();
void mesPoolPut(BatchPtr b);

inline constexpr size_t kBatchSize = 1000;

// The open batches of one client and the way full ones leave.
class metricCache {
 public:
  explicit metricCache(std::unique_ptr<senderInterface> s);
  convoy::Error Send(metricEntity e);
  // A detached batch: in this thread when blocking, else onto the send queue.
  convoy::Error send(BatchPtr batch);
  void Flush();
  void SetBlock(bool block) { block_.store(block ? 1 : 0, std::memory_order_relaxed); }
  senderInterface& sender() { return *s_; }

 private:
  struct mcacheEntities {
    std::mutex mu;
    BatchPtr mm;
  };
  void flushOne(mcacheEntities& open, Batch& scratch, bool counters);

  std::unique_ptr<senderInterface> s_;
  std::atomic<uint32_t> block_{0};
  mcacheEntities counters_;
  mcacheEntities others_;
};

class Flusher {
 public:
  virtual ~Flusher() = default;
  virtual void Flush() = 0;
};

class Counter {
 public:
  virtual ~Counter() = default;
  virtual int64_t Count() = 0;
  virtual int64_t Incr(int64_t delta) = 0;
  virtual convoy::Error Flush() = 0;
};

class Timer {
 public:
  virtual ~Timer() = default;
  virtual void Add(double v) = 0;
  virtual void AddDuration(convoy::Duration d) = 0;
  virtual int64_t Count() = 0;
  virtual convoy::Error Flush() = 0;
};

class MetricsClientV2 : public Flusher {
 public:
  // Use NewMetricsClientV2: clients are process-wide per key.
  MetricsClientV2(std::string server, std::string prefix, bool nocheck);
  ~MetricsClientV2() override;

  convoy::Error DefineCounter(std::string_view name) { return defineMetrics(name, kCounter); }
  convoy::Error DefineRateCounter(std::string_view name) { return defineMetrics(name, kRateCounter); }
  convoy::Error DefineMeter(std::string_view name) { return defineMetrics(name, kMeter); }
  convoy::Error DefineTimer(std::string_view name) { return defineMetrics(name, kTimer); }
  convoy::Error DefineStore(std::string_view name) { return defineMetrics(name, kStore); }

  convoy::Error EmitCounter(std::string_view name, MetricValue v, const std::vector<T>& tags = {}) {
    return emit(kCounter, name, v, 0, tags);
  }
  convoy::Error EmitRateCounter(std::string_view name, MetricValue v, const std::vector<T>& tags = {}) {
    return emit(kRateCounter, name, v, 0, tags);
  }
  convoy::Error EmitMeter(std::string_view name, MetricValue v, const std::vector<T>& tags = {}) {
    return emit(kMeter, name, v, 0, tags);
  }
  convoy::Error EmitTimer(std::string_view name, MetricValue v, const std::vector<T>& tags = {}) {
    return emit(kTimer, name, v, 0, tags);
  }
  convoy::Error EmitStore(std::string_view name, MetricValue v, const std::vector<T>& tags = {}) {
    return emit(kStore, name, v, 0, tags);
  }
  // The time stamp is the point's Unix seconds (0 for the zero time).
  convoy::Error EmitStoreWithTime(std::string_view name, MetricValue v, convoy::TimePoint t,
                                  const std::vector<T>& tags = {});

  // Sends every pending measurement now, in this thread.
  void Flush() override;
  void SetBlock(bool block) { c_.SetBlock(block); }
  // Gives the client its own flush loop (once; periods below 1 ms are ignored).
  void SetFlushInterval(convoy::Duration period);
  bool hasOwnFlushLoop() const;

  convoy::Result<std::shared_ptr<Counter>> RegisterCounter(std::string_view name, const std::vector<T>& tags = {});
  convoy::Result<std::shared_ptr<Counter>> RegisterRateCounter(std::string_view name, const std::vector<T>& tags = {});
  convoy::Result<std::shared_ptr<Timer>> RegisterTimer(std::string_view name, const std::vector<T>& tags = {});

  const std::string& server() const { return server_; }
  const std::string& prefix() const { return prefix_; }
  senderInterface& sender() { return c_.sender(); }
  tagCache& tags() { return t_; }

 private:
  friend class counterImpl;
  friend class timerImpl;
  convoy::Error defineMetrics(std::string_view name, metricsType mt);
  convoy::Error emit(metricsType mt, std::string_view name, const MetricValue& v, int64_t ts,
                     const std::vector<T>& tags);
  template <typename H>
  convoy::Result<std::shared_ptr<H>> registerHandle(metricsType mt, std::string_view name, const std::vector<T>& tags);
  void flushCountersAndTimers();

  mutable std::shared_mutex mu_;
  const std::string server_;
  const std::string prefix_;
  const bool nocheck_;
  tagCache t_;
  metricCache c_;
  std::vector<std::shared_ptr<Counter>> counters_;
  std::vector<std::shared_ptr<Timer>> timers_;
  bool flushLoopRunning_ = false;
  std::unordered_map<std::string, metricsType> metrictypes_;
  std::jthread loop_;  // last: stops before the rest goes
};

std::shared_ptr<MetricsClientV2> NewMetricsClientV2(const std::string& server, const std::string& prefix, bool nocheck);
std::shared_ptr<MetricsClientV2> NewDefaultMetricsClientV2(const std::string& prefix, bool nocheck);

// The older client: prefix per call, declarations per prefix, tags as a map.
class MetricsClient : public Flusher {
 public:
  MetricsClient(std::string server, std::string prefix, bool ignoreCheck);

  convoy::Error DefineCounter(std::string_view name, std::string_view prefix) { return defineMetrics(name, prefix, kCounter); }
  convoy::Error DefineTimer(std::string_view name, std::string_view prefix) { return defineMetrics(name, prefix, kTimer); }
  convoy::Error DefineStore(std::string_view name, std::string_view prefix) { return defineMetrics(name, prefix, kStore); }
  convoy::Error EmitCounter(std::string_view name, MetricValue v, std::string_view prefix,
                            const std::map<std::string, std::string>& tags = {}) {
    return emit(kCounter, name, v, prefix, tags);
  }
  convoy::Error EmitTimer(std::string_view name, MetricValue v, std::string_view prefix,
                          const std::map<std::string, std::string>& tags = {}) {
    return emit(kTimer, name, v, prefix, tags);
  }
  convoy::Error EmitStore(std::string_view name, MetricValue v, std::string_view prefix,
                          const std::map<std::string, std::string>& tags = {}) {
    return emit(kStore, name, v, prefix, tags);
  }
  void Flush() override { c_.Flush(); }
  void SetBlock(bool block) { c_.SetBlock(block); }

  const std::string NamespacePrefix;
  const std::string Server;
  const bool IgnoreCheck;

 private:
  convoy::Error defineMetrics(std::string_view name, std::string_view prefix, metricsType mt);
  convoy::Error emit(metricsType mt, std::string_view name, const MetricValue& v, std::string_view prefix,
                     const std::map<std::string, std::string>& tags);
  // Prefixes are interned: measurements refer to them for the life of the process.
  std::string_view internPrefix(std::string_view prefix);

  std::shared_mutex mu_;
  std::map<std::string, std::map<std::string, metricsType, std::less<>>, std::less<>> AllMetrics;
  std::mutex internMu_;
  std::map<std::string, std::unique_ptr<std::string>, std::less<>> prefixes_;
  tagCache t_;
  metricCache c_;
};

std::shared_ptr<MetricsClient> NewMetricsClient(const std::string& server, const std::string& prefix, bool ignoreCheck);
std::shared_ptr<MetricsClient> NewDefaultMetricsClient(const std::string& prefix, bool ignoreCheck);

struct RuntimeSettings {
  env::Lookup vars = env::ProcessLookup();
  // Agent sockets probed at start; by default the standard paths (the sidecar
  // directory when GAUGEHUB2_SIDECAR is "1").
  std::optional<std::vector<std::string>> socketCandidates;
  convoy::Duration flushPeriod = std::chrono::milliseconds(200);
  size_t queueCapacity = 1000;
  int sendWorkers = 4;
  // The environment tags made global at start; by default those of the
  // process environment.
  std::function<std::vector<T>()> environmentTags;
};

// Replaces the runtime's settings; false once the runtime has started.
bool ConfigureRuntime(RuntimeSettings settings);
// Starts the runtime now (the first client does it otherwise).
void StartRuntime();

}  // namespace metrics
