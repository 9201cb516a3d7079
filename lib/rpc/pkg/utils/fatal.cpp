#include "lib/rpc/pkg/utils/fatal.h"

#include <cstdio>
#include <cstdlib>

#include "lib/platform/error.h"

namespace brisk::utils {

void StopProcess(std::string_view message) {
  std::string stack = convoy::CaptureStack(2);
  std::fprintf(stderr, "panic: %.*s\n\n%s\n", static_cast<int>(message.size()), message.data(), stack.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace brisk::utils
