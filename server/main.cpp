// The control-plane server: tool edition (nox-import) or service edition
// (convoy-server), chosen at build time.
#include <CLI/CLI.hpp>

#include "lib/env/process/start.h"
#include "lib/logging/hooked/logger_hooked.h"
#include "lib/logging/log.h"
#include "lib/mysql/orvt_package.h"
#include "lib/storagecore/startup.h"

#include <string>

#ifndef CONVOY_TOOL_MODE
#error "CONVOY_TOOL_MODE must be defined by the build"
#endif

int main(int argc, char** argv) {
  // The process-start logger is the hooked back end, built before anything logs.
  logging::hooked::RegisterBackends();
  logging::GlobalLogger();
  storagecore::Init();
  env::process::Start();
  // The "orvtmysql" driver is registered in every process (the stores open "mysql").
  convoy::mysql::orvtmysql::Init();
#if CONVOY_TOOL_MODE
  CLI::App app{"Nox Import Tool: migrates objects into the Nox object store", "nox-import"};
#else
  CLI::App app{"Convoy server: the data-migration service's control plane", "convoy-server"};
#endif
  app.require_subcommand(0, 1);
  std::string conf;
  auto* start = app.add_subcommand(CONVOY_TOOL_MODE ? "_run" : "start", "run the server");
  start->add_option("--conf", conf, "configuration file (YAML)");
  CLI11_PARSE(app, argc, argv);
  if (app.get_subcommands().empty()) {
    std::fputs(app.help().c_str(), stdout);
  }
  return 0;
}
