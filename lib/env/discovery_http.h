// An HTTP client whose URLs name services instead of hosts: each new
// connection resolves the name through discovery, picks an instance by weight
// and tries up to four picks. IP addresses with a port pass through.
//
//   auto client = env::httpclient::NewHttpClient();
//   auto resp = client.Get(ctx, "http://nox.store.front/status", {env::httpclient::WithCluster("c1")});
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/env/discovery.h"
#include "lib/platform/http/client.h"

namespace env::httpclient {

struct callOptions {
  std::string cluster;
};
using CallOption = std::function<void(callOptions&)>;
CallOption WithCluster(std::string cluster);

using LookupFunc = std::function<convoy::Result<discovery::Endpoints>(
    const convoy::Context&, std::string_view, const std::vector<discovery::LookupOptions>&)>;
using DialFunc = std::function<convoy::Result<convoy::http::UniqueFd>(const convoy::Context&, std::string_view network,
                                                                       std::string_view address)>;

struct TransportSettings {
  int maxIdleConns = 1000;
  int maxIdleConnsPerHost = 100;
  convoy::Duration idleConnTimeout = std::chrono::seconds(10);
  bool keepAlives = true;
  convoy::Duration dialTimeout = std::chrono::seconds(3);
  int dialAttempts = 4;
  LookupFunc lookup;  // discovery::LookupName when empty
  DialFunc dial;      // a plain TCP dial within dialTimeout when empty
};
using TransportOption = std::function<void(TransportSettings&)>;
TransportOption WithKeepAlives(bool on);

// Whether "host:port" names an IP address (a bare address without a port does not).
bool isIPAddr(std::string_view hostport);

// The dial operation of the transport.
class DiscoveryDialer final : public convoy::http::Dialer {
 public:
  explicit DiscoveryDialer(TransportSettings settings) : s_(std::move(settings)) {}
  convoy::Result<convoy::http::UniqueFd> DialContext(const convoy::Context& ctx, std::string_view network,
                                                     std::string_view address) override;

 private:
  TransportSettings s_;
};

std::shared_ptr<convoy::http::Client> NewTransport(const std::vector<TransportOption>& opts = {},
                                                   TransportSettings base = {});

// Applies the call options: a cluster moves a service-name host to a pool of
// its own ("name$cluster"). Returns the context to send the request with.
convoy::Result<convoy::Context> InjectCallOptionsIntoReq(const convoy::Context& ctx, convoy::http::Request& req,
                                                         const std::vector<CallOption>& opts);

using Values = std::map<std::string, std::vector<std::string>>;

class HttpClient {
 public:
  explicit HttpClient(std::shared_ptr<convoy::http::Client> client) : client_(std::move(client)) {}

  using Response = std::unique_ptr<convoy::http::Response>;
  convoy::Result<Response> Do(const convoy::Context& ctx, convoy::http::Request req,
                              const std::vector<CallOption>& opts = {});
  convoy::Result<Response> Get(const convoy::Context& ctx, std::string url, const std::vector<CallOption>& opts = {});
  convoy::Result<Response> Head(const convoy::Context& ctx, std::string url, const std::vector<CallOption>& opts = {});
  convoy::Result<Response> Post(const convoy::Context& ctx, std::string url, std::string contentType,
                                std::unique_ptr<convoy::http::Reader> body, const std::vector<CallOption>& opts = {});
  convoy::Result<Response> PostForm(const convoy::Context& ctx, std::string url, const Values& form,
                                    const std::vector<CallOption>& opts = {});
  void CloseIdleConnections() { client_->CloseIdleConnections(); }
  convoy::http::Client& client() { return *client_; }

 private:
  std::shared_ptr<convoy::http::Client> client_;
};

HttpClient NewHttpClient(const std::vector<TransportOption>& opts = {}, TransportSettings base = {});

// "Basekit-consul/1.0 (Pid <pid>)", what Post and PostForm send as User-Agent.
const std::string& UserAgent();

}  // namespace env::httpclient
