#include "lib/storagecore/v3wrapper/wrapper.h"

#include "lib/platform/format.h"
#include "lib/storagecore/log/logger.h"

namespace storagecore::v3wrapper {

namespace {

convoy::Error notInitialized() { return convoy::Errorf("metric: v3 or v4 emitter not initialized"); }

template <typename M>
std::optional<metrics::Measurement> convert(const Value* v) {
  if (v == nullptr) return std::nullopt;
  const metrics::Measurer m = M::WithSuffix(v->suffix);
  switch (v->mType) {
    case kCounter: return m.IncrCounter(v->value);
    case kTimer: return m.Observe(v->value);
    case kIncr: return m.Incr(v->value);
    case kStore: return v->isFloat ? m.Storef(v->vf) : m.Store(v->value);
    case kMeter: return m.IncrMeter(v->value);
    default: return std::nullopt;
  }
}

struct v3pkg {
  static metrics::Measurer WithSuffix(std::string s) { return v3::WithSuffix(std::move(s)); }
};
struct v4pkg {
  static metrics::Measurer WithSuffix(std::string s) { return v4::WithSuffix(std::move(s)); }
};

template <typename M>
std::vector<metrics::Measurement> convertAll(const std::vector<const Value*>& vs) {
  std::vector<metrics::Measurement> out;
  out.reserve(vs.size());
  for (const Value* v : vs) {
    if (auto m = convert<M>(v)) out.push_back(std::move(*m));
  }
  return out;
}

template <typename E, typename Conv>
convoy::Error emit2(E& e, Conv conv, const Value* a, const Value* b) {
  auto ma = conv(a);
  auto mb = conv(b);
  if (ma && mb) return e.Emit2(std::move(*ma), std::move(*mb), {});
  if (ma) return e.Emit1(std::move(*ma), {});
  if (mb) return e.Emit1(std::move(*mb), {});
  return notInitialized();
}

}  // namespace

std::optional<v3::Value> toV3(const Value* v) { return convert<v3pkg>(v); }
std::optional<v4::Value> toV4(const Value* v) { return convert<v4pkg>(v); }
std::vector<v3::Value> toV3s(const std::vector<const Value*>& vs) { return convertAll<v3pkg>(vs); }
std::vector<v4::Value> toV4s(const std::vector<const Value*>& vs) { return convertAll<v4pkg>(vs); }

convoy::Error Emitter::Emit(const std::vector<const Value*>& values) const {
  if (v3_) return v3_->Emit(toV3s(values));
  if (v4_) return v4_->Emit(toV4s(values));
  return notInitialized();
}

convoy::Error Emitter::Emit1(const Value* v) const {
  if (v3_) {
    if (auto m = toV3(v)) return v3_->Emit1(std::move(*m), {});
    return notInitialized();
  }
  if (v4_) {
    if (auto m = toV4(v)) return v4_->Emit1(std::move(*m), {});
  }
  return notInitialized();
}

convoy::Error Emitter::Emit2(const Value* a, const Value* b) const {
  if (v3_) return emit2(*v3_, toV3, a, b);
  if (v4_) return emit2(*v4_, toV4, a, b);
  return notInitialized();
}

Emitter Metric::WithTags(const std::vector<v4::T>& tags) const {
  if (v3_) {
    std::vector<v3::T> copy;
    copy.reserve(tags.size());
    for (const auto& t : tags) copy.push_back(v3::T{t.Name, t.Value});
    return Emitter(v3_->WithTags(std::move(copy)), nullptr);
  }
  if (v4_) return Emitter(nullptr, v4_->WithTags(tags));
  return Emitter();
}

void Metric::Close() const {
  if (v3_) v3_->Close();
  if (v4_) v4_->Close();
}

void Metric::Flush() const {
  if (v3_) v3_->Flush();
  if (v4_) v4_->Flush();
}

void wrapClient::Close() {
  if (v3_) v3_->Close();
  if (v4_) v4_->Close();
}

void wrapClient::Flush() {
  if (v3_) v3_->Flush();
  if (v4_) v4_->Flush();
}

Metric wrapClient::NewMetric(const std::string& name, const std::vector<std::string>& tagNames) {
  if (v3_) return Metric(v3_->NewMetric(name, tagNames), nullptr);
  if (v4_) {
    auto m = v4_->NewMetric(name, tagNames);
    if (!m.has_value()) {
      log::Errorf("metrics-wrapper: new metric %s with %s err: %s", name, tagNames, m.error());
      return Metric();
    }
    return Metric(nullptr, std::move(*m));
  }
  return Metric();
}

std::shared_ptr<Client> WrapClientV3(std::shared_ptr<v3::Client> c) {
  return std::make_shared<wrapClient>(std::move(c), nullptr);
}

std::shared_ptr<Client> NewNoopClient() { return WrapClientV3(v3::NewNoopClient()); }

}  // namespace storagecore::v3wrapper
