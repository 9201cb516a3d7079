#include "lib/rpc/pkg/localsession/ctx_keys.h"

namespace brisk::localsession {
namespace {
const convoy::ContextKey<std::shared_ptr<TraceInfo>> kTraceInfoKey{"brisk.traceinfo"};
}  // namespace

bool HasLogIDInCtx(const convoy::Context& ctx) { return !ctx.StringValue(kLogIDKey).empty(); }

convoy::Context NewCtxWithEnv(const convoy::Context& ctx, std::string env) {
  return convoy::WithValue(ctx, std::string(kEnvKey), std::any(std::move(env)));
}

std::string GetEnvFromCtx(const convoy::Context& ctx, const std::string& def) {
  std::string v = ctx.StringValue(kEnvKey);
  return v.empty() ? def : v;
}

convoy::Context WithTraceInfo(const convoy::Context& ctx, std::shared_ptr<TraceInfo> ti) {
  return convoy::WithValue(ctx, kTraceInfoKey, std::move(ti));
}

std::shared_ptr<TraceInfo> GetTraceInfo(const convoy::Context& ctx) {
  auto* ti = ctx.Value(kTraceInfoKey);
  return ti ? *ti : nullptr;
}

void SetCtxLogIDPointer(const convoy::Context& ctx, std::string logID) {
  if (auto ti = GetTraceInfo(ctx)) ti->SetLogID(std::move(logID));
}

}  // namespace brisk::localsession
