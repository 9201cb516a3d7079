#include "lib/logging/logs/context_values.h"

#include <atomic>
#include <memory>

namespace logs {
namespace {

using KVList = std::shared_ptr<const std::vector<KV>>;
const convoy::ContextKey<KVList> kKVsKey{"logs.kvs"};
const convoy::ContextKey<int> kLevelKey{"logs.level"};
std::atomic<bool> secureMarking{false};

}  // namespace

convoy::Context CtxAddKVs(const convoy::Context& parent, std::vector<KV> kvs) {
  auto merged = std::make_shared<std::vector<KV>>();
  if (const KVList* have = parent.Value(kKVsKey); have != nullptr && *have) {
    *merged = **have;
  }
  for (auto& kv : kvs) merged->push_back(std::move(kv));
  return convoy::WithValue(parent, kKVsKey, KVList(std::move(merged)));
}

std::vector<KV> CtxGetKVs(const convoy::Context& ctx) {
  const KVList* have = ctx.Value(kKVsKey);
  return have != nullptr && *have ? **have : std::vector<KV>{};
}

convoy::Context CtxStackInfo(const convoy::Context& parent, int mode) {
  return convoy::WithValue(parent, std::string(kStackInfoKey), mode);
}

convoy::Context CtxWithLogLevel(const convoy::Context& parent, int level) {
  return convoy::WithValue(parent, kLevelKey, level);
}

std::optional<int> CtxLogLevel(const convoy::Context& ctx) {
  const int* l = ctx.Value(kLevelKey);
  return l ? std::optional<int>(*l) : std::nullopt;
}

std::string SecMark(std::string_view key, std::string_view value) {
  std::string kv;
  kv.reserve(key.size() + value.size() + 5);
  if (secureMarking.load(std::memory_order_relaxed)) kv += "{{";
  kv.append(key).append("=").append(value);
  if (secureMarking.load(std::memory_order_relaxed)) kv += "}}";
  return kv;
}

void SetSecureMarking(bool on) { secureMarking.store(on, std::memory_order_relaxed); }

}  // namespace logs
