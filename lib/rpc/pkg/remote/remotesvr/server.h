// The remote server: makes the transport server, gets the listener (a ready
// one from the options or a new one on the configured address), serves in a
// task of its own, reports the end of serving through a one-value queue and
// stops the transport server on request.
//
//   auto s = *NewServer(opt, invoke, pipeline);
//   convoy::Chan<convoy::Error> done = s->Start();
//   if (auto e = done.TryRecv(); e && *e) ...;   // a listen failure waits there
//   s->Address();  ...  s->Stop();
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "lib/platform/chan.h"
#include "lib/rpc/pkg/remote/option.h"
#include "lib/rpc/pkg/utils/netaddr.h"

namespace brisk::remote::remotesvr {

class Server {
 public:
  virtual ~Server() = default;
  virtual std::optional<utils::NetAddr> Address() = 0;
  // Holds exactly one value once serving ends: the listen error, the serving
  // loop's error, or an empty error.
  virtual convoy::Chan<convoy::Error> Start() = 0;
  virtual convoy::Error Stop() = 0;
};

convoy::Result<std::shared_ptr<Server>> NewServer(const ServerOption& opt, InvokeHandleFunc invoke,
                                                  std::shared_ptr<ServerTransHandler> handler);

}  // namespace brisk::remote::remotesvr
