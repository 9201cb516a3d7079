// Acquire round trips on loopback against the fake quota service: our
// generic-stub path with our codec next to the stub protoc and grpc_cpp_plugin
// generate, each on one shared channel, from 1 and 16 threads.
#include <benchmark/benchmark.h>

#include <grpcpp/grpcpp.h>

#include <memory>
#include <mutex>

#include "lib/qgate/conn/conn.h"
#include "lib/qgate/stubs.h"
#include "peer/proto.grpc.pb.h"
#include "tests/fakes/qgate/fake_qgate.h"

namespace {

struct Shared {
  convoy::tests::FakeQgate fake;
  std::shared_ptr<qgate::conn::ClientConn> cc;
  std::unique_ptr<qgate::pb::QgateV2Client> ours;
  std::unique_ptr<pb::QgateV2::Stub> theirs;
};

Shared& shared() {
  static Shared* s = [] {
    auto* s = new Shared();
    if (s->fake.Start()) std::abort();
    qgate::conn::DialOptions o;
    o.creds = std::make_shared<qgate::auth::Creds>(s->fake.Token());
    auto cc = qgate::conn::ClientConn::Dial(convoy::Background(), s->fake.Address(), o);
    if (!cc) std::abort();
    s->cc = *cc;
    s->ours = qgate::pb::NewQgateV2Client(s->cc);
    grpc::ChannelArguments args;
    args.SetServiceConfigJSON(R"({"loadBalancingPolicy":"round_robin"})");
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    s->theirs = pb::QgateV2::NewStub(
        grpc::CreateCustomChannel(s->fake.Address(), grpc::InsecureChannelCredentials(), args));
    return s;
  }();
  return *s;
}

void BM_Acquire_Ours(benchmark::State& state) {
  Shared& s = shared();
  qgate::pb::AcquireRequest req;
  req.Key = "convoy/rate/task_bench/write";
  req.Acquire = 1 << 20;
  req.QuotaType = qgate::pb::QuotaType::PutRate;
  for (auto _ : state) {
    auto r = s.ours->Acquire(convoy::Background(), req);
    if (!r) state.SkipWithError(r.error().Text().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Acquire_Ours)->Threads(1)->Threads(16)->UseRealTime();

void BM_Acquire_Generated(benchmark::State& state) {
  Shared& s = shared();
  pb::AcquireRequest req;
  req.set_key("convoy/rate/task_bench/write");
  req.set_acquire(1 << 20);
  req.set_quotatype(pb::PutRate);
  for (auto _ : state) {
    grpc::ClientContext ctx;
    ctx.AddMetadata("auth-token", s.fake.Token());
    pb::AcquireResponse resp;
    grpc::Status st = s.theirs->Acquire(&ctx, req, &resp);
    if (!st.ok()) state.SkipWithError(st.error_message().c_str());
    benchmark::DoNotOptimize(resp);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Acquire_Generated)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace
