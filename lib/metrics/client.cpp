#include "lib/metrics/client.h"

#include <cmath>
#include <condition_variable>

#include "lib/env/stdlog.h"
#include "lib/metrics/vendor_tags.h"
#include "lib/platform/chan.h"
#include "lib/platform/context.h"
#include "lib/platform/format.h"

namespace metrics {

const convoy::Error ErrDuplicatedName = convoy::Error::New("duplicated metrics name");
const convoy::Error ErrDuplicatedTag = convoy::Error::New("duplicated metrics tag");
const convoy::Error ErrEmitUndefined = convoy::Error::New("emit undefined metrics");
const convoy::Error ErrEmitBadType = convoy::Error::New("emit bad metrics type");
const convoy::Error ErrEmitBufferFull = convoy::Error::New("emit buffer full");
const convoy::Error ErrUnknownValue = convoy::Error::New("Unkown metrics value");
const convoy::Error ErrMetricsName = convoy::Error::New("metrics name err");
const convoy::Error ErrMetricsTagName = convoy::Error::New("metrics tag name err");
const convoy::Error ErrMetricsTagValue = convoy::Error::New("metrics tag value err");

std::optional<double> MetricValue::toFloat64() const {
  if (!ok_ || std::isnan(v_) || std::isinf(v_)) return std::nullopt;
  return v_;
}

// ---- batch pool -------------------------------------------------------------

namespace {

struct BatchPool {
  std::mutex mu;
  std::vector<BatchPtr> free;
};

BatchPool& batchPool() {
  static BatchPool* p = new BatchPool;  // batches may come back while the process exits
  return *p;
}

}  // namespace

BatchPtr mesPoolGet() {
  BatchPool& p = batchPool();
  {
    std::lock_guard lock(p.mu);
    if (!p.free.empty()) {
      BatchPtr b = std::move(p.free.back());
      p.free.pop_back();
      return b;
    }
  }
  auto b = std::make_unique<Batch>();
  b->reserve(kBatchSize);
  return b;
}

void mesPoolPut(BatchPtr b) {
  if (!b) return;
  b->clear();
  BatchPool& p = batchPool();
  std::lock_guard lock(p.mu);
  p.free.push_back(std::move(b));
}

// ---- runtime ----------------------------------------------------------------

namespace {

struct asyncTask {
  senderInterface* sender = nullptr;
  std::shared_ptr<Batch> entities;
};

void sendBatch(senderInterface& s, Batch& b) {
  if (b.empty()) return;
  if (IsCounter(b.front().mt)) {
    s.SendCounter(b);
  } else {
    s.Send(b);
  }
}

}  // namespace

std::string handleName(const Counter& c);
std::string handleName(const Timer& t);

namespace {

std::string clientKey(const std::string& server, const std::string& prefix, bool flag) {
  return convoy::Sprintf("%v|%v|%v", server, prefix, flag);
}

class Runtime {
 public:
  explicit Runtime(RuntimeSettings s) : settings_(std::move(s)), queue_(settings_.queueCapacity) {
    // What the workers use at exit is made before them, so it is gone after them.
    (void)batchPool();
    (void)GlobalTags();
    env::SetStdLogClock(nullptr);
    AgentSettings agent;
    agent.debug = !settings_.vars("DEBUG_BASEKIT_METRICS").empty();
    agent.candidates = settings_.socketCandidates ? *settings_.socketCandidates : defaultSocketCandidates(settings_.vars);
    SetAgentSettings(agent);
    for (int i = 0; i < settings_.sendWorkers; i++) {
      workers_.emplace_back([this] { sendWorker(); });
    }
    agent.defaultAddr = defaultAgentAddress(settings_.vars);
    SetAgentSettings(agent);
    std::vector<T> tags = settings_.environmentTags ? settings_.environmentTags() : defaultEnvironmentTags();
    for (T& t : tags) AddGlobalTag(std::move(t.Name), std::move(t.Value));
    flusher_ = std::jthread([this](std::stop_token st) { flushClients(st); });
    agent.socketPath = getSocketPath(agent.candidates, agent.debug);
    SetAgentSettings(agent);
  }

  ~Runtime() {
    flusher_.request_stop();
    if (flusher_.joinable()) flusher_.join();
    queue_.Close();
    workers_.clear();  // joins
  }

  convoy::Error enqueue(senderInterface* s, BatchPtr b) {
    asyncTask t{s, std::shared_ptr<Batch>(b.release(), [](Batch* p) { mesPoolPut(BatchPtr(p)); })};
    if (queue_.TrySend(std::move(t))) return ErrEmitBufferFull;
    return {};
  }

  std::shared_mutex registryMu;
  std::map<std::string, std::shared_ptr<MetricsClientV2>> clients;
  std::map<std::string, std::shared_ptr<MetricsClient>> deprecated;

 private:
  void sendWorker() {
    for (;;) {
      convoy::Result<asyncTask> t = queue_.Recv(convoy::Background());
      if (!t) return;
      if (t->entities && !t->entities->empty()) sendBatch(*t->sender, *t->entities);
    }
  }

  void flushClients(std::stop_token st) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    while (!st.stop_requested()) {
      cv.wait_for(lock, st, settings_.flushPeriod, [] { return false; });
      if (st.stop_requested()) return;
      std::vector<std::shared_ptr<Flusher>> list;
      {
        std::shared_lock rl(registryMu);
        for (auto& [k, c] : deprecated) list.push_back(c);
        for (auto& [k, c] : clients) {
          if (!c->hasOwnFlushLoop()) list.push_back(c);
        }
      }
      for (auto& f : list) f->Flush();
    }
  }

  RuntimeSettings settings_;
  convoy::Chan<asyncTask> queue_;
  std::vector<std::jthread> workers_;
  std::jthread flusher_;
};

std::mutex& runtimeMu() {
  static std::mutex mu;
  return mu;
}
RuntimeSettings& pendingSettings() {
  static RuntimeSettings s;
  return s;
}
std::atomic<Runtime*> gRuntime{nullptr};

Runtime& runtime() {
  if (Runtime* r = gRuntime.load(std::memory_order_acquire)) return *r;
  std::lock_guard lock(runtimeMu());
  if (Runtime* r = gRuntime.load(std::memory_order_acquire)) return *r;
  static std::unique_ptr<Runtime> owner;
  owner = std::make_unique<Runtime>(pendingSettings());
  gRuntime.store(owner.get(), std::memory_order_release);
  return *owner;
}

}  // namespace

bool ConfigureRuntime(RuntimeSettings settings) {
  std::lock_guard lock(runtimeMu());
  if (gRuntime.load(std::memory_order_acquire)) return false;
  pendingSettings() = std::move(settings);
  return true;
}

void StartRuntime() { (void)runtime(); }

// ---- metricCache ------------------------------------------------------------

metricCache::metricCache(std::unique_ptr<senderInterface> s) : s_(std::move(s)) {}

convoy::Error metricCache::Send(metricEntity e) {
  mcacheEntities& open = IsCounter(e.mt) ? counters_ : others_;
  BatchPtr full;
  {
    std::lock_guard lock(open.mu);
    if (!open.mm) open.mm = mesPoolGet();
    open.mm->push_back(std::move(e));
    if (open.mm->size() >= kBatchSize) {
      full = std::move(open.mm);
      open.mm = mesPoolGet();
    }
  }
  if (full) return send(std::move(full));
  return {};
}

convoy::Error metricCache::send(BatchPtr batch) {
  if (block_.load(std::memory_order_relaxed) == 1) {
    sendBatch(*s_, *batch);
    mesPoolPut(std::move(batch));
    return {};
  }
  return runtime().enqueue(s_.get(), std::move(batch));
}

void metricCache::flushOne(mcacheEntities& open, Batch& scratch, bool counters) {
  {
    std::lock_guard lock(open.mu);
    if (open.mm) {
      for (auto& e : *open.mm) scratch.push_back(std::move(e));
      open.mm->clear();
    }
  }
  if (!scratch.empty()) {
    if (counters) {
      s_->SendCounter(scratch);
    } else {
      s_->Send(scratch);
    }
  }
  scratch.clear();
}

void metricCache::Flush() {
  BatchPtr scratch = mesPoolGet();
  flushOne(counters_, *scratch, true);
  flushOne(others_, *scratch, false);
  mesPoolPut(std::move(scratch));
}

// ---- MetricsClientV2 --------------------------------------------------------

MetricsClientV2::MetricsClientV2(std::string server, std::string prefix, bool nocheck)
    : server_(std::move(server)), prefix_(std::move(prefix)), nocheck_(nocheck), c_(newSender(server_)) {}

MetricsClientV2::~MetricsClientV2() = default;

convoy::Error MetricsClientV2::defineMetrics(std::string_view name, metricsType mt) {
  if (nocheck_) return {};
  std::unique_lock lock(mu_);
  auto [it, inserted] = metrictypes_.try_emplace(std::string(name), mt);
  if (!inserted && it->second != mt) return ErrDuplicatedName;
  return {};
}

convoy::Error MetricsClientV2::emit(metricsType mt, std::string_view name, const MetricValue& v, int64_t ts,
                                    const std::vector<T>& tags) {
  if (!nocheck_) {
    std::shared_lock lock(mu_);
    auto it = metrictypes_.find(std::string(name));
    if (it == metrictypes_.end()) return ErrEmitUndefined;
    if (it->second != mt && !(it->second == kStore && mt == kTsStore)) return ErrEmitBadType;
  }
  std::optional<double> f = v.toFloat64();
  if (!f) return ErrUnknownValue;
  if (!isValidString(name)) return ErrMetricsName;
  return c_.Send(MakeMetricEntity(t_, mt, prefix_, std::string(name), ts, *f, tags));
}

convoy::Error MetricsClientV2::EmitStoreWithTime(std::string_view name, MetricValue v, convoy::TimePoint t,
                                                 const std::vector<T>& tags) {
  int64_t ts = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return emit(kTsStore, name, v, ts, tags);
}

void MetricsClientV2::Flush() {
  flushCountersAndTimers();
  c_.Flush();
}

void MetricsClientV2::flushCountersAndTimers() {
  std::vector<std::shared_ptr<Counter>> counters;
  std::vector<std::shared_ptr<Timer>> timers;
  {
    std::shared_lock lock(mu_);
    counters = counters_;
    timers = timers_;
  }
  auto report = [](const std::string& name, const convoy::Error& err) {
    env::StdLog(convoy::Sprintf("[WARN] Flush %q err: %s", name, err));
  };
  for (auto& c : counters) {
    if (convoy::Error err = c->Flush()) report(handleName(*c), err);
  }
  for (auto& t : timers) {
    if (convoy::Error err = t->Flush()) report(handleName(*t), err);
  }
}

void MetricsClientV2::SetFlushInterval(convoy::Duration period) {
  if (period < std::chrono::milliseconds(1)) return;
  std::unique_lock lock(mu_);
  if (flushLoopRunning_) return;
  flushLoopRunning_ = true;
  loop_ = std::jthread([this, period](std::stop_token st) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lk(mu);
    while (!st.stop_requested()) {
      cv.wait_for(lk, st, period, [] { return false; });
      if (st.stop_requested()) return;
      Flush();
    }
  });
}

bool MetricsClientV2::hasOwnFlushLoop() const {
  std::shared_lock lock(mu_);
  return flushLoopRunning_;
}

std::shared_ptr<MetricsClientV2> NewMetricsClientV2(const std::string& server, const std::string& prefix, bool nocheck) {
  Runtime& r = runtime();
  std::string key = clientKey(server, prefix, nocheck);
  std::unique_lock lock(r.registryMu);
  auto it = r.clients.find(key);
  if (it != r.clients.end()) return it->second;
  auto c = std::make_shared<MetricsClientV2>(server, prefix, nocheck);
  r.clients.emplace(key, c);
  return c;
}

std::shared_ptr<MetricsClientV2> NewDefaultMetricsClientV2(const std::string& prefix, bool nocheck) {
  StartRuntime();
  return NewMetricsClientV2(DefaultAgentAddress(), prefix, nocheck);
}

// ---- MetricsClient ----------------------------------------------------------

MetricsClient::MetricsClient(std::string server, std::string prefix, bool ignoreCheck)
    : NamespacePrefix(std::move(prefix)), Server(std::move(server)), IgnoreCheck(ignoreCheck), c_(newSender(Server)) {}

std::string_view MetricsClient::internPrefix(std::string_view prefix) {
  if (prefix.empty()) return NamespacePrefix;
  std::lock_guard lock(internMu_);
  auto it = prefixes_.find(prefix);
  if (it == prefixes_.end()) it = prefixes_.emplace(std::string(prefix), std::make_unique<std::string>(prefix)).first;
  return *it->second;
}

convoy::Error MetricsClient::defineMetrics(std::string_view name, std::string_view prefix, metricsType mt) {
  if (IgnoreCheck) return {};
  std::string_view eff = prefix.empty() ? std::string_view(NamespacePrefix) : prefix;
  std::unique_lock lock(mu_);
  auto& inner = AllMetrics[std::string(eff)];
  auto it = inner.find(name);
  if (it == inner.end()) {
    inner.emplace(std::string(name), mt);
  } else if (it->second != mt) {
    return ErrDuplicatedName;
  }
  return {};
}

convoy::Error MetricsClient::emit(metricsType mt, std::string_view name, const MetricValue& v, std::string_view prefix,
                                  const std::map<std::string, std::string>& tags) {
  std::string_view eff = prefix.empty() ? std::string_view(NamespacePrefix) : prefix;
  if (!IgnoreCheck) {
    std::shared_lock lock(mu_);
    auto p = AllMetrics.find(eff);
    if (p == AllMetrics.end()) return ErrEmitUndefined;
    auto it = p->second.find(name);
    if (it == p->second.end()) return ErrEmitUndefined;
    if (it->second != mt) return ErrEmitBadType;
  }
  std::optional<double> f = v.toFloat64();
  if (!f) return ErrUnknownValue;
  std::vector<T> list = Map2Tags(tags);
  return c_.Send(MakeMetricEntity(t_, mt, internPrefix(eff), std::string(name), 0, *f, list));
}

std::shared_ptr<MetricsClient> NewMetricsClient(const std::string& server, const std::string& prefix, bool ignoreCheck) {
  Runtime& r = runtime();
  std::string key = clientKey(server, prefix, ignoreCheck);
  std::unique_lock lock(r.registryMu);
  auto it = r.deprecated.find(key);
  if (it != r.deprecated.end()) return it->second;
  auto c = std::make_shared<MetricsClient>(server, prefix, ignoreCheck);
  r.deprecated.emplace(key, c);
  return c;
}

std::shared_ptr<MetricsClient> NewDefaultMetricsClient(const std::string& prefix, bool ignoreCheck) {
  StartRuntime();
  return NewMetricsClient(DefaultAgentAddress(), prefix, ignoreCheck);
}

}  // namespace metrics
