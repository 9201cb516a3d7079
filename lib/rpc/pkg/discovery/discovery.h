// Discovery vocabulary: an Instance of a callee, the Result of resolving a
// callee, the Change between two results, and Resolver.
//
//   SynthesizedResolver r;
//   r.ResolveFunc = [](const convoy::Context&, const std::string& key) -> convoy::Result<Result> { ... };
//   auto [change, changed] = r.Diff(key, previous, next);
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/rpc/pkg/rpcinfo/endpoint_info.h"
#include "lib/rpc/pkg/utils/netaddr.h"

namespace brisk::discovery {

class Instance {
 public:
  virtual ~Instance() = default;
  virtual utils::NetAddr Address() const = 0;
  virtual std::pair<std::string, bool> Tag(const std::string& key) const = 0;
  virtual int Weight() const = 0;
};

// An instance at NetAddr(network, address); absent tags: every key missing.
std::shared_ptr<Instance> NewInstance(std::string network, std::string address, int weight,
                                      std::optional<std::map<std::string, std::string>> tags = std::nullopt);

struct Result {
  bool Cacheable = false;
  std::string CacheKey;
  std::vector<std::shared_ptr<Instance>> Instances;
};

struct Change {
  discovery::Result Result;
  std::vector<std::shared_ptr<Instance>> Added;
  std::vector<std::shared_ptr<Instance>> Updated;
  std::vector<std::shared_ptr<Instance>> Removed;
};

class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual std::pair<Change, bool> Diff(const std::string& cacheKey, const Result& prev, const Result& next) = 0;
  virtual std::string Name() = 0;
  virtual convoy::Result<Result> Resolve(const convoy::Context& ctx, const std::string& key) = 0;
  virtual std::string Target(const convoy::Context& ctx, const std::shared_ptr<rpcinfo::EndpointInfo>& target) = 0;
};

// Instances keyed by the text of their address alone: added ones in the
// next result's order, removed ones in the previous result's; nothing is
// ever "updated". The change's cache key is `cacheKey`.
std::pair<Change, bool> DefaultDiff(const std::string& cacheKey, const Result& prev, const Result& next);

// A resolver made of functions; ResolveFunc must be set.
class SynthesizedResolver final : public Resolver {
 public:
  std::function<std::string(const convoy::Context&, const std::shared_ptr<rpcinfo::EndpointInfo>&)> TargetFunc;
  std::function<convoy::Result<Result>(const convoy::Context&, const std::string&)> ResolveFunc;
  std::function<std::pair<Change, bool>(const std::string&, const Result&, const Result&)> DiffFunc;
  std::function<std::string()> NameFunc;

  std::pair<Change, bool> Diff(const std::string& cacheKey, const Result& prev, const Result& next) override {
    return DiffFunc ? DiffFunc(cacheKey, prev, next) : DefaultDiff(cacheKey, prev, next);
  }
  std::string Name() override { return NameFunc ? NameFunc() : std::string(); }
  convoy::Result<Result> Resolve(const convoy::Context& ctx, const std::string& key) override {
    return ResolveFunc(ctx, key);
  }
  std::string Target(const convoy::Context& ctx, const std::shared_ptr<rpcinfo::EndpointInfo>& t) override {
    return TargetFunc ? TargetFunc(ctx, t) : std::string();
  }
};

}  // namespace brisk::discovery
