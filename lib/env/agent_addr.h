// Where the local discovery agent listens, and the dialer that sends every
// connection of the lookup client there (whatever host the request names).
//
//   std::string addr = env::discovery::GetAddr(env::discovery::AgentSettings{});
//   auto dialer = std::make_shared<env::discovery::AgentDialer>(addr, settings);
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "lib/env/lookup_env.h"
#include "lib/platform/http/dial.h"

namespace env::discovery {

struct AgentSettings {
  Lookup vars = ProcessLookup();
  std::string defaultSocket = "/opt/tmp/sock/consul.sock";
  std::string defaultPort = "2280";
  convoy::Duration probeTimeout = std::chrono::milliseconds(50);
  convoy::Duration dialTimeout = std::chrono::seconds(3);
};

// A Unix socket path (starting with "/") or host:port.
std::string GetAddr(const AgentSettings& settings);

// Opens a connected Unix stream socket within the time limit.
convoy::Result<convoy::http::UniqueFd> DialUnix(const convoy::Context& ctx, const std::string& path,
                                                 convoy::Duration timeout);

// Dials the agent: a socket address that fails to connect is looked up again
// once (the agent may have moved to TCP); a TCP address is used as it is.
class AgentDialer final : public convoy::http::Dialer {
 public:
  AgentDialer(std::string addr, AgentSettings settings);
  convoy::Result<convoy::http::UniqueFd> DialContext(const convoy::Context& ctx, std::string_view network,
                                                     std::string_view address) override;
  std::string Addr() const;

 private:
  convoy::Result<convoy::http::UniqueFd> dial(const convoy::Context& ctx, const std::string& addr);

  AgentSettings settings_;
  mutable std::mutex mu_;
  std::string addr_;
};

}  // namespace env::discovery
