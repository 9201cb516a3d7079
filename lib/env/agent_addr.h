// Where the local discovery agent listens, and the HTTP transport that sends
// every request of the lookup client there (whatever host the request names).
//
//   std::string addr = env::discovery::GetAddr(env::discovery::AgentSettings{});
//   env::discovery::AgentTransport agent(addr, settings);
//   auto reply = agent.Get(ctx, "/v1/lookup/name?name=a.b.c", {}, std::chrono::seconds(3));
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/env/lookup_env.h"
#include "lib/platform/http/dial.h"
#include "lib/platform/http/header.h"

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

// A reply of the agent.
struct AgentResponse {
  int status = 0;
  convoy::http::Header header;
  std::string body;
};

// The HTTP transport to the agent: every request goes to the agent address,
// whatever host its URL names; connections are kept for reuse. A socket
// address that fails to connect is looked up again once (the agent may have
// moved to TCP) and the new address is kept; a TCP address is used as it is.
class AgentTransport {
 public:
  AgentTransport(std::string addr, AgentSettings settings);
  ~AgentTransport();
  AgentTransport(const AgentTransport&) = delete;
  AgentTransport& operator=(const AgentTransport&) = delete;

  // GET of `target` (path and query) with extra header fields, within the
  // context and `timeout` (the whole exchange).
  convoy::Result<AgentResponse> Get(const convoy::Context& ctx, const std::string& target,
                                    const convoy::http::Header& header, convoy::Duration timeout);
  std::string Addr() const;
  // Drops the kept connections.
  void CloseIdleConnections();

 private:
  struct Handle;
  convoy::Result<AgentResponse> once(Handle& h, const convoy::Context& ctx, const std::string& addr,
                                     const std::string& target, const convoy::http::Header& header,
                                     convoy::Duration timeout, bool* connectFailed);
  std::unique_ptr<Handle> take();
  void give(std::unique_ptr<Handle> h);

  AgentSettings settings_;
  mutable std::mutex mu_;
  std::string addr_;
  std::vector<std::unique_ptr<Handle>> idle_;
};

}  // namespace env::discovery
