// The retryer interface the retry container drives, the attempt function a
// client hands it for one call, and the breaker context whose error-rate
// counters decide whether a further attempt may start.
//
//   auto [recycle, err] = retryer->Do(ctx, attempt, firstRI, request);
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/rpc/pkg/circuitbreak/circuitbreak.h"
#include "lib/rpc/pkg/retry/policy.h"
#include "lib/rpc/pkg/rpcinfo/rpcinfo.h"

namespace brisk::retry {

using DumpMap = std::map<std::string, std::any>;

class Retryer;

// Runs one attempt with the retryer in use (or none): its call information,
// its response and its error.
using RPCCallFunc = std::function<std::tuple<std::shared_ptr<rpcinfo::RPCInfo>, std::any, convoy::Error>(
    const convoy::Context& ctx, Retryer* r)>;

// The service-level breaker control and panel whose counters the retry
// breaker reads; with cbStat the retryers record every attempt themselves.
struct CBContainer {
  circuitbreak::Control cbCtl;
  std::shared_ptr<circuitbreak::Panel> cbPanel;
  bool cbStat = false;
};

// The call-context key of the response cell shared by a call's attempts: a
// std::shared_ptr<std::atomic<int32_t>>; 0 no attempt decodes yet, 1 one
// does (the codec moves it), 2 the call is over.
inline constexpr const char* kCtxRespOp = "K_RESP_OP";
inline constexpr int32_t kOpNo = 0;
inline constexpr int32_t kOpDoing = 1;
inline constexpr int32_t kOpDone = 2;

class Retryer {
 public:
  virtual ~Retryer() = default;
  // Whether the call may use retries at all; when not, a reason (maybe empty).
  virtual std::pair<std::string, bool> AllowRetry(const convoy::Context& ctx) = 0;
  // The error with the message added when it is of a kind this retryer
  // retries; otherwise the error unchanged.
  virtual convoy::Error AppendErrMsgIfNeeded(const convoy::Error& err, const std::shared_ptr<rpcinfo::RPCInfo>& ri,
                                             const std::string& msg) = 0;
  // Runs the call with retries: whether the first call information may be
  // recycled, and the call's error.
  virtual std::pair<bool, convoy::Error> Do(const convoy::Context& ctx, const RPCCallFunc& rpcCall,
                                            const std::shared_ptr<rpcinfo::RPCInfo>& firstRI,
                                            const std::any& request) = 0;
  virtual DumpMap Dump() = 0;
  // Carries instance information from the previous attempt to a retry.
  virtual void Prepare(const convoy::Context& ctx, const std::shared_ptr<rpcinfo::RPCInfo>& prevRI,
                       const std::shared_ptr<rpcinfo::RPCInfo>& retryRI) = 0;
  // Whether another attempt may follow now.
  virtual std::pair<std::string, bool> ShouldRetry(const convoy::Context& ctx, const convoy::Error& err, int callTimes,
                                                   const std::any& request, const std::string& cbKey) = 0;
  virtual retry::Type Type() const = 0;
  virtual convoy::Error UpdatePolicy(const Policy& p) = 0;
};

// A backup retryer for type 1, a failure retryer with the hooks otherwise.
convoy::Result<std::shared_ptr<Retryer>> NewRetryer(const Policy& p, std::shared_ptr<ShouldResultRetry> hooks,
                                                    std::shared_ptr<CBContainer> cbC);

}  // namespace brisk::retry
