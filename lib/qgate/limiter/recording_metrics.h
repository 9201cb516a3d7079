// A metrics client for tests that records every emission as one line:
// "name tag=value,... suffix:value ...".
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/storagecore/v3wrapper/wrapper.h"

namespace qgate::limiter::testing {

namespace v3 = storagecore::metrics::v3;

struct Recorder {
  std::mutex mu;
  std::vector<std::string> lines;
  std::atomic<int> seriesLookups{0};  // WithTags calls
  void add(std::string s) {
    std::lock_guard lk(mu);
    lines.push_back(std::move(s));
  }
  std::vector<std::string> take() {
    std::lock_guard lk(mu);
    return std::exchange(lines, {});
  }
};

class RecordingEmitter : public v3::Emitter {
 public:
  RecordingEmitter(std::shared_ptr<Recorder> r, std::string head) : r_(std::move(r)), head_(std::move(head)) {}
  convoy::Error Emit(std::vector<v3::Value> values) override {
    std::string s = head_;
    for (const auto& v : values) s += " " + v.Suffix + ":" + std::to_string(v.Int);
    r_->add(std::move(s));
    return {};
  }
  convoy::Error Emit1(v3::Value v, std::vector<v3::Value> more) override {
    more.insert(more.begin(), std::move(v));
    return Emit(std::move(more));
  }
  convoy::Error Emit2(v3::Value a, v3::Value b, std::vector<v3::Value> more) override {
    more.insert(more.begin(), {std::move(a), std::move(b)});
    return Emit(std::move(more));
  }

 private:
  std::shared_ptr<Recorder> r_;
  std::string head_;
};

class RecordingMetric : public v3::Metric {
 public:
  RecordingMetric(std::shared_ptr<Recorder> r, std::string name) : r_(std::move(r)), name_(std::move(name)) {}
  std::shared_ptr<v3::Emitter> WithTags(std::vector<v3::T> tags) override {
    r_->seriesLookups++;
    std::string head = name_ + " ";
    for (size_t i = 0; i < tags.size(); i++) head += (i ? "," : "") + tags[i].Name + "=" + tags[i].Value;
    return std::make_shared<RecordingEmitter>(r_, head);
  }
  void Close() override {}
  void Flush() override {}

 private:
  std::shared_ptr<Recorder> r_;
  std::string name_;
};

class RecordingClient : public v3::Client {
 public:
  explicit RecordingClient(std::shared_ptr<Recorder> r) : r_(std::move(r)) {}
  void Close() override {}
  void Flush() override {}
  std::shared_ptr<v3::Metric> NewMetric(const std::string& name, const std::vector<std::string>&) override {
    return std::make_shared<RecordingMetric>(r_, name);
  }

 private:
  std::shared_ptr<Recorder> r_;
};

// Installs a recording client as the limiter's metrics client.
std::shared_ptr<Recorder> installRecorder();

}  // namespace qgate::limiter::testing
