#include "lib/storagecore/startup.h"

#include "lib/storagecore/log/logger.h"
#include "lib/storagecore/meter/export.h"
#include "lib/storagecore/metric/metric.h"
#include "lib/storagecore/stats/clock.h"
#include "lib/storagecore/trace/tracer.h"
#include "lib/storagecore/v3wrapper/startup.h"

namespace storagecore {

void Init() {
  log::Init();
  v3wrapper::Init();
  metric::Init();
  stats::Init();
  trace::Init();
  meter::Init();
}

}  // namespace storagecore
