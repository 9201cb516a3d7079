#include "lib/env/process/start.h"

#include <cstdlib>
#include <mutex>

#include "lib/env/emitter.h"
#include "lib/env/etcd/etcd_client.h"
#include "lib/env/modtally.h"
#include "lib/env/trustline/jwt_helper.h"
#include "lib/logging/log.h"
#include "lib/logging/logs/default_logger.h"
#include "lib/platform/clock.h"

namespace env::process {
namespace {

// The workers run until the process ends; they are stopped before the
// process-wide objects they use (clock, loggers, metrics) are destroyed.
void stopAll() {
  etcd::StopDefaultAgentWatcher();
  trustline::StopDaemonRoutine();
  modtally::Stop();
}

}  // namespace

void Start() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Made before the exit handler is registered, so destroyed after it runs.
    (void)convoy::RealClock();
    (void)logging::GlobalLogger();
    (void)logs::DefaultLogger();
    (void)metrics::Default();
    std::atexit(stopAll);
    trustline::StartDaemonRoutine();
    modtally::Startup();
    etcd::StartDefaultAgentWatcher();
  });
}

}  // namespace env::process
