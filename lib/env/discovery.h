// Service discovery through the local agent: a service name becomes the list
// of its instances. Each distinct lookup is kept 15 s, an older one is
// revalidated with the agent's result hash, and the last good list is served
// while the agent fails.
//
//   auto eps = env::discovery::LookupName(ctx, "nox.store.front", {env::discovery::WithCluster("default")});
//   if (eps) dial(eps->GetOne().Addr);
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/env/agent_addr.h"
#include "lib/env/endpoint.h"
#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"

namespace env::discovery {

// "no endpoint": the agent knows no instance (callers get an empty list).
extern const convoy::Error ErrNoEndpoint;
// "consul not modified": the agent's list has not changed since the hash sent.
extern const convoy::Error ErrNotModified;
// The refused-connection hint.
extern const convoy::Error ErrConnectionRefused;

struct lookupopts {
  std::string idc;
  std::string cluster;
  int limit = 0;
  std::string consulHash;
  std::string addrfam;
  std::string unique;
};
using LookupOptions = std::function<void(lookupopts&)>;

LookupOptions WithLimit(int n);
LookupOptions WithIDC(std::string idc);
LookupOptions WithCluster(std::string cluster);
LookupOptions WithAddrFamily(std::string family);  // "v4", "v6", "dual-stack"
LookupOptions WithUnique(std::string family);

struct ConsulSettings {
  convoy::Clock* clock = nullptr;  // RealClock() when null
  convoy::Duration cacheTTL = std::chrono::seconds(15);
  convoy::Duration requestTimeout = std::chrono::seconds(3);
  AgentSettings agent;  // for the socket transport's second look-up
};

class Consul {
 public:
  struct cachedEndpoints {
    convoy::TimePoint UpdatedAt;
    Endpoints endpoints;
    std::string ConsulHash;
  };

  Consul(std::shared_ptr<AgentTransport> transport, ConsulSettings settings = {});

  convoy::Result<Endpoints> Lookup(const convoy::Context& ctx, std::string_view name,
                                   const std::vector<LookupOptions>& opts = {});

 private:
  struct Reply {
    std::vector<ConsulEndpoint> endpoints;
    std::string hash;
  };
  convoy::Result<Reply> ask(const convoy::Context& ctx, std::string_view name, const lookupopts& o);

  std::shared_ptr<AgentTransport> transport_;
  ConsulSettings settings_;
  convoy::Clock& clock_;
  std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<const cachedEndpoints>> cache_;
};

// The agent transport: every connection goes to `addr`.
std::shared_ptr<AgentTransport> NewTransport(const std::string& addr, const ConsulSettings& settings = {});
// A lookup client for the agent at `addr` (3 s per request).
std::unique_ptr<Consul> NewConsul(const std::string& addr, ConsulSettings settings = {});
std::unique_ptr<Consul> NewConsulWithHttpClient(std::shared_ptr<AgentTransport> transport,
                                                ConsulSettings settings = {});

// The process-wide client, made on first use for the address GetAddr finds.
// SetDefault replaces it (start-up wiring and tests).
Consul& Default();
void SetDefault(std::unique_ptr<Consul> client);

convoy::Result<Endpoints> Lookup(const convoy::Context& ctx, std::string_view name,
                                 const std::vector<LookupOptions>& opts = {});
// Lookup with the host's address families first (ORVT_HOST_IP, ORVT_HOST_IPV6).
convoy::Result<Endpoints> LookupName(const convoy::Context& ctx, std::string_view name,
                                     const std::vector<LookupOptions>& opts = {}, const env::Lookup& vars = ProcessLookup());

// The options LookupName puts first for these variables.
std::vector<LookupOptions> hostFamilyOptions(const env::Lookup& vars);
// Query text with keys in ascending order, form-encoded.
std::string encodeQuery(const std::map<std::string, std::string>& values);
// The agent's reply body as endpoints; a decoding error for anything else.
convoy::Result<std::vector<ConsulEndpoint>> decodeReply(std::string_view body);

}  // namespace env::discovery
