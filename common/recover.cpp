#include "common/recover.h"

#include <exception>

#include "common/foundation_log.h"
#include "common/metrics_client.h"
#include "lib/platform/error.h"
#include "lib/platform/worker.h"

namespace convoy::common {

CaughtFault DescribeCurrentException() {
  try {
    throw;
  } catch (const Fault& f) {
    return {f.what(), f.Stack()};
  } catch (const std::exception& e) {
    return {e.what(), CaptureStack()};
  } catch (...) {
    return {"unknown exception", CaptureStack()};
  }
}

void Recover(const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    CaughtFault fault = DescribeCurrentException();
    foundationLog(FoundationLogLevel::Error, "detector panic happens: %v, stack: %s", fault.what, fault.stack);
    if (auto metrics = GetMetricsClientV2()) (void)metrics->EmitCounter("panic.err", 1, {});
  }
}

}  // namespace convoy::common
