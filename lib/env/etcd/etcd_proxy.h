// Reads etcd keys through the etcd proxy service (the v2 keys API over HTTP),
// found through discovery as "plover.etcd.proxy" or reached at a fixed
// address. Results are cached per key (failures for half as long) and
// concurrent reads of one key share one request.
//
//   env::etcd::EtcdProxy proxy({env::etcd::CacheTime(std::chrono::seconds(30))});
//   auto [value, err] = proxy.Get("/config/flags");
//   if (env::etcd::IsKeyNotFound(err)) ...
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/env/discovery.h"
#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/platform/http/client.h"
#include "lib/platform/sync.h"

namespace env::etcd {

inline constexpr std::string_view kProxyService = "plover.etcd.proxy";

// "key not found": the one error IsKeyNotFound recognises.
extern const convoy::Error ErrKeyNotFound;
bool IsKeyNotFound(const convoy::Error& err);

struct getoptions {
  std::string cluster = "default";
  std::string addr;  // host:port; "" finds the proxy through discovery
  convoy::Duration cacheTime = std::chrono::seconds(60);
};
using Option = std::function<void(getoptions&)>;
// Values below 10 s are raised to 10 s.
Option CacheTime(convoy::Duration d);
Option WithAddr(std::string addr);

struct Item {
  std::string Value;
  convoy::Error Err;
  convoy::TimePoint Expires;
  bool Expired(convoy::TimePoint now) const { return now > Expires; }
};

class Cache {
 public:
  explicit Cache(convoy::Clock& clock) : clock_(clock) {}
  // The live item, or none (an expired item stays until trimmed).
  std::optional<Item> Get(const std::string& key) const;
  // Stores the item, then drops up to 10 expired entries it visits.
  void Set(const std::string& key, std::string value, convoy::Error err, convoy::TimePoint expires);
  size_t Size() const;

 private:
  convoy::Clock& clock_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, Item> items_;
  size_t seed_ = 0;
};

using LookupFunc = std::function<convoy::Result<discovery::Endpoints>(
    const convoy::Context&, std::string_view, const std::vector<discovery::LookupOptions>&)>;

// Injectable parts; the defaults are the designed ones.
struct ProxySettings {
  convoy::Clock* clock = nullptr;  // cache times; RealClock() when null
  convoy::Duration requestTimeout = std::chrono::milliseconds(100);
  convoy::Duration dialTimeout = std::chrono::milliseconds(100);
  LookupFunc lookup;                    // discovery::Lookup when empty
  std::function<bool()> isDualStack;    // env::IsDualStack when empty
  std::function<bool()> isIPV6Only;     // env::IsIPV6Only when empty
};

class EtcdProxy {
 public:
  explicit EtcdProxy(std::vector<Option> opts = {}, ProxySettings settings = {});
  ~EtcdProxy();

  // The value of the key; options here change only this read's cache time.
  std::pair<std::string, convoy::Error> Get(const std::string& key, const std::vector<Option>& opts = {});

  const getoptions& options() const { return opts_; }
  Cache& cache() { return cache_; }

 private:
  convoy::Result<std::string> ask(const std::string& key, const std::string& cluster);

  getoptions opts_;
  ProxySettings settings_;
  convoy::Clock& clock_;
  convoy::SingleFlight<std::string, std::string> flight_;
  Cache cache_;
  std::unique_ptr<convoy::http::Client> client_;
};

std::unique_ptr<EtcdProxy> NewEtcdProxy(std::vector<Option> opts = {}, ProxySettings settings = {});

// The lookup options for the proxy service in this host's address families.
std::vector<discovery::LookupOptions> proxyLookupOptions(const std::string& cluster, bool dualStack, bool v6Only);

}  // namespace env::etcd
