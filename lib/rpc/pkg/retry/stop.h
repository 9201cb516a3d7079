// What both retryers share: the three stop decisions (the request is itself
// a retry from upstream, the deadline passed down through the ingress proxy
// is used up, the service's recent error rate is too high) and the records
// they leave on errors and call information.
//
//   RegisterDDLStop(&meshDeadlineStop);   // once at start-up
//   if (auto [stop, msg] = chainStop(ctx, policy.StopPolicy); stop) ...
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/rpc/pkg/retry/retryer.h"

namespace brisk::retry {

// The persistent metadata key a client sets on every retry attempt.
inline constexpr const char* TransitKey = "RetryReq";

using DDLStopFunc = std::function<std::pair<bool, std::string>(const convoy::Context& ctx, const StopPolicy& p)>;
// Installs the deadline-stop function (start-up only), replacing an earlier one.
void RegisterDDLStop(DDLStopFunc f);

std::pair<bool, std::string> ddlStop(const convoy::Context& ctx, const StopPolicy& p);
std::pair<bool, std::string> chainStop(const convoy::Context& ctx, const StopPolicy& p);
std::pair<bool, std::string> circuitBreakerStop(const convoy::Context& ctx, const StopPolicy& p,
                                                const CBContainer* cbC, const std::any& request,
                                                const std::string& cbKey);

void handleRetryInstance(bool retrySameNode, const std::shared_ptr<rpcinfo::RPCInfo>& prevRI,
                         const std::shared_ptr<rpcinfo::RPCInfo>& retryRI);
// "retry error: retry[N] failed, <reason>, to=..., method=...[, remote=...][, context canceled by business.]"
convoy::Error makeRetryErr(const convoy::Context& ctx, const std::string& reason, int32_t callTimes);
// Logs and returns the error of an unexpected fault in a retry.
convoy::Error panicToErr(const convoy::Context& ctx, const std::string& fault,
                         const std::shared_ptr<rpcinfo::RPCInfo>& ri);
// A framework detailed error with the extra message set; any other error unchanged.
convoy::Error appendErrMsg(const convoy::Error& err, const std::string& msg);
// Tags the first call information with "retry" and "last_cost" (and the
// deciding attempt's callee) when more than one attempt ran.
void recordRetryInfo(const std::shared_ptr<rpcinfo::RPCInfo>& firstRI, const std::shared_ptr<rpcinfo::RPCInfo>& lastRI,
                     int32_t callTimes, const std::string& lastCosts);

// The text of the fault an exception carries.
std::string faultText(std::exception_ptr p);

}  // namespace brisk::retry
