// A test-only program: runs the storage core's start-up and serves the
// process-wide handler table on 127.0.0.1, publishing nothing else. Prints
// "READY <port> <nanos>" once it accepts connections, where <nanos> is the
// monotonic clock read just before the start-up; stops on SIGTERM or SIGINT.
#include <httplib.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <thread>

#include "lib/platform/httpserver/handler_table.h"
#include "lib/storagecore/startup.h"
#include "lib/storagecore/timex/instant.h"

namespace {
httplib::Server* server = nullptr;
void stop(int) {
  if (server != nullptr) server->stop();
}
}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Serves the storage core's inspection paths for tests", "storagecore_debug_server"};
  int port = 0;
  app.add_option("--port", port, "port on 127.0.0.1 (0 picks one)");
  CLI11_PARSE(app, argc, argv);

  const int64_t started = storagecore::timex::NanoTime();
  storagecore::Init();
  httplib::Server srv;
  convoy::httpserver::DefaultHandlers().MountOn(srv);
  server = &srv;
  signal(SIGTERM, stop);
  signal(SIGINT, stop);
  if (port == 0) {
    port = srv.bind_to_any_port("127.0.0.1");
  } else if (!srv.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::thread ready([&] {
    while (!srv.is_running()) std::this_thread::yield();
    std::printf("READY %d %lld\n", port, static_cast<long long>(started));
    std::fflush(stdout);
  });
  srv.listen_after_bind();
  ready.join();
  return 0;
}
