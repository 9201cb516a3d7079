#include "common/web_controller.h"

#include <mutex>
#include <utility>

namespace convoy::common {

namespace {

std::mutex& endpointMutex() {
  static std::mutex mu;
  return mu;
}

std::string& endpoint() {
  static std::string value;
  return value;
}

}  // namespace

void SetWebControllerEndpoint(std::string hostPort) {
  std::lock_guard lock(endpointMutex());
  endpoint() = std::move(hostPort);
}

std::string WebControllerEndpoint() {
  std::lock_guard lock(endpointMutex());
  return endpoint();
}

}  // namespace convoy::common
