#include "lib/rpc/pkg/remote/payload_data.h"

#include <map>
#include <shared_mutex>

namespace brisk::remote {

const DataOps Data::kNoOps{};

namespace {

struct Converters {
  std::shared_mutex mu;
  std::map<std::type_index, DataFromAny> byType;
};

Converters& converters() {
  static Converters* c = new Converters();
  return *c;
}

}  // namespace

void registerDataConverter(std::type_index t, DataFromAny f) {
  auto& c = converters();
  std::unique_lock lock(c.mu);
  c.byType.emplace(t, f);
}

Data Data::FromAny(const std::any& v) {
  if (!v.has_value()) return {};
  if (const auto* d = std::any_cast<Data>(&v)) return *d;
  if (const auto* e = std::any_cast<convoy::Error>(&v)) return OfError(*e);
  // Most conversions repeat the previous type: remember it per thread.
  thread_local const std::type_info* lastType = nullptr;
  thread_local DataFromAny lastFn = nullptr;
  if (&v.type() == lastType) return lastFn(v);
  DataFromAny f = nullptr;
  {
    auto& c = converters();
    std::shared_lock lock(c.mu);
    auto it = c.byType.find(std::type_index(v.type()));
    if (it != c.byType.end()) f = it->second;
  }
  if (f) {
    lastType = &v.type();
    lastFn = f;
    return f(v);
  }
  Data d;
  d.any_ = v;
  return d;
}

}  // namespace brisk::remote
