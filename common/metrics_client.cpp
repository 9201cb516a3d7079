#include "common/metrics_client.h"

#include <mutex>

namespace convoy::common {

namespace {

std::mutex& clientMutex() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<MetricsClientV2>& clientSlot() {
  static std::shared_ptr<MetricsClientV2> client;
  return client;
}

}  // namespace

std::shared_ptr<MetricsClientV2> GetMetricsClientV2() {
  std::lock_guard lock(clientMutex());
  return clientSlot();
}

void SetMetricsClientV2(std::shared_ptr<MetricsClientV2> client) {
  std::lock_guard lock(clientMutex());
  clientSlot() = std::move(client);
}

}  // namespace convoy::common
