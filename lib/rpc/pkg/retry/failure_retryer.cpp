#include <exception>

#include "lib/platform/format.h"
#include "lib/rpc/pkg/retry/retryers.h"
#include "lib/rpc/pkg/retry/stop.h"
#include "lib/rpc/pkg/rpcerrors/errors.h"
#include "lib/rpc/pkg/rpclog/logger.h"

namespace brisk::retry {

namespace re = brisk::rpcerrors;

namespace {
constexpr int64_t kMaxFailureRetryTimes = 5;
constexpr double kDefaultRetryCBRate = 0.1;
}  // namespace

std::string cbKeyOf(const CBContainer* cbC, const convoy::Context& ctx, const std::any& request) {
  if (cbC == nullptr || !cbC->cbCtl.GetKey) return {};
  return cbC->cbCtl.GetKey(ctx, request).first;
}

std::shared_ptr<std::atomic<int32_t>> respCell(const convoy::Context& ctx) {
  if (const std::any* v = ctx.Value(kCtxRespOp))
    if (const auto* c = std::any_cast<std::shared_ptr<std::atomic<int32_t>>>(v)) return *c;
  return nullptr;
}

int64_t microsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t).count();
}

convoy::Result<std::shared_ptr<Retryer>> newFailureRetryer(const Policy& p, std::shared_ptr<ShouldResultRetry> hooks,
                                                           std::shared_ptr<CBContainer> cbC) {
  auto r = std::make_shared<failureRetryer>(std::move(hooks), std::move(cbC));
  if (convoy::Error e = r->UpdatePolicy(p)) return convoy::Unexpected(convoy::Errorf("newfailureRetryer failed, err=%w", e));
  return std::shared_ptr<Retryer>(std::move(r));
}

failureRetryer::failureRetryer(std::shared_ptr<ShouldResultRetry> hooks, std::shared_ptr<CBContainer> cbC)
    : backOff_(newNoneBackOff()), cbContainer_(std::move(cbC)), specifiedResultRetry_(std::move(hooks)) {}

convoy::Error failureRetryer::UpdatePolicy(const Policy& p) {
  if (!p.Enable) {
    std::unique_lock lk(mu_);
    enable_ = false;
    return {};
  }
  convoy::Error refused;
  if (!p.FailurePolicy || p.Type != FailureType) {
    refused = convoy::Error::New("FailurePolicy is nil or retry type not match, cannot do update in failureRetryer");
  } else if (int64_t n = p.FailurePolicy->StopPolicy.MaxRetryTimes; n < 0 || n > kMaxFailureRetryTimes) {
    refused = convoy::Errorf("invalid failure MaxRetryTimes[%d]", n);
  } else if (convoy::Error e = checkCBErrorRate(p.FailurePolicy->StopPolicy.CBPolicy)) {
    p.FailurePolicy->StopPolicy.CBPolicy.ErrorRate = kDefaultRetryCBRate;
    rpclog::Warnf("failureRetryer %s, use default %0.2f", e.Text(), kDefaultRetryCBRate);
  }
  std::unique_lock lk(mu_);
  enable_ = true;
  if (refused) {
    errMsg_ = refused.Text();
    return refused;
  }
  policy_ = p.FailurePolicy;
  setSpecifiedResultRetryIfNeeded(specifiedResultRetry_);
  auto [bo, err] = initBackOff(policy_->BackOffPolicy.get());
  if (err) {
    errMsg_ = convoy::Sprintf("failureRetryer update BackOffPolicy failed, err=%s", err.Text());
    rpclog::Warnf("%s", errMsg_);
  } else {
    backOff_ = bo;
  }
  return {};
}

void failureRetryer::setSpecifiedResultRetryIfNeeded(std::shared_ptr<ShouldResultRetry> hooks) {
  if (hooks) specifiedResultRetry_ = std::move(hooks);
  // Hooks of the policy itself win; the container-wide ones fill a policy without any.
  if (policy_ && !policy_->ShouldResultRetry) policy_->ShouldResultRetry = specifiedResultRetry_;
}

void failureRetryer::setSpecifiedResultRetry(std::shared_ptr<ShouldResultRetry> hooks) {
  std::unique_lock lk(mu_);
  setSpecifiedResultRetryIfNeeded(std::move(hooks));
}

std::pair<std::string, bool> failureRetryer::AllowRetry(const convoy::Context& ctx) {
  std::shared_lock lk(mu_);
  if (!enable_ || !policy_ || policy_->StopPolicy.MaxRetryTimes == 0) return {"", false};
  if (auto [stop, msg] = chainStop(ctx, policy_->StopPolicy); stop) return {msg, false};
  if (auto [stop, msg] = ddlStop(ctx, policy_->StopPolicy); stop) return {msg, false};
  return {"", true};
}

std::pair<std::string, bool> failureRetryer::ShouldRetry(const convoy::Context& ctx, const convoy::Error&,
                                                         int callTimes, const std::any& request,
                                                         const std::string& cbKey) {
  std::shared_lock lk(mu_);
  if (!enable_ || !policy_) return {"", false};
  if (auto [stop, msg] = circuitBreakerStop(ctx, policy_->StopPolicy, cbContainer_.get(), request, cbKey); stop)
    return {msg, false};
  if (auto [stop, msg] = ddlStop(ctx, policy_->StopPolicy); stop) return {msg, false};
  // Waits holding the read lock: an update waits for running waits to end.
  backOff_->Wait(callTimes);
  return {"", true};
}

bool failureRetryer::isRetryErr(const convoy::Error& err, const std::shared_ptr<rpcinfo::RPCInfo>& ri) {
  if (!err) return false;
  std::shared_ptr<ShouldResultRetry> hooks;
  bool retryTimeout = true;
  {
    std::shared_lock lk(mu_);
    if (!policy_) return false;
    retryTimeout = policy_->IsRetryForTimeout();
    hooks = policy_->ShouldResultRetry;
  }
  if (retryTimeout && re::IsTimeoutError(err)) return true;
  if (hooks && hooks->ErrorRetry) return hooks->ErrorRetry(err, ri);
  return false;
}

convoy::Error failureRetryer::AppendErrMsgIfNeeded(const convoy::Error& err,
                                                   const std::shared_ptr<rpcinfo::RPCInfo>& ri,
                                                   const std::string& msg) {
  if (isRetryErr(err, ri)) return appendErrMsg(err, msg);
  return err;
}

void failureRetryer::Prepare(const convoy::Context&, const std::shared_ptr<rpcinfo::RPCInfo>& prevRI,
                             const std::shared_ptr<rpcinfo::RPCInfo>& retryRI) {
  bool sameNode = false;
  {
    std::shared_lock lk(mu_);
    sameNode = policy_ && policy_->RetrySameNode;
  }
  handleRetryInstance(sameNode, prevRI, retryRI);
}

std::pair<bool, convoy::Error> failureRetryer::Do(const convoy::Context& ctx, const RPCCallFunc& rpcCall,
                                                  const std::shared_ptr<rpcinfo::RPCInfo>& firstRI,
                                                  const std::any& request) {
  uint32_t maxDurationMS = 0;
  int64_t retryTimes = 0;
  {
    std::shared_lock lk(mu_);
    if (policy_) {
      maxDurationMS = policy_->StopPolicy.MaxDurationMS;
      retryTimes = policy_->StopPolicy.MaxRetryTimes;
    }
  }
  int32_t callTimes = 0;
  std::string callCosts;
  std::string cbKey = cbKeyOf(cbContainer_.get(), ctx, request);
  std::shared_ptr<rpcinfo::RPCInfo> lastRI;
  convoy::Error err;
  try {
    auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i <= retryTimes; ++i) {
      auto callStart = start;
      if (i > 0) {
        if (maxDurationMS > 0 && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(maxDurationMS)) {
          err = makeRetryErr(ctx, "exceed max duration", callTimes);
          break;
        }
        auto [msg, ok] = ShouldRetry(ctx, err, int(i), request, cbKey);
        if (!ok) {
          if (!msg.empty()) err = appendErrMsg(err, convoy::Sprintf("retried %d, %s", i - 1, msg));
          break;
        }
        callStart = std::chrono::steady_clock::now();
        callCosts += ",";
        // The next attempt may take its reply again.
        if (auto cell = respCell(ctx)) cell->store(kOpNo);
      }
      ++callTimes;
      auto [ri, resp, callErr] = rpcCall(ctx, this);
      lastRI = ri;
      err = callErr;
      callCosts += std::to_string(microsSince(callStart));
      if (cbContainer_ && cbContainer_->cbStat && cbContainer_->cbPanel)
        circuitbreak::RecordStat(ctx, request, {}, err, cbContainer_->cbCtl, cbKey, *cbContainer_->cbPanel);
      if (!err) {
        std::shared_ptr<ShouldResultRetry> hooks;
        {
          std::shared_lock lk(mu_);
          if (policy_) hooks = policy_->ShouldResultRetry;
        }
        if (hooks && hooks->RespRetry && hooks->RespRetry(resp, ri)) continue;
        break;
      }
      if (i == retryTimes) {
        err = re::WithCause(re::ErrRetryError, err);
        break;
      }
      if (!isRetryErr(err, ri)) break;
    }
  } catch (...) {
    return {false, panicToErr(ctx, faultText(std::current_exception()), firstRI)};
  }
  recordRetryInfo(firstRI, lastRI, callTimes, callCosts);
  if (!err && callTimes == 1) return {true, {}};
  return {false, err};
}

DumpMap failureRetryer::Dump() {
  std::shared_lock lk(mu_);
  DumpMap m;
  m["enable"] = enable_;
  m["failure_retry"] = policy_;
  if (policy_)
    m["specified_result_retry"] =
        DumpMap{{"error_retry", policy_->IsErrorRetryNonNil()}, {"resp_retry", policy_->IsRespRetryNonNil()}};
  if (!errMsg_.empty()) m["errMsg"] = errMsg_;
  return m;
}

std::shared_ptr<BackOff> failureRetryer::backOff() {
  std::shared_lock lk(mu_);
  return backOff_;
}

}  // namespace brisk::retry
