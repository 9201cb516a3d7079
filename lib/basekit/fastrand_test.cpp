#include "lib/basekit/fastrand.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <thread>
#include <vector>

#include "lib/basekit/hack.h"
#include "lib/basekit/runtimex.h"
#include "lib/basekit/wyhash.h"

namespace basekit {
namespace {

// Hands out fixed 32-bit draws and counts them.
struct Scripted {
  std::vector<uint32_t> draws;
  size_t used = 0;
  uint32_t operator()() { return draws.at(used++); }
};

TEST(Fastrand, Uint64PutsFirstDrawHighWithoutSignExtension) {
  Scripted src{{0x00000001u, 0x80000000u}};
  EXPECT_EQ(fastrand::detail::uint64(src), 0x0000000180000000ULL);
  Scripted src2{{0xffffffffu, 0xffffffffu}};
  EXPECT_EQ(fastrand::detail::int63(src2), 0x7fffffffffffffffLL);
}

TEST(Fastrand, BoundedDrawCounts) {
  // A power of two is one mask over one Int63 (two 32-bit draws).
  Scripted pow2{{0xdeadbeefu, 0x12345678u, 0, 0}};
  EXPECT_EQ(fastrand::detail::int63n(pow2, 1024), int64_t{0x12345678} & 1023);
  EXPECT_EQ(pow2.used, 2u);

  // Int31n with n = 3: the draw 0 gives low product 0 < thresh (2^32 mod 3 = 1),
  // so it is rejected; the next one is taken.
  Scripted rej{{0u, 0x80000000u}};
  EXPECT_EQ(fastrand::detail::int31n(rej, 3), 1);
  EXPECT_EQ(rej.used, 2u);

  // Int63n of a non-power of two rejects values above the last whole multiple.
  Scripted big{{0x7fffffffu, 0xffffffffu, 0u, 7u}};
  EXPECT_EQ(fastrand::detail::int63n(big, 3), 7 % 3);
  EXPECT_EQ(big.used, 4u);
}

TEST(Fastrand, RangesAndSmallBounds) {
  for (int i = 0; i < 1000; i++) {
    EXPECT_EQ(fastrand::Intn(1), 0);
    EXPECT_EQ(fastrand::Int31n(1), 0);
    EXPECT_EQ(fastrand::Uint32n(0), 0u);
    EXPECT_EQ(fastrand::Uint32n(1), 0u);
    EXPECT_LT(fastrand::Intn(7), 7);
    int64_t big = fastrand::Intn(int64_t{1} << 40);
    EXPECT_GE(big, 0);
    EXPECT_LT(big, int64_t{1} << 40);
    EXPECT_LT(fastrand::Uint64n(10), 10u);
    EXPECT_GE(fastrand::Int63(), 0);
  }
  // A zero bound has no valid draw; it gives 0 rather than dividing by zero.
  EXPECT_EQ(fastrand::Uint64n(0), 0u);
}

TEST(FastrandDeathTest, NonPositiveBoundsAbort) {
  EXPECT_DEATH(fastrand::Intn(0), "invalid argument to Intn");
  EXPECT_DEATH(fastrand::Intn(-5), "invalid argument to Intn");
  EXPECT_DEATH(fastrand::Int31n(0), "invalid argument to Int31n");
  EXPECT_DEATH(fastrand::Int63n(-1), "invalid argument to Int63n");
}

TEST(Fastrand, ReadFillsWordsThenTailBytes) {
  // With draw d the wyrand state starts at d; the words and tail bytes follow
  // the step sequence exactly.
  auto expected = [](uint32_t seed, size_t n) {
    std::vector<uint8_t> out(n);
    uint64_t st = seed;
    size_t pos = 0;
    for (; n - pos >= 8; pos += 8) {
      uint64_t v = fastrand::detail::wyrandStep(st);
      for (int b = 0; b < 8; b++) out[pos + b] = uint8_t(v >> (8 * b));
    }
    for (size_t r = n - pos; r > 0; r--) out[pos++] = uint8_t(fastrand::detail::wyrandStep(st) >> (8 * r));
    return out;
  };
  for (size_t n : {size_t{0}, size_t{5}, size_t{16}, size_t{21}}) {
    Scripted src{{42u}};
    std::vector<uint8_t> buf(n, 0xAA);
    EXPECT_EQ(fastrand::detail::read(src, buf), n);
    EXPECT_EQ(src.used, n == 0 ? 0u : 1u) << n;
    EXPECT_EQ(buf, expected(42, n)) << n;
  }
  // Five tail bytes take five separate outputs: byte k is output k >> 8*(5-k).
  uint64_t st = 42;
  std::array<uint8_t, 5> five{};
  Scripted src{{42u}};
  fastrand::detail::read(src, five);
  for (int k = 0; k < 5; k++) EXPECT_EQ(five[k], uint8_t(fastrand::detail::wyrandStep(st) >> (8 * (5 - k))));

  std::vector<uint8_t> real(37);
  EXPECT_EQ(fastrand::Read(real), 37u);
}

TEST(Fastrand, ThreadsDrawIndependentSequences) {
  std::vector<uint64_t> a(4), b(4);
  std::thread t1([&] { for (auto& v : a) v = fastrand::Uint64(); });
  std::thread t2([&] { for (auto& v : b) v = fastrand::Uint64(); });
  t1.join();
  t2.join();
  EXPECT_NE(a, b);
}

TEST(Wyhash, CheckValuesAndPathBoundaries) {
  EXPECT_EQ(wyhash::Sum64String(""), 0x42bc986dc5eec4d3ULL);
  EXPECT_EQ(wyhash::Sum64String("abc"), 0xb4808df22d44ffcfULL);

  // Every length up to the two-lane path and past it: reads stay inside the
  // string (ASan checks the exact-size heap copies), results are distinct.
  std::set<uint64_t> seen;
  std::string pattern;
  for (int n = 0; n <= 200; n++) {
    std::unique_ptr<char[]> exact(new char[n]);
    for (int i = 0; i < n; i++) exact[i] = char('a' + (i * 7) % 26);
    uint64_t h = wyhash::Sum64String(std::string_view(exact.get(), n));
    EXPECT_TRUE(seen.insert(h).second) << n;
    EXPECT_NE(h, wyhash::Sum64StringWithSeed(std::string_view(exact.get(), n), 1)) << n;
  }
}

TEST(Wyhash, SixtyFourBytesTakeTheShortLoop) {
  // 64 bytes: three 16-byte passes and a 16-byte tail, no 64-byte pass.
  std::string s(64, '\0');
  for (int i = 0; i < 64; i++) s[i] = char(i * 3 + 1);
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  uint64_t h = wyhash::kP0;
  for (int k = 0; k < 3; k++)
    h = wyhash::wymix(ReadUnaligned64(p + 16 * k) ^ wyhash::kP1, ReadUnaligned64(p + 16 * k + 8) ^ h);
  uint64_t want = wyhash::wymix(wyhash::kP1 ^ 64, wyhash::wymix(ReadUnaligned64(p + 48) ^ wyhash::kP1,
                                                                ReadUnaligned64(p + 56) ^ h));
  EXPECT_EQ(wyhash::Sum64String(s), want);
}

TEST(Runtimex, UnalignedLoadsAndPid) {
  alignas(8) unsigned char bytes[16] = {0, 1, 2, 3, 4, 1, 2, 3, 4, 0xff};
  for (int off : {1, 5}) {
    EXPECT_EQ(ReadUnaligned32(bytes + off), 0x04030201u) << off;
    EXPECT_EQ(ReadUnaligned16(bytes + off), 0x0201u) << off;
  }
  EXPECT_EQ(ReadUnaligned64(bytes + 1), 0x0403020104030201ULL);
  EXPECT_EQ(ReadUnaligned64(bytes + 2), 0xff04030201040302ULL);  // zero-extended, no sign
  for (int i = 0; i < 100; i++) {
    int pid = Pid();
    EXPECT_GE(pid, 0);
    EXPECT_LT(pid, ProcessorCount());
  }
  std::string s = "hello";
  auto view = StringToBytes(s);
  EXPECT_EQ(static_cast<const void*>(view.data()), static_cast<const void*>(s.data()));
  EXPECT_EQ(view.size(), 5u);
}

}  // namespace
}  // namespace basekit
