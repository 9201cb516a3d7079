// The data-plane worker: fetches sub-tasks from the server, copies and
// verifies objects, reports results.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bee/engine.h"
#include "executor/executor.h"
#include "executor/quota_client.h"
#include "lib/env/process/start.h"
#include "lib/logging/hooked/logger_hooked.h"
#include "lib/logging/log.h"
#include "lib/platform/signals.h"
#include "lib/storagecore/startup.h"

#ifndef CONVOY_SOURCE_REVISION
#define CONVOY_SOURCE_REVISION "unknown"
#endif
#ifndef CONVOY_BUILD_TIME
#define CONVOY_BUILD_TIME "unknown"
#endif

int main(int argc, char** argv) {
  // Stop signals go to the hub's thread from the start; until the run
  // subscribes, one still ends the process by its default action.
  if (convoy::Error err = convoy::StartSignalHub()) {
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    return 2;
  }
  // The process-start logger is the hooked back end, built before anything logs.
  logging::hooked::RegisterBackends();
  logging::GlobalLogger();
  storagecore::Init();
  env::process::Start();
  // Every sub-task's migrator is the transfer engine.
  convoy::bee::InstallTransferEngine();
  // A run started with a quota key draws on the quota service.
  convoy::executor::InstallQuotaClient();

  CLI::App app{"Convoy Executor", "executor"};
  app.set_version_flag("--version", std::string(CONVOY_SOURCE_REVISION) + "-" + CONVOY_BUILD_TIME);
  app.require_subcommand(0, 1);
  convoy::executor::StartFlags f;
  auto* start = app.add_subcommand("start", "start");
  start->add_option("--server", f.Server, "convoy server host:port")->required();
  start->add_option("--worker_id", f.WorkerID, "convoy server task id")->required();
  start->add_option("--md5", f.Md5, "data md5");
  start->add_option("--crc64", f.Crc64, "data crc64");
  start->add_option("--burst", f.Burst, "burst migrating objects");
  start->add_option("--quotaKey", f.QuotaKey, "convoy quota key");
  start->add_option("--bandwidth", f.Bandwidth, "migrate bandwidth per second");
  start->add_option("--mps", f.Mps, "migrate files per second");
  start->add_option("--tool", f.Tool, "tool mode");
  start->add_option("--log", f.Log, "log path");
  start->add_option("--logLevel", f.LogLevel, "log level")->capture_default_str();
  try {
    app.parse(argc, argv);
  } catch (const CLI::RequiredError& e) {
    // The command's help, and a status the launcher sees as a failed start.
    std::fputs(start->help().c_str(), stdout);
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  } catch (const CLI::ParseError& e) {
    return app.exit(e);  // help and version: 0
  }
  if (!start->parsed()) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  }
  int status = convoy::executor::StartAction(f);
  // The log and the metrics are flushed by now. A run that ended because the
  // server stopped answering may leave abandoned calls on the RPC library's
  // process-wide pools: end without tearing them down underneath those.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
