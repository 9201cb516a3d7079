// Warm-up: a client can resolve its destinations and fill its connection
// pool before the first call. The pool part opens ConnNum connections to
// every target address with Parallel workers and then hands them all to the
// pool as idle connections, whose own caps decide which it keeps.
//
//   warmup::PoolOption po{{{"tcp", {"127.0.0.1:9000", "127.0.0.1:9001"}}}, 3, 4};
//   convoy::Error err = warmup::PoolHelper{warmup::WarnOnError}.WarmUp(po, *pool, {dialer, 1s});
//
// Modes: SilentErrors reports success whatever failed; WarnOnError and
// LogOnError return the first failure; AbortOnError stops at the first
// failure and returns it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/platform/error.h"
#include "lib/rpc/pkg/remote/trans_handler.h"
#include "lib/rpc/pkg/rpcinfo/endpoint_info.h"

namespace brisk::warmup {

enum ErrorHandling : int { SilentErrors = 0, WarnOnError = 1, LogOnError = 2, AbortOnError = 3 };

struct ResolverOption {
  std::vector<rpcinfo::EndpointBasicInfo> Dests;
};

struct PoolOption {
  // Network name -> addresses on it.
  std::map<std::string, std::vector<std::string>> Targets;
  // Connections per address.
  int ConnNum = 0;
  // Workers; below 2 means 1.
  int Parallel = 0;
};

// The client's warm-up settings.
struct ClientOption {
  warmup::ErrorHandling ErrorHandling = SilentErrors;
  std::shared_ptr<warmup::ResolverOption> ResolverOption;  // none: no discovery warm-up
  std::shared_ptr<warmup::PoolOption> PoolOption;          // none: no pool warm-up
};

// What a pool offers when it can be warmed up.
class Pool {
 public:
  virtual ~Pool() = default;
  virtual convoy::Error WarmUp(ErrorHandling eh, const PoolOption& po, const remote::ConnOption& co) = 0;
};

struct PoolHelper {
  warmup::ErrorHandling ErrorHandling = SilentErrors;
  // Fills `pool` (used through Get and Put only); returns once every worker
  // that used the pool has stopped.
  convoy::Error WarmUp(const PoolOption& po, remote::ConnPool& pool, const remote::ConnOption& co) const;
};

}  // namespace brisk::warmup
