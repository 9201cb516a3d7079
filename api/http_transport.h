// The operators' HTTP transport and private-link name mapping: one pooled
// transport per operator with a proxy that can be swapped while it runs, and
// custom dialers that dial mapped addresses in place of host names while the
// TLS server name and Host header stay those of the endpoint.
//
//   auto hosts = api::RegisterHostMap("https://s3.example.com", "b", {"10.0.0.7"});
//   auto dialer = api::NewCustomHostResolver(**hosts);
//   auto transport = api::NewHTTPTransport("", dialer);
//   auto resp = transport->RoundTrip(ctx, std::move(req));
//   api::changeProxy(transport.get(), "http://proxy:3128");
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/platform/http/client.h"
#include "lib/platform/http/dial.h"

namespace convoy::api {

// Host text (or "*") to the address texts that stand for it.
using HostMap = std::map<std::string, std::vector<std::string>>;

// Settings of the operator transport, with the values it runs with by default.
struct TransportSettings {
  Duration dialTimeout = std::chrono::seconds(30);
  Duration keepAlive = std::chrono::seconds(30);
  int maxIdleConns = 128;
  int maxIdleConnsPerHost = 128;
  int maxConnsPerHost = 128;
  Duration idleConnTimeout = std::chrono::seconds(90);
  Duration tlsHandshakeTimeout = std::chrono::seconds(20);
  Duration expectContinueTimeout = std::chrono::seconds(1);
  // A stalled store must not hold a worker forever: the longest wait for the
  // next byte of a reply while a caller waits for it.
  Duration inactivityTimeout = std::chrono::minutes(5);
  std::string caFile;  // extra trust anchors; "" for the system's
};

// The interface of the custom dialers, in this order of operations.
class ConvoyCustomDialer : public http::Dialer {
 public:
  virtual Result<http::UniqueFd> CustomDialContext(const Context& ctx, std::string_view network,
                                                   std::string_view address) = 0;
  virtual void EditHost(const std::string& host, std::vector<std::string> addrs) = 0;
  // Never fails; the error is there for the interface's shape.
  virtual std::pair<std::vector<std::string>, Error> LookupIP(const Context& ctx, const std::string& host) = 0;

  Result<http::UniqueFd> DialContext(const Context& ctx, std::string_view network,
                                     std::string_view address) override {
    return CustomDialContext(ctx, network, address);
  }
};

// Shared by both dialers: the 1-second dialer and the map.
class CustomDialerBase : public ConvoyCustomDialer {
 public:
  explicit CustomDialerBase(std::optional<HostMap> hostMap);
  Result<http::UniqueFd> CustomDialContext(const Context& ctx, std::string_view network,
                                           std::string_view address) override;

  // Every connection, mapped or not, is dialled with this dialer.
  http::NetDialer Dialer{std::chrono::seconds(1), Duration{0}};

 protected:
  mutable std::shared_mutex mu_;
  std::optional<HostMap> hostMap_;
};

// Maps a host to its own list; unmapped hosts resolve in the ordinary way.
class CustomDialer final : public CustomDialerBase {
 public:
  using CustomDialerBase::CustomDialerBase;
  void EditHost(const std::string& host, std::vector<std::string> addrs) override;
  std::pair<std::vector<std::string>, Error> LookupIP(const Context& ctx, const std::string& host) override;
};

// Sends every host to the "*" list, except hosts named in the map, which
// resolve in the ordinary way.
class CustomDialerV2 final : public CustomDialerBase {
 public:
  using CustomDialerBase::CustomDialerBase;
  void EditHost(const std::string&, std::vector<std::string>) override {}
  std::pair<std::vector<std::string>, Error> LookupIP(const Context& ctx, const std::string& host) override;
};

std::shared_ptr<CustomDialer> NewCustomHostResolver(std::optional<HostMap> hostMap);
std::shared_ptr<CustomDialerV2> NewCustomHostResolverV2(std::optional<HostMap> hostMap);

// The endpoint's host and "<bucket>.<host>" mapped to the addresses; no map
// (and no error) when the endpoint yields no host; the parse error otherwise.
Result<std::optional<HostMap>> RegisterHostMap(const std::string& endpoint, const std::string& bucket,
                                               const std::vector<std::string>& addrs);
// Every host ("*") mapped to the addresses.
HostMap RegisterHostMapForUrlPrivateLink(const std::string& endpoint, const std::string& bucket,
                                         const std::vector<std::string>& addrs);

// One operator's transport.
class HTTPTransport {
 public:
  HTTPTransport(std::string proxy, std::shared_ptr<http::Dialer> dialer, const TransportSettings& s);

  Result<std::unique_ptr<http::Response>> RoundTrip(const Context& ctx, http::Request req) {
    return client_->Do(ctx, std::move(req));
  }
  http::Client& Client() { return *client_; }
  std::string Proxy() const { return client_->Proxy(); }
  void CloseIdleConnections() { client_->CloseIdleConnections(); }

 private:
  std::unique_ptr<http::Client> client_;
};

// The settings every operator transport is made with unless its maker names
// others: the designed values by default. A process may change them once at
// start-up, before it makes operators (tests and tools shrink the limits).
TransportSettings& DefaultOperatorTransportSettings();

// The transport of the operators; null when a non-empty proxy text does not
// parse (logged at Warn). The dialer, when given, opens every connection.
std::shared_ptr<HTTPTransport> NewHTTPTransport(const std::optional<std::string>& proxy,
                                                std::shared_ptr<http::Dialer> dialer = nullptr,
                                                const TransportSettings& settings = DefaultOperatorTransportSettings());

// Swaps the proxy of later requests and drops idle connections. Nothing
// happens for a null transport or an empty text; an unparsable text is
// logged at Error and the old proxy kept.
void changeProxy(HTTPTransport* transport, const std::string& proxy);

// Where the transport's lines go: by default the logging facade. Tests
// capture them here; returns the previous hook.
using TransportLogHook = std::function<void(std::string_view level, const std::string& line)>;
TransportLogHook SetTransportLogHook(TransportLogHook hook);

// The host part of a URL as the operators read it, with the parse errors of a
// strict URL reader ("parse \"x\": missing protocol scheme").
struct ParsedURL {
  std::string scheme;
  std::string host;  // with its port
  std::string path;  // unescaped
  std::string opaque;
};
Result<ParsedURL> ParseURL(const std::string& raw);

}  // namespace convoy::api
