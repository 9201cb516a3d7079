// One client call's record cycle: call information with all five parts made
// from the free lists, two events recorded, everything handed back.
#include <benchmark/benchmark.h>

#include "lib/rpc/pkg/rpcinfo/rpcinfo.h"
#include "lib/rpc/pkg/rpcinfo/tracer.h"

namespace {

using namespace brisk::rpcinfo;

void BM_CallInfoCycle(benchmark::State& state) {
  auto base = NewRPCConfig();
  EndpointBasicInfo self{"convoy.executor", "", std::nullopt};
  TraceController tc;
  for (auto _ : state) {
    auto stats = NewRPCStats();
    AsMutableRPCStats(stats)->SetLevel(brisk::stats::Level::Base);
    auto ri = NewRPCInfo(FromBasicInfo(self), NewEndpointInfo("MonitorService", "GetTransferContent", std::nullopt, std::nullopt),
                         NewInvocation("MonitorService", "GetTransferContent"),
                         AsMutableRPCConfig(base)->Clone()->ImmutableView(), stats);
    convoy::Context ctx = tc.DoStart(NewCtxWithRPCInfo(convoy::Background(), ri), ri);
    tc.DoFinish(ctx, ri, {});
    PutRPCInfo(ri);
  }
}
BENCHMARK(BM_CallInfoCycle)->ThreadRange(1, 4);

}  // namespace
