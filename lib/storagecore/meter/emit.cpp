#include "lib/storagecore/meter/emit.h"

#include <functional>
#include <mutex>

#include "lib/storagecore/meter/map.h"

namespace storagecore::meter {

namespace {

using VarPtr = std::shared_ptr<convoy::expvar::Var>;

std::mutex& publishMu() {
  static std::mutex mu;
  return mu;
}

// Records `v` in the slot holding `cur` (or none), installing a new meter of
// the value's kind first when the slot is empty. A slot of another kind is
// left as it is.
void emitValue(const Value& v, VarPtr cur, const std::string& key, const std::function<void(VarPtr)>& install) {
  Creator* creator = v.creator != nullptr ? v.creator : GlobalCreator();
  switch (v.typ) {
    case v3wrapper::kCounter:
    case v3wrapper::kIncr:
    case v3wrapper::kMeter:
      if (!cur) {
        cur = std::make_shared<Counter>(creator->NewCounter(key, v.typ));
        install(cur);
      }
      if (auto* c = dynamic_cast<Counter*>(cur.get())) c->Add(v.meter);
      return;
    case v3wrapper::kTimer:
      if (!cur) {
        cur = creator->NewObserver(key, v.typ);
        if (!cur) return;
        install(cur);
      }
      if (auto* o = dynamic_cast<Observer*>(cur.get())) o->Add(o->Scale(v.meter));
      return;
    case v3wrapper::kStore:
      if (!cur) {
        cur = std::make_shared<Storer>(creator->NewStore(key, v.typ));
        install(cur);
      }
      if (auto* s = dynamic_cast<Storer*>(cur.get())) s->Set(v.meter);
      return;
    default:
      return;
  }
}

// Records into `m`'s slot unless the slot is new and the map is full.
void emitSlot(const Value& v, Map& m, const std::string& key, const std::string& slot, int64_t limit) {
  VarPtr cur = m.Get(slot);
  if (!cur && m.Size() >= limit) return;
  emitValue(v, cur, key, [&](VarPtr nv) { m.Set(slot, std::move(nv)); });
}

}  // namespace

T Tag(std::string name, std::string value) {
  if (value.empty()) value = "-";
  return T{std::move(name), std::move(value)};
}

bool PublishMeter(const std::string& name, VarPtr v) {
  if (!v) return false;
  std::lock_guard lk(publishMu());
  if (convoy::expvar::Get(name)) return false;
  return convoy::expvar::Publish(name, std::move(v)).ok();
}

Value Measurer::IncrCounter(int64_t n) const {
  return Value{suffix, v3wrapper::kCounter, GlobalCreator(), n,
               v3wrapper::Value{.suffix = suffix, .mType = v3wrapper::kCounter, .value = n}};
}

Measurer WithSuffix(std::string suffix) { return Measurer{std::move(suffix)}; }

Value IncrCounter(int64_t n) { return WithSuffix("counter").IncrCounter(n); }

Emitter WithTags(const std::shared_ptr<Metric>& metric, std::vector<T> tags) {
  v3wrapper::Emitter e = metric->metric().WithTags(tags);
  return Emitter(metric, std::move(tags), std::move(e));
}

std::string Emitter::emitKey(const Value& v) const {
  std::string key = metric_->metricName();
  if (!metric_->meterPrefix().empty()) key = metric_->meterPrefix() + "." + key;
  if (!v.suffix.empty()) key += "." + v.suffix;
  return key;
}

std::string Emitter::tagValue(const std::string& name) const {
  if (name.empty()) return "";
  for (const auto& t : tags_) {
    if (t.Name == name) return t.Value;
  }
  return "";
}

void Emitter::emitWithTag(const Value& v, const std::string& key, const std::string& tag,
                          const std::string& subTag) const {
  VarPtr published = convoy::expvar::Get(key);
  if (!published) {
    auto m = std::make_shared<Map>();
    // Losing a race to publish is fine: the winner's map is read back.
    PublishMeter(key, m);
    published = convoy::expvar::Get(key);
  }
  auto* m = dynamic_cast<Map*>(published.get());
  if (m == nullptr) return;
  const bool hasSub = !metric_->meterSubTag().empty();
  const int64_t limit = hasSub ? kMaxMeterSubKeys : kMaxMeterKeys;
  emitSlot(v, *m, key, "$total", limit);
  if (tag.empty()) return;
  if (!hasSub) {
    emitSlot(v, *m, key, tag, limit);
    return;
  }
  VarPtr inner = m->Get(tag);
  if (!inner) {
    if (m->Size() >= limit) return;
    inner = std::make_shared<Map>();
    m->Set(tag, inner);
  }
  auto* im = dynamic_cast<Map*>(inner.get());
  if (im == nullptr) return;
  emitSlot(v, *im, key, "$total", limit);
  if (!subTag.empty()) emitSlot(v, *im, key, subTag, limit);
}

convoy::Error Emitter::MeterEmit1(const Value& v) const {
  const std::string key = emitKey(v);
  if (!metric_->meterTag().empty()) {
    emitWithTag(v, key, tagValue(metric_->meterTag()), tagValue(metric_->meterSubTag()));
  } else {
    emitValue(v, convoy::expvar::Get(key), key, [&](VarPtr nv) { PublishMeter(key, std::move(nv)); });
  }
  return emitter_.Emit1(&v.value);
}

}  // namespace storagecore::meter
