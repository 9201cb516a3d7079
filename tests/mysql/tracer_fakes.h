// Recording tracers for the statement traces of the "orvtmysql" driver: one
// behind the client-span API (the process's own tracer) and one of the
// generic tracing interface whose spans tell whether they are sampled.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/mysql/orvt_middleware.h"
#include "lib/platform/opentracing/opentracing.h"
#include "lib/tracing/client_span.h"

namespace convoy::tests {

class RecordingClientTracer final : public tracing::Tracer, public tracing::SpanHandler {
 public:
  struct Event {
    std::string name, content;
    bool emitLog = true;
  };
  struct Record {
    std::string name;
    tracing::StartSettings settings;
    std::map<std::string, std::string> tags;
    std::vector<Event> events;
    bool finished = false;
    bool postTraced = false;
  };

  explicit RecordingClientTracer(bool sampled = false, bool thriftMetrics = true)
      : sampled_(sampled), thriftMetrics_(thriftMetrics) {}

  std::shared_ptr<tracing::Span> StartClientSpan(std::string_view op, const tracing::StartSettings& s) override {
    std::lock_guard lk(mu_);
    records_.push_back(std::make_shared<Record>());
    records_.back()->name = std::string(op);
    records_.back()->settings = s;
    return std::make_shared<RecSpan>(this, records_.back());
  }
  tracing::SpanHandler& Handler() override { return *this; }
  bool EnableThriftStyleMetrics(std::string_view) override { return thriftMetrics_; }
  void SetSpanMetricTags(const std::map<std::string, std::vector<std::string>>& byKind) override {
    std::lock_guard lk(mu_);
    metricTags_ = byKind;
  }

  void SetIsError(tracing::Span& s, bool v) override { s.SetTag("isError", v ? "true" : "false"); }
  void SetStatusCode(tracing::Span& s, int32_t v) override { s.SetTag("statusCode", std::to_string(v)); }
  void SetServiceType(tracing::Span& s, std::string_view v) override { s.SetTag("serviceType", v); }
  void SetComponent(tracing::Span& s, std::string_view v) override { s.SetTag("component", v); }
  void SetToMethod(tracing::Span& s, std::string_view v) override { s.SetTag("toMethod", v); }
  void SetToAddr(tracing::Span& s, std::string_view v) override { s.SetTag("toAddr", v); }

  std::vector<Record> All() {
    std::lock_guard lk(mu_);
    std::vector<Record> out;
    for (const auto& r : records_) out.push_back(*r);
    return out;
  }
  void Clear() {
    std::lock_guard lk(mu_);
    records_.clear();
  }
  std::map<std::string, std::vector<std::string>> MetricTags() {
    std::lock_guard lk(mu_);
    return metricTags_;
  }

 private:
  class RecSpan final : public tracing::Span {
   public:
    RecSpan(RecordingClientTracer* t, std::shared_ptr<Record> r) : t_(t), r_(std::move(r)) {}
    bool IsSampled() const override { return t_->sampled_; }
    void SetPostTrace(const tracing::SpanContext&) override { with([](Record& r) { r.postTraced = true; }); }
    void SetTag(std::string_view n, std::string_view v) override {
      with([&](Record& r) { r.tags[std::string(n)] = std::string(v); });
    }
    void AddEvents(const std::vector<std::shared_ptr<tracing::Event>>& evs) override {
      with([&](Record& r) {
        for (const auto& e : evs) r.events.push_back({e->Name(), e->Content(), e->EmitLog()});
      });
    }
    void Finish() override { with([](Record& r) { r.finished = true; }); }

   private:
    template <typename F>
    void with(F&& f) {
      std::lock_guard lk(t_->mu_);
      f(*r_);
    }
    RecordingClientTracer* t_;
    std::shared_ptr<Record> r_;
  };

  bool sampled_;
  bool thriftMetrics_;
  std::mutex mu_;
  std::vector<std::shared_ptr<Record>> records_;
  std::map<std::string, std::vector<std::string>> metricTags_;
};

class RecordingGenericTracer final : public opentracing::Tracer {
 public:
  struct Record {
    std::string name;
    bool childOfSomething = false;
    std::map<std::string, opentracing::Value> tags;
    std::vector<opentracing::Field> logs;
    bool finished = false;
  };

  explicit RecordingGenericTracer(bool sampled) : sampled_(sampled) {}

  std::shared_ptr<opentracing::Span> StartSpanWithOptions(std::string_view op,
                                                          std::span<const opentracing::StartSpanOption> opts) override {
    opentracing::StartSpanOptions o;
    for (const auto& x : opts) x.Apply(o);
    std::lock_guard lk(mu_);
    records_.push_back(std::make_shared<Record>());
    records_.back()->name = std::string(op);
    records_.back()->childOfSomething = !o.References.empty();
    return std::make_shared<GenSpan>(this, records_.back());
  }
  convoy::Error Inject(const opentracing::SpanContext&, opentracing::Format, opentracing::Carrier&) override {
    return {};
  }
  convoy::Result<std::shared_ptr<opentracing::SpanContext>> Extract(opentracing::Format,
                                                                    const opentracing::Carrier&) override {
    return convoy::Unexpected(opentracing::ErrSpanContextNotFound);
  }
  std::vector<Record> All() {
    std::lock_guard lk(mu_);
    std::vector<Record> out;
    for (const auto& r : records_) out.push_back(*r);
    return out;
  }

 private:
  struct Ctx final : opentracing::SpanContext {
    void ForeachBaggageItem(const std::function<bool(const std::string&, const std::string&)>&) const override {}
  };
  class GenSpan final : public opentracing::Span, public mysql::orvtmysql::SpanWithIsSampled {
   public:
    GenSpan(RecordingGenericTracer* t, std::shared_ptr<Record> r) : t_(t), r_(std::move(r)) {}
    bool IsSampled() const override { return t_->sampled_; }
    void Finish() override { with([](Record& r) { r.finished = true; }); }
    void FinishWithOptions(const opentracing::FinishOptions&) override { Finish(); }
    std::shared_ptr<opentracing::SpanContext> Context() override { return ctx_; }
    Span& SetOperationName(std::string_view) override { return *this; }
    Span& SetTag(std::string_view k, opentracing::Value v) override {
      with([&](Record& r) { r.tags[std::string(k)] = std::move(v); });
      return *this;
    }
    void LogFields(std::vector<opentracing::Field> fields) override {
      with([&](Record& r) { r.logs.insert(r.logs.end(), fields.begin(), fields.end()); });
    }
    void LogKV(std::span<const opentracing::Value>) override {}
    Span& SetBaggageItem(std::string_view, std::string_view) override { return *this; }
    std::string BaggageItem(std::string_view) override { return {}; }
    opentracing::Tracer& GetTracer() override { return *t_; }
    void LogEvent(std::string_view) override {}
    void LogEventWithPayload(std::string_view, const opentracing::Value&) override {}
    void Log(const opentracing::LogData&) override {}

   private:
    template <typename F>
    void with(F&& f) {
      std::lock_guard lk(t_->mu_);
      f(*r_);
    }
    RecordingGenericTracer* t_;
    std::shared_ptr<Record> r_;
    std::shared_ptr<Ctx> ctx_ = std::make_shared<Ctx>();
  };

  bool sampled_;
  std::mutex mu_;
  std::vector<std::shared_ptr<Record>> records_;
};

// Keeps every statement metric, in order.
class RecordingStatementMetrics final : public mysql::orvtmysql::StatementMetrics {
 public:
  struct Record {
    std::string kind, name;
    double value = 0;
    mysql::orvtmysql::MetricTags tags;
    std::string tag(const std::string& k) const {
      for (const auto& [n, v] : tags)
        if (n == k) return v;
      return "<absent>";
    }
  };
  void EmitCounter(const std::string& n, double v, const mysql::orvtmysql::MetricTags& t) override {
    add("counter", n, v, t);
  }
  void EmitTimer(const std::string& n, double v, const mysql::orvtmysql::MetricTags& t) override {
    add("timer", n, v, t);
  }
  std::vector<Record> All() {
    std::lock_guard lk(mu_);
    return got_;
  }
  std::vector<Record> Counters() {
    std::vector<Record> out;
    for (auto& r : All())
      if (r.kind == "counter") out.push_back(r);
    return out;
  }
  void Clear() {
    std::lock_guard lk(mu_);
    got_.clear();
  }

 private:
  void add(const char* k, const std::string& n, double v, const mysql::orvtmysql::MetricTags& t) {
    std::lock_guard lk(mu_);
    got_.push_back({k, n, v, t});
  }
  std::mutex mu_;
  std::vector<Record> got_;
};

}  // namespace convoy::tests
