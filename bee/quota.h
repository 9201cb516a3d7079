// What the transfer engine needs of the executor's quota client: bandwidth
// tokens on a quota key. The client decides how a method maps to a quota type
// and never fails: it grants tokens or says how long to wait.
//
//   QuotaGrant g = qc.Acquire(ctx, "convoy/rate/cluster/write", "read", n);
//   if (!g.granted) sleep(g.wait);
#pragma once

#include <cstdint>
#include <string>

#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"

namespace convoy::bee {

struct QuotaGrant {
  bool granted = false;
  int64_t tokens = 0;   // granted now, possibly fewer than asked
  Duration wait{};      // when nothing was granted: before asking again
};

class QuotaAcquirer {
 public:
  virtual ~QuotaAcquirer() = default;
  virtual QuotaGrant Acquire(const Context& ctx, const std::string& key, const std::string& method,
                             int64_t count) = 0;
  virtual Error Close() { return {}; }
};

// The quota keys the engine draws on.
std::string TaskRateKey(const std::string& limiterKey);     // "convoy/rate/task_<key>/write"
std::string AccountRateKey(const std::string& accountId);   // "convoy/rate/account<id>/write"
inline constexpr const char* kClusterRateKey = "convoy/rate/cluster/write";
inline constexpr const char* kQuotaMethod = "read";

}  // namespace convoy::bee
