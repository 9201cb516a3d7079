// The Brisk server: one service descriptor and its handler object served
// through a middleware chain around the invoke endpoint, registered with a
// registry one second after start, stopped once (shutdown hooks,
// deregistration, graceful transport stop) on an exit signal or a transport
// failure.
//
//   auto svr = server::NewServer({server::WithServiceAddr(utils::NewNetAddr("tcp", ":9932"))});
//   svr->RegisterService(svcInfo, std::any(impl));
//   convoy::Error err = svr->Run();   // the listen error at once, else blocks until stopped
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>

#include "lib/platform/error.h"
#include "lib/rpc/pkg/serviceinfo/service_info.h"
#include "lib/rpc/pkg/utils/netaddr.h"
#include "lib/rpc/server/options.h"

namespace brisk::server {

class Server {
 public:
  virtual ~Server() = default;
  virtual std::shared_ptr<const serviceinfo::ServiceInfo> GetServiceInfo() = 0;
  // A second registration on one server throws std::logic_error.
  virtual convoy::Error RegisterService(std::shared_ptr<const serviceinfo::ServiceInfo> svcInfo,
                                        std::any handler) = 0;
  virtual convoy::Error Run() = 0;
  virtual convoy::Error Stop() = 0;
  // The listening address while running (the port a ":0" address got).
  virtual std::optional<utils::NetAddr> Address() = 0;
  // The endpoint chain around the invoke endpoint, and the options record.
  virtual endpoint::Endpoint Endpoints() = 0;
  virtual const Options& Option() const = 0;
};

std::shared_ptr<Server> NewServer(const std::vector<server::Option>& opts);

// Adds a function that every server's Stop runs; hooks are never removed.
void RegisterShutdownHook(std::function<void()> hook);

}  // namespace brisk::server
