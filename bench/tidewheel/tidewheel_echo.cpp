// Tidewheel's side of the echo comparison: an event loop whose request
// callback writes back whatever arrived. Listens on 127.0.0.1 at the port
// given (0: any free one), prints "port N" on its first line and serves until
// its standard input closes. `--pollers N` sets the number of pollers
// (default: the manager's, one per twenty processors plus one).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "lib/tidewheel/connection.h"
#include "lib/tidewheel/event_loop.h"
#include "lib/tidewheel/poll_manager.h"

namespace {

convoy::Error echo(const convoy::Context&, tidewheel::Connection& c) {
  auto in = c.Next(c.Len());
  if (!in) return in.error();
  c.WriteBinary(*in);
  (void)c.Release();
  return c.Flush();
}

}  // namespace

int main(int argc, char** argv) {
  std::string port = "0";
  int pollers = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--pollers" && i + 1 < argc) pollers = std::atoi(argv[++i]);
    else port = a;
  }
  if (pollers > 0) {
    if (auto e = tidewheel::PollManager().SetNumLoops(pollers)) {
      std::fprintf(stderr, "tidewheel_echo: %s\n", e.Text().c_str());
      return 1;
    }
  }
  auto ln = tidewheel::Listen("tcp", "127.0.0.1:" + port);
  if (!ln) {
    std::fprintf(stderr, "tidewheel_echo: %s\n", ln.error().Text().c_str());
    return 1;
  }
  const std::string addr = (*ln)->Addr().String();
  std::printf("port %s\n", addr.substr(addr.rfind(':') + 1).c_str());
  std::fflush(stdout);
  auto loop = tidewheel::NewEventLoop(echo);
  std::thread serving([&, l = std::move(*ln)]() mutable { (void)loop->Serve(std::move(l)); });
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  auto c = convoy::WithTimeout(convoy::Background(), std::chrono::seconds(5));
  (void)loop->Shutdown(c.ctx);
  serving.join();
  return 0;
}
