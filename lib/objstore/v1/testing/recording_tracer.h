// A tracer for tests that keeps every span with the tags its handler was given.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/tracing/client_span.h"

namespace objstore::v1::testing_ {

class RecordingTracer final : public tracing::Tracer, public tracing::SpanHandler {
 public:
  struct Record {
    std::string name;
    tracing::StartSettings settings;
    std::map<std::string, std::string> tags;
    bool finished = false;
    bool postTraced = false;
  };

  explicit RecordingTracer(bool sampled) : sampled_(sampled) {}

  std::shared_ptr<tracing::Span> StartClientSpan(std::string_view op, const tracing::StartSettings& s) override {
    std::lock_guard lk(mu_);
    records_.push_back(std::make_shared<Record>(Record{std::string(op), s, {}, false, false}));
    return std::make_shared<RecSpan>(this, records_.back());
  }
  tracing::SpanHandler& Handler() override { return *this; }

  void SetIsError(tracing::Span& s, bool v) override { tag(s, "isError", v ? "true" : "false"); }
  void SetStatusCode(tracing::Span& s, int32_t v) override { tag(s, "statusCode", std::to_string(v)); }
  void SetBusinessStatusCode(tracing::Span& s, int32_t v) override { tag(s, "businessStatusCode", std::to_string(v)); }
  void SetSendSize(tracing::Span& s, int64_t v) override { tag(s, "sendSize", std::to_string(v)); }
  void SetRecvSize(tracing::Span& s, int64_t v) override { tag(s, "recvSize", std::to_string(v)); }
  void SetServiceType(tracing::Span& s, std::string_view v) override { tag(s, "serviceType", v); }
  void SetComponent(tracing::Span& s, std::string_view v) override { tag(s, "component", v); }
  void SetToMethod(tracing::Span& s, std::string_view v) override { tag(s, "toMethod", v); }
  void SetToCluster(tracing::Span& s, std::string_view v) override { tag(s, "toCluster", v); }
  void SetToDc(tracing::Span& s, std::string_view v) override { tag(s, "toDc", v); }
  void SetToAddr(tracing::Span& s, std::string_view v) override { tag(s, "toAddr", v); }

  Record Last() {
    std::lock_guard lk(mu_);
    return records_.empty() ? Record{} : *records_.back();
  }
  std::vector<Record> All() {
    std::lock_guard lk(mu_);
    std::vector<Record> out;
    for (const auto& r : records_) out.push_back(*r);
    return out;
  }

 private:
  class RecSpan final : public tracing::Span {
   public:
    RecSpan(RecordingTracer* t, std::shared_ptr<Record> r) : t_(t), r_(std::move(r)) {}
    bool IsSampled() const override { return t_->sampled_; }
    void SetPostTrace(const tracing::SpanContext&) override {
      std::lock_guard lk(t_->mu_);
      r_->postTraced = true;
    }
    void SetTag(std::string_view n, std::string_view v) override {
      std::lock_guard lk(t_->mu_);
      r_->tags[std::string(n)] = std::string(v);
    }
    void Finish() override {
      std::lock_guard lk(t_->mu_);
      r_->finished = true;
    }
    RecordingTracer* t_;
    std::shared_ptr<Record> r_;
  };

  void tag(tracing::Span& s, std::string_view n, std::string_view v) { s.SetTag(n, v); }

  bool sampled_;
  std::mutex mu_;
  std::vector<std::shared_ptr<Record>> records_;
};

}  // namespace objstore::v1::testing_
