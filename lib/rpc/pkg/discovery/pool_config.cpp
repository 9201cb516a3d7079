#include "lib/rpc/pkg/discovery/pool_config.h"

#include <chrono>

namespace brisk::discovery {

namespace {
constexpr convoy::Duration kDefaultMaxIdleTimeout = std::chrono::seconds(30);
constexpr convoy::Duration kMinMaxIdleTimeout = std::chrono::seconds(2);
constexpr int kMaxMinIdlePerAddress = 5;
}  // namespace

IdleConfig CheckPoolConfig(IdleConfig c) {
  if (c.MaxIdleTimeout == convoy::Duration::zero()) {
    c.MaxIdleTimeout = kDefaultMaxIdleTimeout;
  } else if (c.MaxIdleTimeout < kMinMaxIdleTimeout) {
    c.MaxIdleTimeout = kMinMaxIdleTimeout;
  }
  if (c.MinIdlePerAddress < 0) c.MinIdlePerAddress = 0;
  if (c.MinIdlePerAddress > kMaxMinIdlePerAddress) c.MinIdlePerAddress = kMaxMinIdlePerAddress;
  if (c.MaxIdlePerAddress <= 0) c.MaxIdlePerAddress = 1;
  if (c.MaxIdlePerAddress < c.MinIdlePerAddress) c.MaxIdlePerAddress = c.MinIdlePerAddress;
  if (c.MaxIdleGlobal <= 0) c.MaxIdleGlobal = 1;
  if (c.MaxIdleGlobal < c.MaxIdlePerAddress) c.MaxIdleGlobal = c.MaxIdlePerAddress;
  return c;
}

}  // namespace brisk::discovery
