// The HTTP transports of the v1 client: one connection pool per client,
// partitioned by cluster (and by minute for service-name hosts, so that nodes
// are picked again every minute), and a dialer that goes to the configured
// endpoint or asks the address manager for a node.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/platform/http/client.h"
#include "lib/platform/http/dial.h"

namespace objstore::v1 {

// The node picker a transport without endpoint dials through.
class AddrPicker {
 public:
  virtual ~AddrPicker() = default;
  virtual std::string getAddr() = 0;
  virtual void cntSucc(const std::string& addr) = 0;
  virtual void cntFail(const std::string& addr) = 0;
  virtual void fastCntFail(const std::string& addr) = 0;
};

// What one request learns while it is sent: the remote address and the time
// until a connection was obtained (filled by the dialer for a new connection).
struct ConnProbe {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::string remoteAddr;
  convoy::Duration gotConn{0};
  bool connected = false;
};
extern const convoy::ContextKey<std::shared_ptr<ConnProbe>> kConnProbeKey;

// A request body that can be made again (for following redirects); null for
// a body that cannot.
using BodyFactory = std::function<std::unique_ptr<convoy::http::Reader>()>;

class IhttpClient {
 public:
  virtual ~IhttpClient() = default;
  virtual convoy::Result<std::unique_ptr<convoy::http::Response>> Do(const convoy::Context& ctx,
                                                                     convoy::http::Request req,
                                                                     const BodyFactory& rewind) = 0;
};

struct TransportSettings {
  convoy::Duration dialTimeout = std::chrono::seconds(3);
  int maxIdleConns = 1000;
  int maxIdleConnsPerHost = 100;
  convoy::Duration idleConnTimeout = std::chrono::seconds(10);
  int maxRedirects = 10;
  convoy::Clock* clock = nullptr;  // RealClock() when null
};

// The pool partition of a request to `host` (host or host:port as in the URL):
// "" for an IP address with a port, else "$" + cluster when there is one, then
// "$$" + the minute stamp for service-name hosts.
std::string PoolKeyFor(std::string_view host, std::string_view cluster, convoy::TimePoint now);

// The dial rule of one transport (exposed for tests).
class NoxDialer final : public convoy::http::Dialer {
 public:
  NoxDialer(std::string endpoint, std::shared_ptr<AddrPicker> addrMan, convoy::Duration timeout);
  convoy::Result<convoy::http::UniqueFd> DialContext(const convoy::Context& ctx, std::string_view network,
                                                     std::string_view address) override;

 private:
  convoy::Result<convoy::http::UniqueFd> dialOne(const convoy::Context& ctx, std::string_view addr);

  std::string endpoint_;
  std::shared_ptr<AddrPicker> addrMan_;
  convoy::http::NetDialer net_;
};

// The endpoint transport and the name-service transport: the same behaviour,
// built with or without an address manager.
class httpClient final : public IhttpClient {
 public:
  httpClient(std::string cluster, std::string endpoint, std::shared_ptr<AddrPicker> addrMan,
             TransportSettings settings = {});
  convoy::Result<std::unique_ptr<convoy::http::Response>> Do(const convoy::Context& ctx, convoy::http::Request req,
                                                             const BodyFactory& rewind) override;
  const std::shared_ptr<AddrPicker>& addrMan() const { return addrMan_; }

 private:
  std::string cluster_;
  std::string endpoint_;
  std::shared_ptr<AddrPicker> addrMan_;
  TransportSettings settings_;
  std::unique_ptr<convoy::http::Client> client_;
};

// newHttpClient with an endpoint: no address manager.
std::shared_ptr<httpClient> newHttpClient(std::string cluster, std::string endpoint, TransportSettings settings = {});
// The name-service transport over a given address manager.
std::shared_ptr<httpClient> newHttpWithMonikerClient(std::string cluster, std::string endpoint,
                                                     std::shared_ptr<AddrPicker> addrMan,
                                                     TransportSettings settings = {});

}  // namespace objstore::v1
