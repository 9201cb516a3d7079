// A loopback echo server on a Tidewheel event loop, for the tests.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/tidewheel/event_loop.h"
#include "lib/tidewheel/connection.h"

namespace tidewheel::testing {

inline convoy::Error echoOnce(const convoy::Context&, Connection& c) {
  int n = c.Len();
  auto in = c.Next(n);
  if (!in) return in.error();
  c.WriteBinary(*in);
  c.Release();
  return c.Flush();
}

class EchoServer {
 public:
  explicit EchoServer(OnRequest handler = echoOnce, std::initializer_list<Option> opts = {}) {
    auto ln = Listen("tcp", "127.0.0.1:0");
    if (!ln) throw std::runtime_error(ln.error().Text());
    addr = (*ln)->Addr().String();
    std::vector<Option> all(opts);
    all.push_back(WithShutdownTick(std::chrono::milliseconds(20)));
    loop = NewEventLoop(std::move(handler), all);
    serving = std::thread([this, l = std::move(*ln)]() mutable { served = loop->Serve(std::move(l)); });
  }
  ~EchoServer() {
    auto c = convoy::WithTimeout(convoy::Background(), std::chrono::seconds(5));
    (void)loop->Shutdown(c.ctx);
    serving.join();
  }

  std::string addr;
  std::unique_ptr<EventLoop> loop;
  std::thread serving;
  convoy::Error served;
};

}  // namespace tidewheel::testing
