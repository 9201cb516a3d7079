#include "lib/storagecore/v3wrapper/clients.h"

#include <algorithm>
#include <mutex>

namespace storagecore::metrics {

namespace v1 {

namespace {
std::mutex mu;
std::vector<T>& tags() {
  static std::vector<T> t;
  return t;
}
}  // namespace

void AddGlobalTag(const std::string& name, const std::string& value) {
  std::lock_guard lk(mu);
  auto& t = tags();
  t.erase(std::remove_if(t.begin(), t.end(), [&](const T& x) { return x.Name == name; }), t.end());
  t.push_back({name, value});
}

std::vector<T> GlobalTags() {
  std::lock_guard lk(mu);
  return tags();
}

void ResetGlobalTagsForTesting() {
  std::lock_guard lk(mu);
  tags().clear();
}

}  // namespace v1

namespace v3 {

namespace {

class noopEmitter : public Emitter {
 public:
  convoy::Error Emit(std::vector<Value>) override { return {}; }
  convoy::Error Emit1(Value, std::vector<Value>) override { return {}; }
  convoy::Error Emit2(Value, Value, std::vector<Value>) override { return {}; }
};

class noopMetric : public Metric {
 public:
  std::shared_ptr<Emitter> WithTags(std::vector<T>) override { return std::make_shared<noopEmitter>(); }
  void Close() override {}
  void Flush() override {}
};

class noopClient : public Client {
 public:
  void Close() override {}
  void Flush() override {}
  std::shared_ptr<Metric> NewMetric(const std::string&, const std::vector<std::string>&) override {
    return std::make_shared<noopMetric>();
  }
};

}  // namespace

std::shared_ptr<Client> NewNoopClient() { return std::make_shared<noopClient>(); }

ClientOption SetGlobalTags(std::vector<T> tags) { return ClientOption{std::move(tags)}; }

}  // namespace v3

}  // namespace storagecore::metrics
