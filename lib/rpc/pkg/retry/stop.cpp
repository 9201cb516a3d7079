#include "lib/rpc/pkg/retry/stop.h"

#include <exception>
#include <stdexcept>

#include "lib/basekit/metainfo.h"
#include "lib/platform/format.h"
#include "lib/rpc/pkg/remoteinfo/remote_info.h"
#include "lib/rpc/pkg/rpcerrors/errors.h"
#include "lib/rpc/pkg/rpclog/logger.h"

namespace brisk::retry {

namespace re = brisk::rpcerrors;

namespace {

// Written once at start-up, read afterwards.
DDLStopFunc& ddlStopFunc() {
  static DDLStopFunc f;
  return f;
}

constexpr int64_t kCBMinSample = 10;

}  // namespace

void RegisterDDLStop(DDLStopFunc f) { ddlStopFunc() = std::move(f); }

std::pair<bool, std::string> ddlStop(const convoy::Context& ctx, const StopPolicy& p) {
  if (!p.DDLStop) return {false, ""};
  const DDLStopFunc& f = ddlStopFunc();
  if (!f) {
    rpclog::Warnf("enable ddl stop for retry, but no ddlStopFunc is registered");
    return {false, ""};
  }
  return f(ctx, p);
}

std::pair<bool, std::string> chainStop(const convoy::Context& ctx, const StopPolicy& p) {
  if (p.DisableChainStop) return {false, ""};
  if (!basekit::metainfo::GetPersistentValue(ctx, TransitKey).second) return {false, ""};
  return {true, "chain stop retry"};
}

std::pair<bool, std::string> circuitBreakerStop(const convoy::Context&, const StopPolicy& p, const CBContainer* cbC,
                                                const std::any&, const std::string& cbKey) {
  if (cbC == nullptr || !cbC->cbCtl.GetKey || !cbC->cbPanel) return {false, ""};
  auto m = cbC->cbPanel->GetMetricer(cbKey);
  double errRate = m->ErrorRate();
  int64_t sample = m->Samples();
  if (sample < kCBMinSample || errRate < p.CBPolicy.ErrorRate) return {false, ""};
  return {true, convoy::Sprintf("retry circuit break, errRate=%0.3f, sample=%d", errRate, sample)};
}

void handleRetryInstance(bool retrySameNode, const std::shared_ptr<rpcinfo::RPCInfo>& prevRI,
                         const std::shared_ptr<rpcinfo::RPCInfo>& retryRI) {
  auto prev = prevRI ? remoteinfo::AsRemoteInfo(prevRI->To()) : nullptr;
  auto prevInst = prev ? prev->GetInstance() : nullptr;
  if (!prevInst) return;
  auto next = retryRI ? remoteinfo::AsRemoteInfo(retryRI->To()) : nullptr;
  if (!next) return;
  if (retrySameNode) {
    next->SetInstance(prevInst);
    return;
  }
  (void)next->SetTag("prev_inst", prevInst->Address().String());
}

convoy::Error makeRetryErr(const convoy::Context& ctx, const std::string& reason, int32_t callTimes) {
  auto ri = rpcinfo::GetRPCInfo(ctx);
  auto to = ri ? ri->To() : nullptr;
  std::string msg = convoy::Sprintf("retry[%d] failed, %s, to=%s, method=%s", callTimes - 1, reason,
                                    to ? to->ServiceName() : std::string(), to ? to->Method() : std::string());
  if (to) {
    if (auto addr = to->Address()) msg = convoy::Sprintf("%s, remote=%s", msg, addr->String());
  }
  if (ctx.Done() && convoy::Is(ctx.Err(), convoy::ErrCanceled))
    msg = convoy::Sprintf("%s, %s", msg, "context canceled by business.");
  return re::WithCause(re::ErrRetryError, convoy::Error::New(msg));
}

convoy::Error panicToErr(const convoy::Context& ctx, const std::string& fault,
                         const std::shared_ptr<rpcinfo::RPCInfo>& ri) {
  std::string service = "unknown", method = "unknown";
  if (ri && ri->To()) {
    service = ri->To()->ServiceName();
    method = ri->To()->Method();
  }
  convoy::Error err = convoy::Errorf("BRISK: panic in retry, to_service=%s to_method=%s error=%v\nstack=%s", service,
                                     method, fault, convoy::CaptureStack(2));
  rpclog::CtxErrorf(ctx, "%s", err.Text());
  return err;
}

convoy::Error appendErrMsg(const convoy::Error& err, const std::string& msg) {
  // Only a detailed error of its own takes the message; errors are values,
  // so the caller gets a copy that carries it.
  return re::WithExtraMsg(err, msg);
}

void recordRetryInfo(const std::shared_ptr<rpcinfo::RPCInfo>& firstRI, const std::shared_ptr<rpcinfo::RPCInfo>& lastRI,
                     int32_t callTimes, const std::string& lastCosts) {
  if (callTimes <= 1 || !firstRI) return;
  auto first = remoteinfo::AsRemoteInfo(firstRI->To());
  if (!first) return;
  if (lastRI) {
    if (auto last = remoteinfo::AsRemoteInfo(lastRI->To())) first->CopyFrom(last);
  }
  first->ForceSetTag("retry", std::to_string(callTimes - 1));
  first->ForceSetTag("last_cost", lastCosts);
}

std::string faultText(std::exception_ptr p) {
  try {
    std::rethrow_exception(p);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace brisk::retry
