#include "lib/rpc/pkg/rpcinfo/tracer.h"

#include "lib/basekit/hostpool.h"
#include "lib/platform/format.h"
#include "lib/platform/worker.h"
#include "lib/rpc/pkg/rpclog/logger.h"

namespace brisk::rpcinfo {
namespace {

constexpr std::string_view kTracerPanic =
    "Panic happened during tracer call. This doesn't affect the rpc call, but may lead to lack of monitor data such "
    "as metrics and logs: error=%s, stack=%s";

void logTracerFault(const convoy::Context& ctx) {
  auto ex = std::current_exception();
  std::string stack = convoy::DescribeCurrentException().stack;
  rpclog::CtxWarnf(ctx, kTracerPanic, basekit::hostpool::FaultText(ex), stack);
}

}  // namespace

void Record(const convoy::Context& ctx, const std::shared_ptr<RPCInfo>& ri, const stats::Event& e,
            const convoy::Error& err) {
  if (!ri) return;
  auto st = ri->Stats();
  if (!st) return;
  if (err) {
    st->Record(ctx, e, stats::Status::Error, err.Text());
  } else {
    st->Record(ctx, e, stats::Status::Info, "");
  }
}

convoy::Error ClientPanicToErr(const convoy::Context& ctx, std::string_view panicText,
                               const std::shared_ptr<RPCInfo>& ri, bool logErr) {
  std::string service, method;
  if (ri && ri->To()) {
    service = ri->To()->ServiceName();
    method = ri->To()->Method();
  }
  convoy::Error err = convoy::Errorf("BRISK: client panic, to_service=%s to_method=%s error=%v\nstack=%s", service,
                                     method, panicText, convoy::CaptureStack(2));
  if (ri && ri->Stats()) {
    if (auto ms = AsMutableRPCStats(ri->Stats())) ms->SetPanicked(err);
  }
  if (logErr) rpclog::CtxErrorf(ctx, "%s", err.Text());
  return err;
}

convoy::Context TraceController::DoStart(const convoy::Context& ctx, const std::shared_ptr<RPCInfo>& ri) const {
  Record(ctx, ri, stats::RPCStart, {});
  convoy::Context cur = ctx;
  try {
    for (const auto& t : tracers_) cur = t->Start(cur);
  } catch (...) {
    logTracerFault(ctx);
    return ctx;
  }
  return cur;
}

void TraceController::DoFinish(const convoy::Context& ctx, const std::shared_ptr<RPCInfo>& ri,
                               const convoy::Error& err) const {
  Record(ctx, ri, stats::RPCFinish, err);
  if (err && ri && ri->Stats()) {
    if (auto ms = AsMutableRPCStats(ri->Stats())) ms->SetError(err);
  }
  try {
    for (auto it = tracers_.rbegin(); it != tracers_.rend(); ++it) (*it)->Finish(ctx);
  } catch (...) {
    logTracerFault(ctx);
  }
}

}  // namespace brisk::rpcinfo
