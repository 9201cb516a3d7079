#include "lib/rpc/pkg/discovery/discovery.h"

#include <set>

namespace brisk::discovery {
namespace {

class instance final : public Instance {
 public:
  instance(utils::NetAddr addr, int weight, std::optional<std::map<std::string, std::string>> tags)
      : addr_(std::move(addr)), weight_(weight), tags_(std::move(tags)) {}
  utils::NetAddr Address() const override { return addr_; }
  std::pair<std::string, bool> Tag(const std::string& key) const override {
    if (!tags_) return {"", false};
    auto it = tags_->find(key);
    if (it == tags_->end()) return {"", false};
    return {it->second, true};
  }
  int Weight() const override { return weight_; }

 private:
  utils::NetAddr addr_;
  int weight_;
  std::optional<std::map<std::string, std::string>> tags_;
};

}  // namespace

std::shared_ptr<Instance> NewInstance(std::string network, std::string address, int weight,
                                      std::optional<std::map<std::string, std::string>> tags) {
  return std::make_shared<instance>(utils::NetAddr(std::move(network), std::move(address)), weight, std::move(tags));
}

std::pair<Change, bool> DefaultDiff(const std::string& cacheKey, const Result& prev, const Result& next) {
  Change ch;
  ch.Result.Cacheable = next.Cacheable;
  ch.Result.CacheKey = cacheKey;
  ch.Result.Instances = next.Instances;
  std::set<std::string> prevKeys, nextKeys;
  for (const auto& in : prev.Instances) prevKeys.insert(in->Address().String());
  for (const auto& in : next.Instances) nextKeys.insert(in->Address().String());
  for (const auto& in : next.Instances) {
    if (!prevKeys.contains(in->Address().String())) ch.Added.push_back(in);
  }
  for (const auto& in : prev.Instances) {
    if (!nextKeys.contains(in->Address().String())) ch.Removed.push_back(in);
  }
  bool changed = !ch.Added.empty() || !ch.Removed.empty();
  return {std::move(ch), changed};
}

}  // namespace brisk::discovery
