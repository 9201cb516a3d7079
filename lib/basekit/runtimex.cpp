#include "lib/basekit/runtimex.h"

#include <sched.h>

#include <thread>

namespace basekit {

namespace {

int readProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace

int ProcessorCount() {
  static const int count = readProcessorCount();
  return count;
}

int Pid() {
  int cpu = sched_getcpu();
  if (cpu < 0) return 0;
  // Processor numbers can exceed the count when the affinity mask is sparse.
  return cpu % ProcessorCount();
}

}  // namespace basekit
