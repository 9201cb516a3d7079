// The data-plane worker: fetches sub-tasks from the server, copies and
// verifies objects, reports results.
#include <CLI/CLI.hpp>

#include "lib/env/process/start.h"
#include "lib/logging/hooked/logger_hooked.h"
#include "lib/logging/log.h"
#include "lib/storagecore/startup.h"

#include <cstdint>
#include <string>

int main(int argc, char** argv) {
  // The process-start logger is the hooked back end, built before anything logs.
  logging::hooked::RegisterBackends();
  logging::GlobalLogger();
  storagecore::Init();
  env::process::Start();
  CLI::App app{"Convoy executor: copies the objects of the sub-tasks a server hands out", "executor"};
  app.require_subcommand(0, 1);
  std::string server, workerId, quotaKey, log, logLevel = "Info";
  bool md5 = false, crc64 = false, tool = false;
  int64_t burst = 0, bandwidth = 0, mps = 0;
  auto* start = app.add_subcommand("start", "start the executor");
  start->add_option("--server", server, "server address (host:port of the monitor service)");
  start->add_option("--worker_id", workerId, "worker identifier");
  start->add_option("--md5", md5, "verify MD5");
  start->add_option("--crc64", crc64, "verify CRC-64");
  start->add_option("--burst", burst, "burst tokens");
  start->add_option("--quotaKey", quotaKey, "bandwidth quota key");
  start->add_option("--bandwidth", bandwidth, "bandwidth in bytes per second");
  start->add_option("--mps", mps, "objects per second");
  start->add_option("--tool", tool, "run as the import tool's executor");
  start->add_option("--log", log, "log file");
  start->add_option("--logLevel", logLevel, "log level");
  CLI11_PARSE(app, argc, argv);
  if (app.get_subcommands().empty()) {
    std::fputs(app.help().c_str(), stdout);
  }
  return 0;
}
