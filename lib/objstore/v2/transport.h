// How the Nox client sends: the transport interface, the default transport over
// the platform HTTP layer (pooled HTTP/1.1, no redirects followed, bodies as
// received), its dialer with an optional DNS cache, and the fixed proxy.
//
//   auto t = nox::NewDefaultTransport(nox::DefaultTransportConfig());
//   CONVOY_ASSIGN_OR_RETURN(nox::Response resp, t->RoundTrip(ctx, req));
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <queue>
#include <shared_mutex>
#include <string>
#include <vector>

#include "lib/objstore/v2/request.h"
#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/http/client.h"
#include "lib/platform/http/dial.h"

namespace nox {

template <typename T>
using Result = convoy::Result<T>;
using convoy::Duration;

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Debug(const std::string& line) = 0;
  virtual void Error(const std::string& line) = 0;
  virtual void Fatal(const std::string& line) = 0;
  virtual void Info(const std::string& line) = 0;
  virtual void Warn(const std::string& line) = 0;
};

// A fixed proxy: "scheme://host" plus a port, with optional credentials.
class Proxy {
 public:
  Proxy(std::string proxyHost, int proxyPort) : proxyHost_(std::move(proxyHost)), proxyPort_(proxyPort) {}
  Proxy& WithAuth(std::string userName, std::string password);
  // The proxy URL with the credentials that are set (user alone when no password).
  std::string Url() const;
  std::string getRawUrl() const;
  const std::string& host() const { return proxyHost_; }

 private:
  std::string proxyHost_;
  std::string proxyUserName_;
  std::string proxyPassword_;
  int proxyPort_ = 0;
};

struct TransportConfig {
  int MaxIdleConns = 1024;
  int MaxIdleConnsPerHost = 1024;
  int MaxConnsPerHost = 1024;
  Duration RequestTimeout{0};  // carried, not applied
  Duration DialTimeout = std::chrono::seconds(10);
  Duration KeepAlive = std::chrono::seconds(30);
  Duration IdleConnTimeout = std::chrono::seconds(60);
  Duration TLSHandshakeTimeout = std::chrono::seconds(10);
  Duration ResponseHeaderTimeout = std::chrono::seconds(60);
  Duration ExpectContinueTimeout = std::chrono::seconds(3);
  Duration ReadTimeout = std::chrono::seconds(30);
  Duration WriteTimeout = std::chrono::seconds(30);
  bool InsecureSkipVerify = false;
  Duration DNSCacheTime{0};  // at least a minute turns the DNS cache on
  std::shared_ptr<nox::Proxy> Proxy;
};

// The defaults every new client's configuration starts from; a setting, so
// tests can shrink the time limits (change it before making clients).
TransportConfig& DefaultTransportSettings();
TransportConfig DefaultTransportConfig();

class Transport {
 public:
  virtual ~Transport() = default;
  virtual Result<Response> RoundTrip(const convoy::Context& ctx, Request& req) = 0;
};

// The DNS cache: entries expire after `expiration`; at most 100 are kept.
class cache {
 public:
  cache(Duration expiration, convoy::Clock* clock);
  // The addresses of a key, or nullptr on a miss (valid up to and at expiry).
  std::shared_ptr<const std::vector<std::string>> Get(const std::string& key) const;
  void Put(const std::string& key, std::vector<std::string> list);
  void Remove(const std::string& key, const std::string& address);
  size_t size() const;

  static constexpr size_t kMaxItems = 100;

 private:
  struct cacheItem {
    std::string host;
    std::shared_ptr<const std::vector<std::string>> ipList;
    convoy::TimePoint expireAt;
  };
  struct Later {
    bool operator()(const std::shared_ptr<cacheItem>& a, const std::shared_ptr<cacheItem>& b) const {
      return a->expireAt > b->expireAt;
    }
  };
  void cleanCache();
  void dropIfCurrent(const cacheItem& item);

  mutable std::shared_mutex lock_;
  std::priority_queue<std::shared_ptr<cacheItem>, std::vector<std::shared_ptr<cacheItem>>, Later> heap_;
  convoy::TimePoint cleanTime_;
  std::map<std::string, cacheItem> data_;
  Duration expiration_;
  convoy::Clock* clock_;
};

// The name lookup of the DNS cache: every IPv4 and IPv6 address of a host.
using LookupFunc = std::function<Result<std::vector<std::string>>(const std::string& host)>;
Result<std::vector<std::string>> systemLookup(const std::string& host);

// The store's public service domain: virtual-host names under it share their
// regional endpoint's cache entry.
std::string& ServiceDomain();
std::string wrappedHost(const std::string& host);

class resolver {
 public:
  resolver(Duration expiration, LookupFunc lookup = systemLookup, convoy::Clock* clock = nullptr);
  Result<std::shared_ptr<const std::vector<std::string>>> GetIpList(const convoy::Context& ctx,
                                                                     const std::string& host);
  void Remove(const std::string& host, const std::string& address) { cache_.Remove(wrappedHost(host), address); }
  cache& Cache() { return cache_; }

 private:
  cache cache_;
  LookupFunc lookup_;
};
std::shared_ptr<resolver> newResolver(Duration expiration, LookupFunc lookup = systemLookup,
                                      convoy::Clock* clock = nullptr);

// Opens every connection of the default transport: through the DNS cache when
// there is one (random order, failed addresses dropped), else by name.
class TimeoutDialer final : public convoy::http::Dialer {
 public:
  TimeoutDialer(Duration dialTimeout, Duration keepAlive, std::shared_ptr<resolver> r)
      : dialer_(dialTimeout, keepAlive), resolver_(std::move(r)) {}
  Result<convoy::http::UniqueFd> DialContext(const convoy::Context& ctx, std::string_view network,
                                             std::string_view address) override;

 private:
  convoy::http::NetDialer dialer_;
  std::shared_ptr<resolver> resolver_;
};

class DefaultTransport final : public Transport {
 public:
  // Over a caller's HTTP sender; the sender's own settings apply.
  explicit DefaultTransport(std::shared_ptr<convoy::http::Client> client, bool owned = false)
      : client_(std::move(client)), owned_(owned) {}
  Result<Response> RoundTrip(const convoy::Context& ctx, Request& req) override;
  DefaultTransport& WithDefaultTransportLogger(std::shared_ptr<Logger> logger) {
    logger_ = std::move(logger);
    return *this;
  }
  // Closes idle connections of a transport built by NewDefaultTransport.
  void CloseIdleConnections();
  convoy::http::Client& HTTPClient() { return *client_; }

 private:
  std::shared_ptr<convoy::http::Client> client_;
  bool owned_;
  std::shared_ptr<Logger> logger_;
};

// `lookup` and `clock` serve tests; the defaults are the system's.
std::shared_ptr<DefaultTransport> NewDefaultTransport(const TransportConfig& config, LookupFunc lookup = systemLookup,
                                                      convoy::Clock* clock = nullptr);
std::shared_ptr<DefaultTransport> newDefaultTranposrtWithHTTPTransport(std::shared_ptr<convoy::http::Client> client);

}  // namespace nox
