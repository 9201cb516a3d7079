// The executor's quota client: turns "n bytes on this key" into a call on the
// limiter library, deriving the quota type from a method name. One client
// serves every object worker of the process.
//
//   common::InitQgateMethodList({"read", "write"}, {}, {}, {});
//   CONVOY_ASSIGN_OR_RETURN(auto q, qgate::v2::NewQgate("dns", "convoy-qgate.convoy.svc.local:8971", token));
//   auto [granted, tokens, wait] = q->Acquire(ctx, "convoy/rate/cluster/write", "read", 1 << 20);
//   q->Close();
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/qgate/limiter/limiter.h"
#include "lib/qgate/pb/enums.h"

namespace qgate::v2 {

// The prefix of the limiter library's metric names.
inline constexpr const char* kMetricPrefix = "convoy.server.qgate";
// One remote acquisition is given this long before the limiter grants locally.
inline constexpr int64_t kAcquireTimeoutNanos = 30000000;  // 30 ms
inline constexpr int kAsyncWorkers = 5;

struct Grant {
  bool granted = false;
  int64_t tokens = 0;
  convoy::Duration wait{};
};

class Qgate {
 public:
  // Wraps a limiter; a null one makes a client that closes to nothing.
  explicit Qgate(std::shared_ptr<limiter::Qgate> ql) : ql_(std::move(ql)) {}

  // Rate tokens for `count` bytes: all or part of them, or none and how long
  // to wait before asking again. Never fails.
  Grant Acquire(const convoy::Context& ctx, const std::string& key, const std::string& method, int64_t count);
  int64_t AcquireQPS(const convoy::Context& ctx, const std::string& key, const std::string& method);
  // Closes the limiter; a failure is logged, never returned.
  convoy::Error Close();

 private:
  std::shared_ptr<limiter::Qgate> ql_;
};

// Builds the client over a limiter that finds the service's nodes by `kind`
// ("dns" or "consul"); any other kind: "Not Support Type.". The token goes to
// the service only, never to the log.
convoy::Result<std::unique_ptr<Qgate>> NewQgate(const std::string& kind, const std::string& service,
                                                const std::string& token);

// The quota type of a QPS method: Put for a write-QPS method, Get for a
// read-QPS one, Put (with an error line) otherwise.
pb::QuotaType GenQpsPbQuotaType(const std::string& method);

// "convoy/rate/account<id>/write"
std::string GetAccountRateLimitKeyByStr(const std::string& account);

}  // namespace qgate::v2
