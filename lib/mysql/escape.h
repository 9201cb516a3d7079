// Escaping of caller-supplied SQL identifiers (column and table names):
// plain names pass unchanged, anything else goes into backquotes with its
// backquotes doubled. The first quoted name of a process sends one usage
// report to the usage collector, when one is configured.
//
//   std::string col = mysql::EscapeSQLName(userColumn);   // "job_id" or "`we``ird`"
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "lib/env/lookup_env.h"
#include "lib/platform/clock.h"
#include "lib/platform/context.h"

namespace convoy::mysql {

std::string EscapeSQLName(std::string_view name);
std::string escapeBackticks(std::string_view name);

struct ReporterSettings {
  // Scheme and host of the usage collector; empty: nothing is ever sent.
  std::string collectorBaseURL;
  env::Lookup vars = env::ProcessLookup();  // CORRAL_MONIKER, CORRAL_MONIKER_OWNER, CORRAL_ZONE
  Duration attemptTimeout = std::chrono::seconds(5);
};

class Reporter {
 public:
  explicit Reporter(std::string module, ReporterSettings settings = {});
  // Ends a report in flight.
  ~Reporter();

  // Starts the one report of this reporter, when it is due.
  void Report();
  bool isNeedReport();
  // The report body (JSON).
  std::string body() const;
  // Waits for the report task, if one was started.
  void Wait();

  const std::string Module;

 private:
  void doReport(std::stop_token st);

  ReporterSettings s_;
  std::string moniker_, owner_, zone_;
  std::atomic<int32_t> state_{0};
  std::mutex taskMu_;
  std::jthread task_;
};

std::shared_ptr<Reporter> NewReporter(std::string module, ReporterSettings settings = {});
// The process-wide reporter of the escaping ("sql"); replaceable at start-up.
Reporter& DefaultReporter();
void SetDefaultReporter(std::shared_ptr<Reporter> r);

}  // namespace convoy::mysql
