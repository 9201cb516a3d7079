#include "lib/metrics/v3/client.h"

#include <algorithm>

#include "lib/env/env.h"
#include "lib/metrics/v3/diag.h"
#include "lib/platform/format.h"
#include "lib/platform/timefmt.h"
#include "lib/platform/worker.h"

namespace metrics::v3 {

namespace {

struct Facts {
  bool debug = false;
  bool mapCollector = false;
};

const Facts& facts() {
  static const Facts f = [] {
    env::Lookup vars = env::ProcessLookup();
    return Facts{!vars("DEBUG_BASEKIT_METRICS").empty(), vars("METRICS_DEFAULT_COLLECTOR") == "map"};
  }();
  return f;
}

std::string listText(const std::vector<std::string>& v) { return convoy::Sprintf("%v", v); }

std::string tagsText(const std::vector<T>& tags) {
  std::string s = "[";
  for (size_t i = 0; i < tags.size(); i++) s += (i ? " {" : "{") + tags[i].Name + " " + tags[i].Value + "}";
  return s + "]";
}

}  // namespace

bool debugEnabled() { return facts().debug; }

// ---- options ----------------------------------------------------------------------

ClientOption SetGlobalTags(std::vector<T> tags) {
  return [tags = std::move(tags)](clientConfig& c) {
    for (const T& t : tags) {
      if (!isValidString(t.Name) || !isValidString(t.Value)) {
        convoy::ThrowFault(convoy::Sprintf("global tag %s:%s is not valid", t.Name, t.Value));
      }
    }
    appendTags(c.globalTags, tags);
  };
}

ClientOption SetCorralTags(const VendorEnv& e) {
  auto call = [](const std::function<std::string()>& f, std::string dflt) {
    std::string v = f ? f() : std::string();
    return v.empty() ? dflt : v;
  };
  std::vector<T> tags;
  if (e.inCorral && e.inCorral()) tags.push_back({"env_type", "corral"});
  tags.push_back({"pod_name", call(e.podName, "-")});
  tags.push_back({"_moniker", call(e.moniker, "-")});
  tags.push_back({"deploy_stage", call(e.stage, "-")});
  tags.push_back({"_pod_ip", GetPodIP(e)});
  tags.push_back({"dc", GetDC(e)});
  tags.push_back({"host", GetHost(e)});
  if (e.hasIPV6 && e.hasIPV6()) tags.push_back({"host_v6", call(e.hostIPV6, "")});
  std::string cluster = call(e.cluster, "default");
  if (!cluster.empty()) tags.push_back({"cluster", cluster});
  return SetGlobalTags(std::move(tags));
}

ClientOption SetWriter(std::unique_ptr<Writer> w) {
  auto holder = std::make_shared<std::unique_ptr<Writer>>(std::move(w));
  return [holder](clientConfig& c) { c.writer = std::move(*holder); };
}

ClientOption SetCollector(Collector f) {
  return [f = std::move(f)](clientConfig& c) { c.collectorFactory = f; };
}

ClientOption SetMetricsExpireDuration(convoy::Duration d) {
  return [d](clientConfig& c) { c.metricExpireDuration = d; };
}

ClientOption SetSenderSettings(SenderSettings s) {
  return [s = std::move(s)](clientConfig& c) { c.senderSettings = s; };
}

ClientOption SetClock(convoy::Clock* clock) {
  return [clock](clientConfig& c) { c.clock = clock; };
}

// ---- client -----------------------------------------------------------------------

std::shared_ptr<Client> NewClient(std::string prefix, std::vector<ClientOption> opts) {
  clientConfig cfg;
  cfg.senderSettings.debug = facts().debug;
  for (auto& o : opts) o(cfg);
  return std::make_shared<client>(std::move(prefix), std::move(cfg));
}

client::client(std::string prefix, clientConfig cfg)
    : prefix_(std::move(prefix)),
      globalTags_(std::move(cfg.globalTags)),
      collectorFactory_(cfg.collectorFactory),
      expiry_(cfg.metricExpireDuration),
      sendInterval_(cfg.sendInterval),
      clock_(cfg.clock ? cfg.clock : &convoy::RealClock()),
      stop_(convoy::WithCancel(convoy::Background())) {
  std::unique_ptr<Writer> w = std::move(cfg.writer);
  if (!w) {
    auto [agent, err] = NewAgentWriter(cfg.senderSettings);
    if (err) diag::warnLog(convoy::Sprintf("metrics new writer error: %s, all metrics would be dropped", err));
    w = std::move(agent);
  }
  sender_ = std::make_unique<sender>(std::move(w), cfg.senderSettings);
  if (!collectorFactory_) collectorFactory_ = facts().mapCollector ? Collector(newMap) : Collector(newShardingCollector);
  metrics_.reserve(8);
  sendWorker_ = std::jthread([this] { sendLoop(); });
  gcWorker_ = std::jthread([this] { gcLoop(); });
  timerWorker_ = std::jthread([this] { timerLoop(); });
}

client::~client() { Close(); }

int64_t client::nowNanos() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->Now().time_since_epoch()).count();
}

void client::sendLoop() {
  while (clock_->SleepFor(stop_.ctx, sendInterval_)) {
    auto start = std::chrono::system_clock::now();
    if (debugEnabled()) diag::debugLog(convoy::Sprintf("start sending at %s", convoy::FormatTime(start, convoy::kRFC3339Nano, convoy::TimeZone::Local())));
    {
      std::lock_guard lock(mu_);
      for (auto& m : metrics_) m->matrix().Send(nowNanos());
    }
    if (debugEnabled()) diag::debugLog(convoy::Sprintf("end sending, using %v", convoy::Duration(std::chrono::system_clock::now() - start)));
  }
}

void client::gcLoop() {
  if (expiry_ <= convoy::Duration::zero()) return;
  auto period = std::max(std::chrono::duration_cast<convoy::Duration>(expiry_ * 0.25),
                         convoy::Duration(std::chrono::seconds(300)));
  while (clock_->SleepFor(stop_.ctx, period)) {
    std::vector<std::shared_ptr<metric>> list;
    {
      std::lock_guard lock(mu_);
      list = metrics_;
    }
    auto start = std::chrono::system_clock::now();
    if (debugEnabled()) diag::debugLog(convoy::Sprintf("start gc at %s", convoy::FormatTime(start, convoy::kRFC3339Nano, convoy::TimeZone::Local())));
    for (auto& m : list) m->matrix().GC(nowNanos());
    if (debugEnabled()) diag::debugLog(convoy::Sprintf("end gc, using %v", convoy::Duration(std::chrono::system_clock::now() - start)));
  }
}

void client::sideSend(std::vector<timerPacket>& batch) {
  if (batch.empty()) return;
  Buffer d = newDatagram();
  for (auto& p : batch) {
    marshalEntry(d, p.c->prefix, p.v.suffix, p.v.kind, p.v.value, p.v.valuef, p.c->globalTagLiteral,
                 p.c->owner->tags(), p.c->index);
  }
  FillArrayHeader(d, 0, static_cast<uint16_t>(batch.size()));
  sender_->emit(d);
  putDatagram(std::move(d));
  batch.clear();
}

void client::timerLoop() {
  using namespace std::chrono_literals;
  auto sleep = 1ms;
  std::vector<timerPacket> batch;
  batch.reserve(128);
  auto signalled = [&] { return flushAsked_ != flushTaken_ || timerStop_; };
  for (;;) {
    {
      std::unique_lock lock(tmu_);
      if (flushAsked_ != flushTaken_) {
        flushTaken_ = flushAsked_;
        tcv_.notify_all();
        lock.unlock();
        while (auto p = timerBuf_.poll()) batch.push_back(std::move(*p));
        sideSend(batch);
        continue;
      }
      if (timerStop_) {
        lock.unlock();
        sideSend(batch);
        return;
      }
    }
    for (;;) {
      if (auto p = timerBuf_.poll()) {
        sleep = 1ms;
        batch.push_back(std::move(*p));
        if (batch.size() == 128) {
          sideSend(batch);
          break;
        }
      } else if (sleep > 100ms && !batch.empty()) {
        sideSend(batch);
        break;
      } else {
        std::unique_lock lock(tmu_);
        // A flush or stop cuts the back-off short; what was gathered stays in the batch.
        if (tcv_.wait_for(lock, sleep, signalled)) break;
        lock.unlock();
        if (sleep >= 200ms) break;
        sleep *= 2;
      }
    }
  }
}

void client::timerFlush() {
  std::unique_lock lock(tmu_);
  if (timerStop_) return;
  uint64_t ticket = ++flushAsked_;
  tcv_.notify_all();
  tcv_.wait(lock, [&] { return flushTaken_ >= ticket || timerStop_; });
}

void client::walkValue(cursor& c, Value v) {
  if (v.kind == kTimer) {
    (void)timerBuf_.offer(timerPacket{c.shared_from_this(), std::move(v)});
    return;
  }
  c.values.mergeOrInsert(v, nowNanos());
}

void client::Flush() {
  timerFlush();
  std::vector<std::shared_ptr<metric>> list;
  {
    std::lock_guard lock(mu_);
    list = metrics_;
  }
  for (auto& m : list) m->Flush();
}

void client::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  stop_.cancel();
  if (sendWorker_.joinable()) sendWorker_.join();
  if (gcWorker_.joinable()) gcWorker_.join();
  Flush();
  {
    std::lock_guard lock(tmu_);
    timerStop_ = true;
  }
  tcv_.notify_all();
  if (timerWorker_.joinable()) timerWorker_.join();
  // Observations that arrived while the worker ended still go out.
  std::vector<timerPacket> rest;
  while (auto p = timerBuf_.poll()) rest.push_back(std::move(*p));
  sideSend(rest);
  sender_->close();
}

size_t client::metricCount() {
  std::lock_guard lock(mu_);
  return metrics_.size();
}

std::shared_ptr<Metric> client::NewMetric(std::string_view name, const std::vector<std::string>& tagNames) {
  if (!name.empty() && !isValidString(name)) convoy::ThrowFault(convoy::Sprintf("invalid metrics name: %v", name));
  for (const auto& t : tagNames) {
    if (!isValidString(t)) convoy::ThrowFault(convoy::Sprintf("invalid tag name: %v", t));
  }
  std::string full;
  if (!prefix_.empty() && !name.empty()) {
    full = prefix_ + "." + std::string(name);
  } else if (prefix_.empty()) {
    full = std::string(name);
  } else {
    full = prefix_;
  }
  if (full.empty()) convoy::ThrowFault(convoy::Sprintf("%s can not set both client and metric name empty", kMarker));
  auto m = std::make_shared<metric>(full, tagNames, this);
  std::lock_guard lock(mu_);
  if (metrics_.size() >= kMaxMetrics) {
    diag::infoLog(convoy::Sprintf("metrics client keeps over 1024 metric instances, ignore new creation: %s.", name));
    return noopMetricInstance();
  }
  metrics_.push_back(m);
  return m;
}

void client::removeMetric(metric* m) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(metrics_.begin(), metrics_.end(), [&](const auto& p) { return p.get() == m; });
  if (it == metrics_.end()) return;
  (*it)->matrix().Send(nowNanos());
  *it = metrics_.back();
  metrics_.pop_back();
}

// ---- metric ---------------------------------------------------------------------

metric::metric(std::string name, std::vector<std::string> tags, client* c)
    : name_(std::move(name)), tags_(std::move(tags)), d_(tags_.size()), client_(c) {
  matrix_ = c->collectorFactoryFor()(d_, this, client::kForceDrop, [](std::span<const std::string> values) {
    for (const auto& v : values) {
      if (!isValidString(v)) return convoy::Errorf("invalid tag value: %v", v);
    }
    return convoy::Error();
  });
}

void metric::storeCursor(cursor& c) const {
  c.prefix = name_;
  c.globalTagLiteral = client_->globalTags();
}

std::shared_ptr<Emitter> metric::WithTagValues(const std::vector<std::string>& values) {
  if (values.size() != d_) {
    return std::make_shared<errorCursor>(convoy::Errorf("tag values: %v does not match length: %d", listText(values), d_));
  }
  auto c = matrix_->Get(values);
  if (!c) return std::make_shared<errorCursor>(c.error());
  return *c;
}

std::shared_ptr<Emitter> metric::WithTags(const std::vector<T>& tags) {
  if (tags.size() > d_) {
    return std::make_shared<errorCursor>(convoy::Errorf("tag: %v does not match length: %d", tagsText(tags), d_));
  }
  thread_local std::vector<std::string> index;
  index.assign(d_, "-");
  for (size_t i = 0; i < tags.size(); i++) {
    if (tags[i].Name == tags_[i]) {
      index[i] = tags[i].Value;
      continue;
    }
    auto it = std::find(tags_.begin(), tags_.end(), tags[i].Name);
    if (it == tags_.end()) {
      return std::make_shared<errorCursor>(convoy::Errorf("undefined tag name: %s", tags[i].Name));
    }
    index[static_cast<size_t>(it - tags_.begin())] = tags[i].Value;
  }
  auto c = matrix_->Get(index);
  if (!c) return std::make_shared<errorCursor>(c.error());
  return *c;
}

void metric::AppendTag(TagIndex& index, std::string_view name, std::string_view value) {
  std::string v = value.empty() ? "-" : std::string(value);
  bool marked = index.size() >= 2 && index[0] == kMarker;
  std::string err;
  if (!marked && index.size() < d_ && name == tags_[index.size()]) {
    index.push_back(std::move(v));
    return;
  }
  if (!marked && index.size() < d_) {
    err = convoy::Sprintf("unsorted tags, expect %s, find %s", tags_[index.size()], name);
  } else if (!marked) {
    err = "appended tags are more than defined";
  } else {
    // A marked list keeps its marker; the message follows the same rules.
    err = index.size() - 2 < d_ ? convoy::Sprintf("unsorted tags, expect %s, find %s", tags_[0], name)
                                : "appended tags are more than defined";
  }
  if (index.empty()) {
    index.push_back(std::string(kMarker));
  } else {
    index[0] = std::string(kMarker);
  }
  if (index.size() < 2) {
    index.push_back(err);
  } else {
    index[1] = err;
  }
}

std::shared_ptr<Emitter> metric::WithTagIndex(const TagIndex& index) {
  if (index.size() >= 2 && index[0] == kMarker) return std::make_shared<errorCursor>(convoy::Error::New(index[1]));
  if (index.size() != d_) return std::make_shared<errorCursor>(convoy::Error::New("the number of tags does not match defined"));
  auto c = matrix_->Get(index);
  if (!c) return std::make_shared<errorCursor>(c.error());
  return *c;
}

void metric::Flush() {
  matrix_->Send(client_->nowNanos());
  client_->timerFlush();
}

void metric::Close() { client_->removeMetric(this); }

// ---- no-op ------------------------------------------------------------------------

namespace {

class noopCursor : public Emitter {
 public:
  convoy::Error Emit(std::vector<Value>) override { return {}; }
};

class noopMetric : public Metric {
 public:
  void AppendTag(TagIndex&, std::string_view, std::string_view) override {}
  void Close() override {}
  void Flush() override {}
  TagIndex NewTagIndex() override { return TagIndex(128); }
  std::shared_ptr<Emitter> WithTagIndex(const TagIndex&) override { return emitter(); }
  std::shared_ptr<Emitter> WithTagValues(const std::vector<std::string>&) override { return emitter(); }
  std::shared_ptr<Emitter> WithTags(const std::vector<T>&) override { return emitter(); }

 private:
  static std::shared_ptr<Emitter> emitter() {
    static auto e = std::make_shared<noopCursor>();
    return e;
  }
};

class noopClient : public Client {
 public:
  void Close() override {}
  void Flush() override {}
  std::shared_ptr<Metric> NewMetric(std::string_view, const std::vector<std::string>&) override {
    return noopMetricInstance();
  }
};

}  // namespace

std::shared_ptr<Metric> noopMetricInstance() {
  static auto m = std::make_shared<noopMetric>();
  return m;
}

std::shared_ptr<Client> NewNoopClient() {
  static auto c = std::make_shared<noopClient>();
  return c;
}

}  // namespace metrics::v3
