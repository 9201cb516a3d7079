// Test helpers of the tracer: a recording metrics client and a captured
// default storage logger.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/storagecore/log/logger.h"
#include "lib/storagecore/trace/context.h"

namespace storagecore::trace::testing {

struct Emitted {
  std::string kind;
  std::string name;
  double value = 0;
  std::vector<::metrics::T> tags;
};

class RecordingMetric : public MetricAPI {
 public:
  convoy::Error EmitCounter(std::string_view n, ::metrics::MetricValue v, const std::vector<::metrics::T>& t) override {
    return add("counter", n, v, t);
  }
  convoy::Error EmitStore(std::string_view n, ::metrics::MetricValue v, const std::vector<::metrics::T>& t) override {
    return add("store", n, v, t);
  }
  convoy::Error EmitTimer(std::string_view n, ::metrics::MetricValue v, const std::vector<::metrics::T>& t) override {
    return add("timer", n, v, t);
  }
  std::vector<Emitted> All() {
    std::lock_guard lk(mu_);
    return got_;
  }

 private:
  convoy::Error add(const char* kind, std::string_view n, ::metrics::MetricValue v, const std::vector<::metrics::T>& t) {
    std::lock_guard lk(mu_);
    got_.push_back({kind, std::string(n), v.toFloat64().value_or(-1), t});
    return convoy::Error::New("recording client fails every emit");
  }
  std::mutex mu_;
  std::vector<Emitted> got_;
};

// Redirects the default storage logger into memory for the fixture's life.
class CapturedLog : public log::Writer {
 public:
  convoy::Error Write(std::string_view bytes) override {
    std::lock_guard lk(mu_);
    text_ += bytes;
    return {};
  }
  std::string Text() {
    std::lock_guard lk(mu_);
    return text_;
  }
  void Clear() {
    std::lock_guard lk(mu_);
    text_.clear();
  }

 private:
  std::mutex mu_;
  std::string text_;
};

}  // namespace storagecore::trace::testing
