// Call options: settings of one call, put into its context by the caller and
// applied to the call's own configuration and callee before the call runs.
//
//   auto ctx = client::NewCtxWithCallOptions(parent, {callopt::WithHostPort("10.0.0.1:9932"),
//                                                     callopt::WithRPCTimeout(60s)});
//   cli->Call(ctx, "GetTransferContent", args, result);
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/platform/clock.h"
#include "lib/rpc/client/callopt/config_locks.h"
#include "lib/rpc/pkg/discovery/http_resolver.h"
#include "lib/rpc/pkg/fallback/fallback.h"
#include "lib/rpc/pkg/retry/policy.h"

namespace brisk::client::callopt {

class CallOptions;

struct Option {
  std::function<void(CallOptions* o, std::string* di)> f;
};

class CallOptions {
 public:
  std::shared_ptr<rpcinfo::MutableRPCConfig> configs;
  std::shared_ptr<remoteinfo::RemoteInfo> svr;
  ConfigLocks locks;
  discovery::HTTPResolver* httpResolver = nullptr;
  // Per-call policies of later stages; no option here sets them.
  std::shared_ptr<retry::Policy> RetryPolicy;
  std::shared_ptr<fallback::Policy> Fallback;
  std::string CompressorName;

  // Back to the pool; null does nothing.
  static void Recycle(CallOptions* o);
};

// Takes a record from the pool; Recycle gives it back.
CallOptions* newCallOptions();

// "tcp" when the text is a host (or IP) and port that resolves, else "unix".
std::string networkOf(const std::string& addr);

Option WithHostPort(std::string hostport);
Option WithRPCTimeout(convoy::Duration d);
Option WithConnectTimeout(convoy::Duration d);

// Runs the options over the call's configuration and callee with the
// client's locks; returns the description text and the record (to recycle).
std::pair<std::string, CallOptions*> Apply(const std::vector<Option>& cos,
                                           const std::shared_ptr<rpcinfo::MutableRPCConfig>& cfg,
                                           const std::shared_ptr<remoteinfo::RemoteInfo>& svr,
                                           const ConfigLocks& locks, discovery::HTTPResolver* httpResolver);

}  // namespace brisk::client::callopt
