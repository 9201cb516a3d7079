// The metrics v3 client: per-prefix clients make named metrics with declared
// tag names; a metric and a tag set give a series (an emitter) into which
// values merge; a worker sends every aggregate every 5 s, a second sends timer
// observations through a 1024-slot ring, a third drops idle aggregates.
//
//   auto c = v3::NewClient("svc", {v3::SetGlobalTags({{"dc", "lf"}})});
//   auto m = c->NewMetric("req", {"op", "code"});
//   m->WithTags({{"op", "put"}, {"code", "200"}})->Emit1(v3::Incr(1));
//   c->Close();   // sends everything accepted before it
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/metrics/v3/ring.h"
#include "lib/metrics/v3/store.h"
#include "lib/metrics/vendor_tags.h"
#include "lib/platform/clock.h"
#include "lib/platform/context.h"

namespace metrics::v3 {

inline constexpr std::string_view kMarker = "[Metrics(v3)]";
inline constexpr size_t kMaxMetrics = 1024;

// Tag values in declared order (or, after a failed AppendTag, the marker and a message).
using TagIndex = std::vector<std::string>;

class Metric {
 public:
  virtual ~Metric() = default;
  virtual void AppendTag(TagIndex& index, std::string_view name, std::string_view value) = 0;
  virtual void Close() = 0;
  virtual void Flush() = 0;
  virtual TagIndex NewTagIndex() = 0;
  virtual std::shared_ptr<Emitter> WithTagIndex(const TagIndex& index) = 0;
  virtual std::shared_ptr<Emitter> WithTagValues(const std::vector<std::string>& values) = 0;
  virtual std::shared_ptr<Emitter> WithTags(const std::vector<T>& tags) = 0;
};

class Client {
 public:
  virtual ~Client() = default;
  virtual void Close() = 0;
  virtual void Flush() = 0;
  // Faults on an invalid name or tag name, or on an empty prefix and name.
  virtual std::shared_ptr<Metric> NewMetric(std::string_view name, const std::vector<std::string>& tagNames) = 0;
};

class client;

class metric : public Metric {
 public:
  metric(std::string name, std::vector<std::string> tags, client* c);
  void AppendTag(TagIndex& index, std::string_view name, std::string_view value) override;
  void Close() override;
  void Flush() override;
  TagIndex NewTagIndex() override { return {}; }
  std::shared_ptr<Emitter> WithTagIndex(const TagIndex& index) override;
  std::shared_ptr<Emitter> WithTagValues(const std::vector<std::string>& values) override;
  std::shared_ptr<Emitter> WithTags(const std::vector<T>& tags) override;

  // Fills in a new series' name and global tag text.
  void storeCursor(cursor& c) const;
  const std::string& name() const { return name_; }
  const std::vector<std::string>& tags() const { return tags_; }
  client& owner() { return *client_; }
  collector& matrix() { return *matrix_; }

 private:
  friend class client;
  std::string name_;
  std::vector<std::string> tags_;
  size_t d_;
  client* client_;
  std::unique_ptr<collector> matrix_;
};

// A timer observation on its way to the agent.
struct timerPacket {
  std::shared_ptr<cursor> c;
  Value v;
};

struct clientConfig {
  std::unique_ptr<Writer> writer;  // SetWriter
  SenderSettings senderSettings;
  std::string globalTags;
  Collector collectorFactory;
  convoy::Duration metricExpireDuration = std::chrono::hours(24);
  convoy::Clock* clock = nullptr;
  convoy::Duration sendInterval = std::chrono::seconds(5);
};

using ClientOption = std::function<void(clientConfig&)>;

// Faults with "global tag %s:%s is not valid" on an invalid tag.
ClientOption SetGlobalTags(std::vector<T> tags);
ClientOption SetCorralTags(const VendorEnv& e = DefaultVendorEnv());
ClientOption SetWriter(std::unique_ptr<Writer> w);
ClientOption SetCollector(Collector c);
ClientOption SetMetricsExpireDuration(convoy::Duration d);
// The agent socket search and the sender's switches (candidate paths are a setting).
ClientOption SetSenderSettings(SenderSettings s);
// The clock of the send and gc workers.
ClientOption SetClock(convoy::Clock* clock);

class client : public Client {
 public:
  client(std::string prefix, clientConfig cfg);
  ~client() override;
  void Close() override;
  void Flush() override;
  std::shared_ptr<Metric> NewMetric(std::string_view name, const std::vector<std::string>& tagNames) override;

  void removeMetric(metric* m);
  void walkValue(cursor& c, Value v);
  void timerFlush();
  size_t metricCount();

  sender& out() { return *sender_; }
  const std::string& globalTags() const { return globalTags_; }
  int64_t nowNanos() const;
  convoy::Duration expiry() const { return expiry_; }
  const Collector& collectorFactoryFor() const { return collectorFactory_; }
  static constexpr double kGCThreshold = 0.3;
  static constexpr int64_t kForceDrop = 8191;

 private:
  void sendLoop();
  void gcLoop();
  void timerLoop();
  void sideSend(std::vector<timerPacket>& batch);

  const std::string prefix_;
  std::unique_ptr<sender> sender_;
  std::string globalTags_;
  Collector collectorFactory_;
  convoy::Duration expiry_;
  convoy::Duration sendInterval_;
  convoy::Clock* clock_;
  std::mutex mu_;
  std::vector<std::shared_ptr<metric>> metrics_;
  ringBuffer<timerPacket> timerBuf_{1024};
  bool closed_ = false;

  // The timer worker's signals: a flush waits until the worker has taken it.
  std::mutex tmu_;
  std::condition_variable tcv_;
  uint64_t flushAsked_ = 0, flushTaken_ = 0;
  bool timerStop_ = false;

  convoy::ContextWithCancel stop_;
  std::jthread sendWorker_, gcWorker_, timerWorker_;
};

std::shared_ptr<Client> NewClient(std::string prefix, std::vector<ClientOption> opts = {});

// A client that accepts everything and sends nothing.
std::shared_ptr<Client> NewNoopClient();
std::shared_ptr<Metric> noopMetricInstance();

// The process facts read once: DEBUG_BASEKIT_METRICS, METRICS_DEFAULT_COLLECTOR.
bool debugEnabled();

}  // namespace metrics::v3
