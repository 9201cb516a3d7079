#include "lib/basekit/fastrand.h"

#include <atomic>
#include <chrono>
#include <random>

namespace basekit::fastrand {

namespace {

uint64_t processSeed() {
  static const uint64_t seed = [] {
    std::random_device rd;
    uint64_t s = (uint64_t{rd()} << 32) ^ rd();
    return s ^ static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }();
  return seed;
}

std::atomic<uint64_t> threadCounter{0};

// The calling thread's generator; touched by its own thread only.
struct ThreadGen {
  uint64_t state;
  ThreadGen() {
    uint64_t n = threadCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    state = wyhash::wymix(processSeed() ^ detail::kWyXor, n * detail::kWyStep);
  }
  uint32_t operator()() { return static_cast<uint32_t>(detail::wyrandStep(state)); }
};

ThreadGen& gen() {
  thread_local ThreadGen g;
  return g;
}

}  // namespace

uint32_t Uint32() { return gen()(); }

uint64_t Uint64() { return detail::uint64(gen()); }

int64_t Int63() { return detail::int63(gen()); }

int64_t Int63n(int64_t n) {
  if (n <= 0) Fault("invalid argument to Int63n");
  return detail::int63n(gen(), n);
}

int32_t Int31n(int32_t n) {
  if (n <= 0) Fault("invalid argument to Int31n");
  return detail::int31n(gen(), n);
}

int64_t Intn(int64_t n) {
  if (n <= 0) Fault("invalid argument to Intn");
  if (n <= 0x7fffffff) return detail::int31n(gen(), static_cast<int32_t>(n));
  return detail::int63n(gen(), n);
}

uint32_t Uint32n(uint32_t n) { return static_cast<uint32_t>((uint64_t{Uint32()} * n) >> 32); }

uint64_t Uint64n(uint64_t n) { return n == 0 ? 0 : Uint64() % n; }

size_t Read(std::span<uint8_t> buf) { return detail::read(gen(), buf); }

}  // namespace basekit::fastrand
