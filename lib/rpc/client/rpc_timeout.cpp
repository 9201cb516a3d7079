// The RPC-timeout middleware: each attempt runs under its RPC timeout on
// its caller's thread; when the deadline passes (or the caller cancels) the
// attempt's wait for the reply is cut short and the caller gets the timeout
// error.
#include <exception>

#include "lib/platform/format.h"
#include "lib/rpc/client/client.h"
#include "lib/rpc/client/internal.h"
#include "lib/rpc/pkg/remote/attempt_stop.h"
#include "lib/rpc/pkg/remote/payload_data.h"
#include "lib/rpc/pkg/rpcerrors/errors.h"
#include "lib/rpc/pkg/rpcinfo/rpcinfo.h"
#include "lib/rpc/pkg/rpclog/logger.h"
#include "lib/rpc/pkg/rpctimeout/switches.h"

namespace brisk::client {

namespace re = brisk::rpcerrors;

namespace {

// A fresh record of the response's type for the attempt to decode into, or
// the caller's own record when its type offers no fresh one.
std::any attemptRecord(const std::any& resp) {
  remote::Data d = remote::Data::FromAny(resp);
  if (d.ops().newRecord && d.ops().moveInto) return d.ops().newRecord();
  return resp;
}

void handOver(const std::any& callerResp, const std::any& attemptResp) {
  remote::Data dst = remote::Data::FromAny(callerResp);
  remote::Data src = remote::Data::FromAny(attemptResp);
  if (dst.raw() == src.raw() || !dst.ops().moveInto || !src.raw()) return;
  dst.ops().moveInto(dst.raw(), src.raw());
}

}  // namespace

bool isBusinessTimeout(convoy::TimePoint start, convoy::Duration timeout, convoy::TimePoint deadline,
                       convoy::Duration threshold) {
  return deadline + threshold < start + timeout;
}

convoy::Error makeTimeoutErr(const convoy::Context& ctx, convoy::TimePoint start, convoy::Duration timeout) {
  auto ri = rpcinfo::GetRPCInfo(ctx);
  auto to = ri ? ri->To() : nullptr;
  std::string m = convoy::Sprintf("timeout=%v, to=%s, method=%s", timeout, to ? to->ServiceName() : std::string(),
                                  to ? to->Method() : std::string());
  if (to) {
    if (auto addr = to->Address()) m = convoy::Sprintf("%s, remote=%s", m, addr->String());
  }
  convoy::Error cerr = ctx.Err();
  if (convoy::Is(cerr, convoy::ErrCanceled)) {
    if (rpctimeout::LoadGlobalNeedFineGrainedErrCode()) return re::ErrCanceledByBusiness;
    return re::WithCause(re::ErrRpcTimeout, convoy::Errorf("%s: %w by business", m, cerr));
  }
  auto deadline = ctx.Deadline();
  if (!deadline) {
    m = convoy::Sprintf("%s, %s", m, "unknown error: context deadline not set?");
  } else {
    convoy::Duration r = timeout - std::chrono::milliseconds(1);
    if (r >= convoy::Duration::zero() && *deadline < start + r)
      m = convoy::Sprintf("%s, context deadline earlier than timeout, actual=%v", m, *deadline - start);
    if (rpctimeout::LoadGlobalNeedFineGrainedErrCode() &&
        isBusinessTimeout(start, timeout, *deadline, rpctimeout::LoadBusinessTimeoutThreshold()))
      return re::ErrTimeoutByBusiness;
  }
  return re::WithCause(re::ErrRpcTimeout, convoy::Error::New(m));
}

namespace internal {

endpoint::Middleware rpcTimeoutMW(const convoy::Context& mwCtx) {
  convoy::Duration extra{};
  if (const auto* d = mwCtx.Value(kMWTimeoutAdjustKey)) extra = *d;
  return [extra](endpoint::Endpoint next) -> endpoint::Endpoint {
    return [extra, next](const convoy::Context& ctx, std::any req, std::any resp) -> convoy::Error {
      auto ri = rpcinfo::GetRPCInfo(ctx);
      if (ri && ri->Config() && ri->Config()->InteractionMode() == rpcinfo::InteractionMode::Streaming)
        return next(ctx, std::move(req), std::move(resp));
      convoy::Duration t = ri && ri->Config() ? ri->Config()->RPCTimeout() : convoy::Duration::zero();
      convoy::Context actx = ctx;
      convoy::CancelFunc cancel;
      // One instant is both the attempt's start and the base of its
      // deadline, so the deadline never reads as earlier than the timeout.
      convoy::TimePoint start = ctx.GetClock().Now();
      if (t > convoy::Duration::zero()) {
        t += extra;
        auto wc = convoy::WithDeadline(ctx, start + t);
        actx = wc.ctx;
        cancel = wc.cancel;
      }
      // A context that can never end needs no worker and no wait.
      if (t <= convoy::Duration::zero() && !actx.Deadline()) return next(ctx, std::move(req), std::move(resp));
      struct cancelOnReturn {
        convoy::CancelFunc& c;
        ~cancelOnReturn() { c(); }
      } guard{cancel};

      // The attempt runs on the caller's thread. Its stop ends the
      // transport's wait for the reply once the attempt's context ends, so
      // the caller is back by the deadline (or the cancellation), as if it
      // had only waited for the attempt.
      auto stop = std::make_shared<remote::AttemptStop>();
      convoy::DoneRegistration stopOnDone = actx.OnDone([stop] { stop->Stop(); });
      convoy::Context runCtx = remote::WithAttemptStop(actx, stop);
      // The attempt decodes into a record of its own, handed over only when
      // the attempt wins, so a late or cut-short attempt never leaves
      // anything in the caller's response.
      std::any own = attemptRecord(resp);
      convoy::Error err;
      try {
        err = next(runCtx, req, own);
      } catch (const std::exception& ex) {
        return rpcinfo::ClientPanicToErr(actx, ex.what(), rpcinfo::GetRPCInfo(actx), true);
      } catch (...) {
        return rpcinfo::ClientPanicToErr(actx, "unknown exception", rpcinfo::GetRPCInfo(actx), true);
      }
      stopOnDone.Release();
      if (re::Is(err, re::ErrRpcCallFinished)) {
        // Another attempt of the call is decoding its reply: this one ends
        // only with its context, with the timeout error.
        actx.Wait();
        return makeTimeoutErr(actx, start, t);
      }
      // The deadline is read from the clock, not only from the context,
      // whose end arrives a moment later on a busy machine.
      auto dl = actx.Deadline();
      bool ended = actx.Done() || (dl && ctx.GetClock().Now() >= *dl);
      if (!ended) {
        handOver(resp, own);
        return err;
      }
      // The context ended first: the caller gets the timeout error. What
      // the attempt failed with besides a timeout is only logged.
      if (err && !re::IsTimeoutError(err)) {
        auto ri = rpcinfo::GetRPCInfo(actx);
        auto to = ri ? ri->To() : nullptr;
        std::string line;
        if (to && to->Address())
          line = convoy::Sprintf("BRISK: to_service=%s method=%s addr=%s error=%s", to->ServiceName(), to->Method(),
                                 to->Address()->String(), err.Text());
        else
          line = convoy::Sprintf("BRISK: to_service=%s method=%s error=%s", to ? to->ServiceName() : std::string(),
                                 to ? to->Method() : std::string(), err.Text());
        rpclog::CtxErrorf(actx, "%s", line);
      }
      return makeTimeoutErr(actx, start, t);
    };
  };
}

}  // namespace internal
}  // namespace brisk::client
