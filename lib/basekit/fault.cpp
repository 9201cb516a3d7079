#include "lib/basekit/fault.h"

#include <cstdio>
#include <cstdlib>

namespace basekit {

void Fault(std::string_view message) {
  std::fprintf(stderr, "panic: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace basekit
