// CRC-64/XZ throughput at 4 KiB, 1 MiB, 64 MiB and 1 GiB: our checksum object
// on its default path and on each forced path, ISA-L's kernel called
// directly, liblzma, and a plain read of the same bytes (one core's read
// bandwidth, the ceiling for any checksum of data beyond the caches).
#include <isa-l/crc64.h>
#include <lzma.h>

#include <immintrin.h>

#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "lib/objstore/crc64.h"

namespace {

// One buffer for every case, filled once (xorshift: fast enough for 1 GiB).
const std::vector<uint8_t>& data() {
  static const std::vector<uint8_t> v = [] {
    std::vector<uint8_t> d((size_t(1) << 30) + 64);
    uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (size_t i = 0; i + 8 <= d.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(&d[i], &x, 8);
    }
    return d;
  }();
  return v;
}

template <typename F>
void run(benchmark::State& state, F&& f) {
  const size_t n = static_cast<size_t>(state.range(0));
  const uint8_t* p = data().data();
  for (auto _ : state) benchmark::DoNotOptimize(f(p, n));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Crc64(benchmark::State& state) {
  auto crc = objstore::NewCRC(objstore::ECMATable(), 0);
  run(state, [&](const uint8_t* p, size_t n) {
    crc->Reset();
    crc->Write(std::span<const uint8_t>(p, n));
    return crc->Sum64();
  });
  state.SetLabel(objstore::ECMATable().PathName());
}

template <objstore::Crc64Path P>
void BM_Crc64Path(benchmark::State& state) {
  static const objstore::Crc64Table tab(objstore::kECMAPoly, P);
  if (tab.Path() != P) {
    state.SkipWithError("path not available here");
    return;
  }
  run(state, [&](const uint8_t* p, size_t n) { return tab.Update(0, p, n); });
  state.SetLabel(tab.PathName());
}

void BM_IsalCrc64(benchmark::State& state) {
  run(state, [](const uint8_t* p, size_t n) { return crc64_ecma_refl(0, p, n); });
}

void BM_LzmaCrc64(benchmark::State& state) {
  run(state, [](const uint8_t* p, size_t n) { return lzma_crc64(p, n, 0); });
}

// Every byte loaded once, 128 bytes per step, folded with XOR so that the
// loads cannot be skipped.
__attribute__((target("avx2"))) uint64_t readAll(const uint8_t* p, size_t n) {
  __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
  size_t i = 0;
  for (; i + 128 <= n; i += 128) {
    a = _mm256_xor_si256(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
    b = _mm256_xor_si256(b, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)));
    c = _mm256_xor_si256(c, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 64)));
    d = _mm256_xor_si256(d, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 96)));
  }
  a = _mm256_xor_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d));
  uint64_t r = uint64_t(_mm256_extract_epi64(a, 0) ^ _mm256_extract_epi64(a, 1) ^ _mm256_extract_epi64(a, 2) ^
                        _mm256_extract_epi64(a, 3));
  for (; i < n; ++i) r ^= p[i];
  return r;
}

void BM_ReadBandwidth(benchmark::State& state) { run(state, readAll); }

void BM_Crc64Combine(benchmark::State& state) {
  uint64_t c = 1;
  for (auto _ : state) {
    c = objstore::CRC64Combine(c, 0x1234, static_cast<uint64_t>(state.range(0)));
    benchmark::DoNotOptimize(c);
  }
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(4 << 10)->Arg(1 << 20)->Arg(64 << 20)->Arg(int64_t(1) << 30);
}

BENCHMARK(BM_Crc64)->Apply(sizes);
BENCHMARK(BM_Crc64Path<objstore::Crc64Path::kIsal>)->Apply(sizes);
BENCHMARK(BM_Crc64Path<objstore::Crc64Path::kClmul>)->Apply(sizes);
BENCHMARK(BM_Crc64Path<objstore::Crc64Path::kSlicing>)->Arg(4 << 10)->Arg(1 << 20)->Arg(64 << 20);
BENCHMARK(BM_IsalCrc64)->Apply(sizes);
BENCHMARK(BM_LzmaCrc64)->Apply(sizes);
BENCHMARK(BM_ReadBandwidth)->Apply(sizes);
BENCHMARK(BM_Crc64Combine)->Arg(8 << 20)->Arg(int64_t(5) << 30);

}  // namespace

BENCHMARK_MAIN();
