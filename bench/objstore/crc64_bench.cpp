// CRC-64/XZ throughput: our fast path, our portable path and liblzma.
#include <lzma.h>

#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "lib/objstore/crc64.h"

namespace {

std::vector<uint8_t> data(size_t n) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(1);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

void BM_Crc64(benchmark::State& state) {
  const auto d = data(static_cast<size_t>(state.range(0)));
  auto crc = objstore::NewCRC(objstore::ECMATable(), 0);
  for (auto _ : state) {
    crc->Write(std::span<const uint8_t>(d));
    benchmark::DoNotOptimize(crc->Sum64());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  state.SetLabel(objstore::ECMATable().UsesClmul() ? "clmul" : "slicing-by-8");
}

void BM_Crc64Portable(benchmark::State& state) {
  static const objstore::Crc64Table portable(objstore::kECMAPoly, false);
  const auto d = data(static_cast<size_t>(state.range(0)));
  auto crc = objstore::NewCRC(portable, 0);
  for (auto _ : state) {
    crc->Write(std::span<const uint8_t>(d));
    benchmark::DoNotOptimize(crc->Sum64());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_LzmaCrc64(benchmark::State& state) {
  const auto d = data(static_cast<size_t>(state.range(0)));
  uint64_t c = 0;
  for (auto _ : state) {
    c = lzma_crc64(d.data(), d.size(), c);
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Crc64Combine(benchmark::State& state) {
  uint64_t c = 1;
  for (auto _ : state) {
    c = objstore::CRC64Combine(c, 0x1234, static_cast<uint64_t>(state.range(0)));
    benchmark::DoNotOptimize(c);
  }
}

BENCHMARK(BM_Crc64)->Arg(64)->Arg(4 << 10)->Arg(1 << 20)->Arg(16 << 20);
BENCHMARK(BM_Crc64Portable)->Arg(64)->Arg(4 << 10)->Arg(1 << 20)->Arg(16 << 20);
BENCHMARK(BM_LzmaCrc64)->Arg(64)->Arg(4 << 10)->Arg(1 << 20)->Arg(16 << 20);
BENCHMARK(BM_Crc64Combine)->Arg(8 << 20)->Arg(int64_t(5) << 30);

}  // namespace

BENCHMARK_MAIN();
