#include "lib/storagecore/v3wrapper/clients.h"

#include "lib/metrics/tags.h"
#include "lib/metrics/v3/client.h"

namespace storagecore::metrics {

namespace v1 {

void AddGlobalTag(const std::string& name, const std::string& value) { ::metrics::AddGlobalTag(name, value); }

}  // namespace v1

namespace v3 {

namespace {

namespace lib = ::metrics::v3;

lib::Value toLibrary(const Value& v) {
  lib::mType kind = lib::kUnset;
  switch (v.Kind) {
    case MeasureKind::Counter: kind = lib::kCounter; break;
    case MeasureKind::Timer: kind = lib::kTimer; break;
    case MeasureKind::Incr: kind = lib::kRateCounter; break;
    case MeasureKind::Store: kind = lib::kStore; break;
    case MeasureKind::Meter: kind = lib::kMeter; break;
  }
  lib::Measurer m(v.Suffix);
  if (v.IsFloat) {
    switch (kind) {
      case lib::kCounter: return m.IncrCounterf(v.Float);
      case lib::kTimer: return m.Observef(v.Float);
      case lib::kRateCounter: return m.Incrf(v.Float);
      case lib::kMeter: return m.IncrMeterf(v.Float);
      default: return m.Storef(v.Float);
    }
  }
  switch (kind) {
    case lib::kCounter: return m.IncrCounter(v.Int);
    case lib::kTimer: return m.Observe(v.Int);
    case lib::kRateCounter: return m.Incr(v.Int);
    case lib::kMeter: return m.IncrMeter(v.Int);
    default: return m.Store(v.Int);
  }
}

std::vector<lib::Value> toLibrary(std::vector<Value> vs) {
  std::vector<lib::Value> out;
  out.reserve(vs.size());
  for (const auto& v : vs) out.push_back(toLibrary(v));
  return out;
}

class libEmitter : public Emitter {
 public:
  explicit libEmitter(std::shared_ptr<lib::Emitter> e) : e_(std::move(e)) {}
  convoy::Error Emit(std::vector<Value> values) override { return e_->Emit(toLibrary(std::move(values))); }
  convoy::Error Emit1(Value v, std::vector<Value> more) override {
    more.insert(more.begin(), std::move(v));
    return Emit(std::move(more));
  }
  convoy::Error Emit2(Value a, Value b, std::vector<Value> more) override {
    more.insert(more.begin(), {std::move(a), std::move(b)});
    return Emit(std::move(more));
  }

 private:
  std::shared_ptr<lib::Emitter> e_;
};

class libMetric : public Metric {
 public:
  explicit libMetric(std::shared_ptr<lib::Metric> m) : m_(std::move(m)) {}
  std::shared_ptr<Emitter> WithTags(std::vector<T> tags) override {
    std::vector<lib::T> t;
    t.reserve(tags.size());
    for (auto& x : tags) t.push_back(lib::T{std::move(x.Name), std::move(x.Value)});
    return std::make_shared<libEmitter>(m_->WithTags(t));
  }
  void Close() override { m_->Close(); }
  void Flush() override { m_->Flush(); }

 private:
  std::shared_ptr<lib::Metric> m_;
};

class libClient : public Client {
 public:
  explicit libClient(std::shared_ptr<lib::Client> c) : c_(std::move(c)) {}
  void Close() override { c_->Close(); }
  void Flush() override { c_->Flush(); }
  std::shared_ptr<Metric> NewMetric(const std::string& name, const std::vector<std::string>& tagNames) override {
    return std::make_shared<libMetric>(c_->NewMetric(name, tagNames));
  }

 private:
  std::shared_ptr<lib::Client> c_;
};

}  // namespace

std::shared_ptr<Client> FromLibrary(std::shared_ptr<lib::Client> c) { return std::make_shared<libClient>(std::move(c)); }

std::shared_ptr<Client> NewNoopClient() { return FromLibrary(lib::NewNoopClient()); }

ClientOption SetGlobalTags(std::vector<T> tags) { return ClientOption{std::move(tags)}; }

}  // namespace v3

}  // namespace storagecore::metrics
