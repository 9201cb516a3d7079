// The quota messages on their hot paths, ours next to libprotobuf's generated
// code on the same values: encoding the AcquireRequest every executor batch
// sends, decoding the AcquireResponse it gets back, and a GetSellQuotaResponse
// of 100 billed quotas both ways.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lib/qgate/pb/messages.h"
#include "peer/proto.pb.h"
#include "tests/qgate_interop/pb_samples.h"

namespace {

namespace ours = qgate::pb;

ours::AcquireRequest acquireRequest() {
  ours::AcquireRequest r;
  r.Key = "convoy/rate/task_6d1f0c3a-4e55-4f0e-9a8e-3b1f2f6c9d10/write";
  r.Acquire = 8 << 20;
  r.QuotaType = ours::QuotaType::PutRate;
  return r;
}

std::vector<uint8_t> acquireResponseBytes() {
  ours::AcquireResponse r;
  r.Acquired = 8 << 20;
  r.Status = ours::AcquireStatus::Insufficient;
  r.AcquiredAt = 1781690000123456789ull;
  r.Prop = 3;
  return *r.Marshal();
}

const ours::GetSellQuotaResponse& sellQuota() {
  static auto r = convoy::tests::SellQuotaResponseWith(100);
  return *r;
}

void BM_AcquireRequestEncode_Ours(benchmark::State& state) {
  auto req = acquireRequest();
  for (auto _ : state) {
    auto b = req.Marshal();
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_AcquireRequestEncode_Ours);

void BM_AcquireRequestEncode_Protobuf(benchmark::State& state) {
  ::pb::AcquireRequest req;
  req.ParseFromString(std::string(reinterpret_cast<const char*>(acquireRequest().Marshal()->data()),
                                  size_t(acquireRequest().Size())));
  for (auto _ : state) {
    std::string b = req.SerializeAsString();
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_AcquireRequestEncode_Protobuf);

void BM_AcquireResponseDecode_Ours(benchmark::State& state) {
  auto bytes = acquireResponseBytes();
  ours::AcquireResponse r;
  for (auto _ : state) {
    r.Reset();
    auto err = r.Unmarshal(bytes);
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_AcquireResponseDecode_Ours);

void BM_AcquireResponseDecode_Protobuf(benchmark::State& state) {
  auto bytes = acquireResponseBytes();
  ::pb::AcquireResponse r;
  for (auto _ : state) {
    bool ok = r.ParseFromArray(bytes.data(), int(bytes.size()));  // clears first
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_AcquireResponseDecode_Protobuf);

void BM_SellQuota100Encode_Ours(benchmark::State& state) {
  const auto& m = sellQuota();
  for (auto _ : state) {
    auto b = m.Marshal();
    benchmark::DoNotOptimize(b);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * m.Size());
}
BENCHMARK(BM_SellQuota100Encode_Ours);

void BM_SellQuota100Encode_Protobuf(benchmark::State& state) {
  ::pb::GetSellQuotaResponse m;
  auto bytes = *sellQuota().Marshal();
  m.ParseFromArray(bytes.data(), int(bytes.size()));
  for (auto _ : state) {
    std::string b = m.SerializeAsString();
    benchmark::DoNotOptimize(b);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_SellQuota100Encode_Protobuf);

void BM_SellQuota100Decode_Ours(benchmark::State& state) {
  auto bytes = *sellQuota().Marshal();
  for (auto _ : state) {
    ours::GetSellQuotaResponse m;
    auto err = m.Unmarshal(bytes);
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_SellQuota100Decode_Ours);

void BM_SellQuota100Decode_Protobuf(benchmark::State& state) {
  auto bytes = *sellQuota().Marshal();
  for (auto _ : state) {
    ::pb::GetSellQuotaResponse m;
    bool ok = m.ParseFromArray(bytes.data(), int(bytes.size()));
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_SellQuota100Decode_Protobuf);

}  // namespace
