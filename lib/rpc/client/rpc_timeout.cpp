// The RPC-timeout middleware: each attempt runs under its RPC timeout on a
// worker of one process-wide pool while the caller waits for the attempt or
// the deadline, whichever comes first.
#include <exception>

#include "lib/platform/format.h"
#include "lib/platform/select.h"
#include "lib/rpc/client/client.h"
#include "lib/rpc/client/internal.h"
#include "lib/rpc/pkg/remote/payload_data.h"
#include "lib/rpc/pkg/rpcerrors/errors.h"
#include "lib/rpc/pkg/rpcinfo/rpcinfo.h"
#include "lib/rpc/pkg/rpclog/logger.h"
#include "lib/rpc/pkg/rpctimeout/switches.h"
#include "lib/rpc/pkg/wpool/pool.h"

namespace brisk::client {

namespace re = brisk::rpcerrors;

namespace {

// Lives for the whole process; its workers end after a minute without work.
wpool::Pool& timeoutPool() {
  static auto* pool = new wpool::Pool(128, std::chrono::minutes(1));
  return *pool;
}

// One attempt's state, shared by the waiting caller and the worker. The
// worker writes `err` and the attempt's own response before it closes
// `done`; the caller reads them only after `done` closed.
struct attempt {
  convoy::Chan<convoy::Error> done{1};
  convoy::Error err;
  std::any resp;
};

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

      auto st = std::make_shared<attempt>();
      st->resp = attemptRecord(resp);
      timeoutPool().HostCtx(actx, [st, actx, next, req] {
        convoy::Error err;
        try {
          err = next(actx, req, st->resp);
        } catch (const std::exception& ex) {
          (void)st->done.TrySend(rpcinfo::ClientPanicToErr(actx, ex.what(), rpcinfo::GetRPCInfo(actx), true));
          return;
        } catch (...) {
          (void)st->done.TrySend(
              rpcinfo::ClientPanicToErr(actx, "unknown exception", rpcinfo::GetRPCInfo(actx), true));
          return;
        }
        st->err = err;
        if (err && actx.Done() && !re::IsTimeoutError(err) && !re::Is(err, re::ErrRpcCallFinished)) {
          auto ri = rpcinfo::GetRPCInfo(actx);
          auto to = ri ? ri->To() : nullptr;
          std::string line;
          if (to && to->Address())
            line = convoy::Sprintf("BRISK: to_service=%s method=%s addr=%s error=%s", to->ServiceName(),
                                   to->Method(), to->Address()->String(), err.Text());
          else
            line = convoy::Sprintf("BRISK: to_service=%s method=%s error=%s", to ? to->ServiceName() : std::string(),
                                   to ? to->Method() : std::string(), err.Text());
          rpclog::CtxErrorf(actx, "%s", line);
        }
        if (!re::Is(err, re::ErrRpcCallFinished)) st->done.Close();
      });

      convoy::Select sel;
      std::optional<convoy::Error> got;
      const int kDone = sel.Recv(st->done, &got);
      sel.Done(actx);
      auto fired = sel.Wait(convoy::Background());
      if (fired && *fired == kDone) {
        if (got) return *got;  // a fault inside the attempt
        // The transport's own read deadline is the attempt's: an attempt
        // that ended by timing out after the deadline reads as the timeout.
        // The deadline is read from the clock, not only from the context,
        // whose end arrives a moment later on a busy machine.
        auto dl = actx.Deadline();
        bool pastDeadline = actx.Done() || (dl && ctx.GetClock().Now() >= *dl);
        if (st->err && pastDeadline && re::IsTimeoutError(st->err)) return makeTimeoutErr(actx, start, t);
        handOver(resp, st->resp);
        return st->err;
      }
      return makeTimeoutErr(actx, start, t);
    };
  };
}

}  // namespace internal
}  // namespace brisk::client
