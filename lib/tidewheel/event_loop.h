// The event loop: serves one listener at a time, hands every accepted
// connection to the request callback, and shuts down gracefully: accepting
// stops at once, then connections are closed as they become idle, until none
// is left or the caller's context ends.
//
//   auto loop = tidewheel::NewEventLoop(onRequest, tidewheel::WithReadTimeout(5s));
//   std::thread serving([&] { loop->Serve(std::move(listener)); });
//   ...
//   auto [ctx, cancel] = convoy::WithTimeout(convoy::Background(), 10s);
//   loop->Shutdown(ctx);
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "lib/tidewheel/listener.h"
#include "lib/tidewheel/options.h"

namespace tidewheel {

struct Option {
  std::function<void(Options&)> f;
};
Option WithOnPrepare(OnPrepare cb);
Option WithReadTimeout(convoy::Duration d);
Option WithIdleTimeout(convoy::Duration d);
// How often graceful shutdown revisits busy connections (1 s).
Option WithShutdownTick(convoy::Duration d);

class EventLoop {
 public:
  virtual ~EventLoop() = default;
  // Serves the listener until Shutdown (no error) or until the listener fails.
  virtual convoy::Error Serve(std::unique_ptr<ListenSocket> ln) = 0;
  virtual convoy::Error Shutdown(const convoy::Context& ctx) = 0;
};

std::unique_ptr<EventLoop> NewEventLoop(OnRequest onRequest, std::initializer_list<Option> opts = {});
std::unique_ptr<EventLoop> NewEventLoop(OnRequest onRequest, const std::vector<Option>& opts);

}  // namespace tidewheel
