#include "lib/platform/otel/sdk.h"

#include <condition_variable>
#include <deque>
#include <iostream>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "lib/platform/timefmt.h"

namespace otel {
namespace {

class AlwaysOnSampler final : public Sampler {
 public:
  SamplingResult ShouldSample(const SamplingParameters& p) const override {
    return {SamplingDecision::RecordAndSample, {}, parentState(p)};
  }
  std::string Description() const override { return "AlwaysOnSampler"; }
  static TraceState parentState(const SamplingParameters& p) {
    return p.parentContext ? SpanContextFromContext(*p.parentContext).traceState : TraceState{};
  }
};

class AlwaysOffSampler final : public Sampler {
 public:
  SamplingResult ShouldSample(const SamplingParameters& p) const override {
    return {SamplingDecision::Drop, {}, AlwaysOnSampler::parentState(p)};
  }
  std::string Description() const override { return "AlwaysOffSampler"; }
};

class ParentBasedSampler final : public Sampler {
 public:
  explicit ParentBasedSampler(std::shared_ptr<Sampler> root) : root_(std::move(root)) {}
  SamplingResult ShouldSample(const SamplingParameters& p) const override {
    SpanContext parent = p.parentContext ? SpanContextFromContext(*p.parentContext) : SpanContext{};
    if (!parent.IsValid()) return root_->ShouldSample(p);
    return parent.IsSampled() ? AlwaysOn()->ShouldSample(p) : AlwaysOff()->ShouldSample(p);
  }
  std::string Description() const override { return "ParentBased{root:" + root_->Description() + "}"; }

 private:
  std::shared_ptr<Sampler> root_;
};

uint64_t randomWord() {
  thread_local std::mt19937_64 gen{std::random_device{}() ^ (uint64_t(std::random_device{}()) << 32)};
  return gen();
}

template <size_t N>
void fillRandom(std::array<uint8_t, N>& out) {
  do {
    for (size_t i = 0; i < N; i += 8) {
      uint64_t w = randomWord();
      for (size_t j = 0; j < 8 && i + j < N; ++j) out[i + j] = uint8_t(w >> (8 * j));
    }
  } while (std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; }));
}

class RandomIDs final : public IDGenerator {
 public:
  std::pair<TraceID, SpanID> NewIDs(const convoy::Context&) const override {
    TraceID t;
    SpanID s;
    fillRandom(t.bytes);
    fillRandom(s.bytes);
    return {t, s};
  }
  SpanID NewSpanID(const convoy::Context&, const TraceID&) const override {
    SpanID s;
    fillRandom(s.bytes);
    return s;
  }
};

class ProviderImpl;

// A recording span; `sampled` spans go to the processors when they end.
class RecordingSpan final : public Span {
 public:
  RecordingSpan(std::shared_ptr<ProviderImpl> provider, SpanData data)
      : provider_(std::move(provider)), data_(std::move(data)) {}

  SpanContext GetSpanContext() const override { return data_.spanContext; }
  bool IsRecording() const override {
    std::lock_guard lk(mu_);
    return !ended_;
  }
  void SetAttributes(const std::vector<KeyValue>& attrs) override {
    std::lock_guard lk(mu_);
    if (ended_) return;
    for (const auto& kv : attrs) setOne(kv);
  }
  void AddEvent(std::string name, std::vector<KeyValue> attrs, std::optional<Time> at) override {
    std::lock_guard lk(mu_);
    if (ended_) return;
    data_.events.push_back(Event{std::move(name), at ? *at : convoy::RealClock().Now(), std::move(attrs)});
  }
  void SetStatus(StatusCode code, std::string description) override {
    std::lock_guard lk(mu_);
    if (ended_ || data_.status.code == StatusCode::Ok || code == StatusCode::Unset) return;
    data_.status.code = code;
    data_.status.description = code == StatusCode::Error ? std::move(description) : std::string();
  }
  void RecordError(const convoy::Error& err, std::vector<KeyValue> attrs) override {
    if (!err) return;
    std::vector<KeyValue> all{String("exception.type", err.Kind().empty() ? "convoy::Error" : err.Kind()),
                              String("exception.message", err.Text())};
    all.insert(all.end(), std::make_move_iterator(attrs.begin()), std::make_move_iterator(attrs.end()));
    AddEvent("exception", std::move(all), std::nullopt);
  }
  void SetName(std::string name) override {
    std::lock_guard lk(mu_);
    if (!ended_) data_.name = std::move(name);
  }
  void End(std::optional<Time> at) override;
  std::shared_ptr<const Resource> GetResource() const override { return data_.resource; }

 private:
  void setOne(const KeyValue& kv) {
    for (auto& have : data_.attributes) {
      if (have.key == kv.key) {
        have.value = kv.value;
        return;
      }
    }
    data_.attributes.push_back(kv);
  }

  std::shared_ptr<ProviderImpl> provider_;
  mutable std::mutex mu_;
  bool ended_ = false;
  SpanData data_;
};

class ProviderImpl final : public SdkTracerProvider, public std::enable_shared_from_this<ProviderImpl> {
 public:
  explicit ProviderImpl(ProviderOptions o) : opts_(std::move(o)) {
    if (!opts_.sampler) opts_.sampler = ParentBased(AlwaysOn());
    if (!opts_.resource) opts_.resource = std::make_shared<Resource>(Resource::Default());
    if (!opts_.idGenerator) opts_.idGenerator = RandomIDGenerator();
  }
  std::shared_ptr<Tracer> GetTracer(std::string name, std::string version) override;
  const Resource& GetResource() const override { return *opts_.resource; }
  convoy::Error ForceFlush(const convoy::Context& ctx) override {
    convoy::Error first;
    for (auto& p : opts_.processors) {
      auto e = p->ForceFlush(ctx);
      if (e && !first) first = e;
    }
    return first;
  }
  convoy::Error Shutdown(const convoy::Context& ctx) override {
    bool was = shutdown_.exchange(true);
    if (was) return {};
    convoy::Error first;
    for (auto& p : opts_.processors) {
      auto e = p->Shutdown(ctx);
      if (e && !first) first = e;
    }
    return first;
  }

  StartResult start(const InstrumentationScope& scope, const convoy::Context& ctx, std::string name,
                    StartOptions opts) {
    SpanContext parent = opts.newRoot ? SpanContext{} : SpanContextFromContext(ctx);
    SpanContext sc;
    if (parent.IsValid()) {
      sc.traceId = parent.traceId;
      sc.spanId = opts_.idGenerator->NewSpanID(ctx, parent.traceId);
    } else {
      auto [t, s] = opts_.idGenerator->NewIDs(ctx);
      sc.traceId = t;
      sc.spanId = s;
    }
    convoy::Context parentCtx = opts.newRoot ? ContextWithSpan(ctx, NonRecordingSpan({})) : ctx;
    SamplingParameters params{&parentCtx, sc.traceId, name, opts.kind, &opts.attributes};
    SamplingResult res = opts_.sampler->ShouldSample(params);
    sc.traceState = res.traceState;
    if (res.decision == SamplingDecision::RecordAndSample) sc.flags |= kFlagSampled;
    if (res.decision == SamplingDecision::Drop || shutdown_.load()) {
      auto span = NonRecordingSpan(sc);
      return {ContextWithSpan(ctx, span), span};
    }
    SpanData d;
    d.name = std::move(name);
    d.spanContext = sc;
    d.parent = parent;
    d.kind = opts.kind;
    d.startTime = opts.startTime ? *opts.startTime : convoy::RealClock().Now();
    d.resource = opts_.resource;
    d.scope = scope;
    auto span = std::make_shared<RecordingSpan>(shared_from_this(), std::move(d));
    span->SetAttributes(opts.attributes);
    span->SetAttributes(res.attributes);
    return {ContextWithSpan(ctx, span), span};
  }

  void onEnd(const SpanData& d) {
    if (!d.spanContext.IsSampled()) return;
    for (auto& p : opts_.processors) p->OnEnd(d);
  }

 private:
  ProviderOptions opts_;
  std::atomic<bool> shutdown_{false};
};

class SdkTracer final : public Tracer {
 public:
  SdkTracer(std::shared_ptr<ProviderImpl> p, InstrumentationScope scope)
      : provider_(std::move(p)), scope_(std::move(scope)) {}
  StartResult Start(const convoy::Context& ctx, std::string name, StartOptions opts) override {
    return provider_->start(scope_, ctx, std::move(name), std::move(opts));
  }

 private:
  std::shared_ptr<ProviderImpl> provider_;
  InstrumentationScope scope_;
};

std::shared_ptr<Tracer> ProviderImpl::GetTracer(std::string name, std::string version) {
  return std::make_shared<SdkTracer>(shared_from_this(), InstrumentationScope{std::move(name), std::move(version)});
}

void RecordingSpan::End(std::optional<Time> at) {
  {
    std::lock_guard lk(mu_);
    if (ended_) return;
    ended_ = true;
    data_.endTime = at ? *at : convoy::RealClock().Now();
  }
  provider_->onEnd(data_);
}

class SimpleProcessor final : public SpanProcessor {
 public:
  explicit SimpleProcessor(std::shared_ptr<SpanExporter> e) : exporter_(std::move(e)) {}
  void OnEnd(const SpanData& span) override {
    std::lock_guard lk(mu_);
    if (stopped_) return;
    HandleError(exporter_->ExportSpans(convoy::Background(), {span}));
  }
  convoy::Error ForceFlush(const convoy::Context&) override { return {}; }
  convoy::Error Shutdown(const convoy::Context& ctx) override {
    std::lock_guard lk(mu_);
    if (stopped_) return {};
    stopped_ = true;
    return exporter_->Shutdown(ctx);
  }

 private:
  std::mutex mu_;  // exports one at a time, as exporters expect
  bool stopped_ = false;
  std::shared_ptr<SpanExporter> exporter_;
};

class BatchProcessor final : public SpanProcessor {
 public:
  BatchProcessor(std::shared_ptr<SpanExporter> e, BatchOptions o) : exporter_(std::move(e)), opts_(o) {
    worker_ = std::jthread([this](std::stop_token st) { run(st); });
  }
  ~BatchProcessor() override { Shutdown(convoy::Background()); }

  void OnEnd(const SpanData& span) override {
    std::lock_guard lk(mu_);
    if (stopped_ || queue_.size() >= opts_.maxQueueSize) return;
    queue_.push_back(span);
    if (queue_.size() >= opts_.maxExportBatchSize) cv_.notify_all();
  }
  convoy::Error ForceFlush(const convoy::Context&) override {
    std::unique_lock lk(mu_);
    uint64_t want = ++flushWanted_;
    cv_.notify_all();
    doneCv_.wait(lk, [&] { return flushDone_ >= want || exited_; });
    return {};
  }
  convoy::Error Shutdown(const convoy::Context& ctx) override {
    {
      std::lock_guard lk(mu_);
      if (stopped_) return {};
    }
    ForceFlush(ctx);
    {
      std::lock_guard lk(mu_);
      stopped_ = true;
    }
    worker_.request_stop();
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
    return exporter_->Shutdown(ctx);
  }

 private:
  void run(std::stop_token st) {
    std::unique_lock lk(mu_);
    while (true) {
      cv_.wait_for(lk, opts_.scheduleDelay, [&] {
        return st.stop_requested() || queue_.size() >= opts_.maxExportBatchSize || flushWanted_ > flushDone_;
      });
      uint64_t flushTarget = flushWanted_;
      bool flushing = flushTarget > flushDone_;
      do {
        std::vector<SpanData> batch;
        size_t n = std::min(queue_.size(), opts_.maxExportBatchSize);
        batch.reserve(n);
        for (size_t i = 0; i < n; ++i) {
          batch.push_back(std::move(queue_.front()));
          queue_.pop_front();
        }
        if (batch.empty()) break;
        lk.unlock();
        auto [ctx, cancel] = convoy::WithTimeout(convoy::Background(), opts_.exportTimeout);
        HandleError(exporter_->ExportSpans(ctx, batch));
        cancel();
        lk.lock();
      } while (flushing || st.stop_requested() || queue_.size() >= opts_.maxExportBatchSize);
      if (flushing) {
        flushDone_ = flushTarget;
        doneCv_.notify_all();
      }
      if (st.stop_requested()) {
        exited_ = true;
        doneCv_.notify_all();
        return;
      }
    }
  }

  std::shared_ptr<SpanExporter> exporter_;
  BatchOptions opts_;
  std::mutex mu_;
  std::condition_variable cv_, doneCv_;
  std::deque<SpanData> queue_;
  bool stopped_ = false;
  bool exited_ = false;
  uint64_t flushWanted_ = 0, flushDone_ = 0;
  std::jthread worker_;
};

nlohmann::ordered_json valueJSON(const Value& v) {
  return std::visit([](const auto& x) { return nlohmann::ordered_json(x); }, v);
}

nlohmann::ordered_json attrsJSON(const std::vector<KeyValue>& attrs) {
  auto a = nlohmann::ordered_json::array();
  for (const auto& kv : attrs) a.push_back({{"Key", kv.key}, {"Value", valueJSON(kv.value)}});
  return a;
}

std::string timeText(Time t) { return convoy::FormatTime(t, "2006-01-02T15:04:05.000000000Z07:00"); }

class ConsoleExporter final : public SpanExporter {
 public:
  explicit ConsoleExporter(std::ostream* out) : out_(out ? out : &std::cout) {}
  convoy::Error ExportSpans(const convoy::Context&, const std::vector<SpanData>& spans) override {
    std::lock_guard lk(mu_);
    for (const auto& s : spans) *out_ << SpanToJSON(s) << "\n";
    out_->flush();
    return {};
  }
  convoy::Error Shutdown(const convoy::Context&) override { return {}; }

 private:
  std::mutex mu_;
  std::ostream* out_;
};

}  // namespace

std::shared_ptr<Sampler> AlwaysOn() {
  static const auto s = std::make_shared<AlwaysOnSampler>();
  return s;
}
std::shared_ptr<Sampler> AlwaysOff() {
  static const auto s = std::make_shared<AlwaysOffSampler>();
  return s;
}
std::shared_ptr<Sampler> ParentBased(std::shared_ptr<Sampler> root) {
  return std::make_shared<ParentBasedSampler>(std::move(root));
}
std::shared_ptr<IDGenerator> RandomIDGenerator() {
  static const auto g = std::make_shared<RandomIDs>();
  return g;
}
std::shared_ptr<SpanProcessor> NewSimpleSpanProcessor(std::shared_ptr<SpanExporter> exporter) {
  return std::make_shared<SimpleProcessor>(std::move(exporter));
}
std::shared_ptr<SpanProcessor> NewBatchSpanProcessor(std::shared_ptr<SpanExporter> exporter, BatchOptions opts) {
  return std::make_shared<BatchProcessor>(std::move(exporter), opts);
}
std::shared_ptr<SdkTracerProvider> NewSdkTracerProvider(ProviderOptions opts) {
  return std::make_shared<ProviderImpl>(std::move(opts));
}

convoy::Error InMemoryExporter::ExportSpans(const convoy::Context&, const std::vector<SpanData>& spans) {
  std::lock_guard lk(mu_);
  spans_.insert(spans_.end(), spans.begin(), spans.end());
  return {};
}
std::vector<SpanData> InMemoryExporter::GetSpans() const {
  std::lock_guard lk(mu_);
  return spans_;
}
void InMemoryExporter::Reset() {
  std::lock_guard lk(mu_);
  spans_.clear();
}

std::shared_ptr<SpanExporter> NewConsoleExporter(std::ostream* out) { return std::make_shared<ConsoleExporter>(out); }

std::string SpanToJSON(const SpanData& s) {
  nlohmann::ordered_json j;
  auto scJSON = [](const SpanContext& sc) {
    return nlohmann::ordered_json{{"TraceID", sc.traceId.String()},
                                  {"SpanID", sc.spanId.String()},
                                  {"TraceFlags", logs::TraceFlags{sc.flags}.String()},
                                  {"TraceState", sc.traceState.String()},
                                  {"Remote", sc.remote}};
  };
  j["Name"] = s.name;
  j["SpanContext"] = scJSON(s.spanContext);
  j["Parent"] = scJSON(s.parent);
  j["SpanKind"] = static_cast<int>(s.kind);
  j["StartTime"] = timeText(s.startTime);
  j["EndTime"] = timeText(s.endTime);
  j["Attributes"] = attrsJSON(s.attributes);
  auto ev = nlohmann::ordered_json::array();
  for (const auto& e : s.events) {
    ev.push_back({{"Name", e.name}, {"Attributes", attrsJSON(e.attributes)}, {"Time", timeText(e.time)}});
  }
  j["Events"] = ev;
  j["Status"] = {{"Code", s.status.code == StatusCode::Error ? "Error" : s.status.code == StatusCode::Ok ? "Ok" : "Unset"},
                 {"Description", s.status.description}};
  j["Resource"] = attrsJSON(s.resource ? s.resource->Attributes() : std::vector<KeyValue>{});
  j["InstrumentationLibrary"] = {{"Name", s.scope.name}, {"Version", s.scope.version}};
  return j.dump(1, '\t');
}

}  // namespace otel
