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

// A second implementation written from the algorithm with its own constants
// and byte loads, so a wrong constant or branch in the kit's code shows.
namespace ref {
uint64_t mix(uint64_t a, uint64_t b) {
  unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(r >> 64) ^ static_cast<uint64_t>(r);
}
uint64_t le(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint64_t hash(std::string_view s, uint64_t seed = 0xa0761d6478bd642full) {
  const uint64_t p1 = 0xe7037ed1a0b428dbull, p2 = 0x8ebc6af09c88c6e3ull, p3 = 0x589965cc75374cc3ull,
                 p4 = 0x1d8e4e27c47d124full;
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const uint64_t L = s.size();
  size_t i = s.size();
  uint64_t h = seed;
  if (i > 64) {
    uint64_t h2 = h;
    while (i > 64) {
      uint64_t nh = mix(le(b, 8) ^ p1, le(b + 8, 8) ^ h) ^ mix(le(b + 16, 8) ^ p2, le(b + 24, 8) ^ h);
      h2 = mix(le(b + 32, 8) ^ p3, le(b + 40, 8) ^ h2) ^ mix(le(b + 48, 8) ^ p4, le(b + 56, 8) ^ h2);
      h = nh;
      b += 64;
      i -= 64;
    }
    h ^= h2;
  }
  while (i > 16) {
    h = mix(le(b, 8) ^ p1, le(b + 8, 8) ^ h);
    b += 16;
    i -= 16;
  }
  if (i == 0) return mix(p1, mix(p1, h));
  uint64_t a, c = 0;
  if (i <= 3) {
    a = (uint64_t{b[0]} << 16) | (uint64_t{b[i / 2]} << 8) | b[i - 1];
  } else if (i == 4) {
    a = le(b, 4);
  } else if (i < 8) {
    a = le(b, 4);
    c = le(b + i - 4, 4);
  } else if (i == 8) {
    a = le(b, 8);
  } else {
    a = le(b, 8);
    c = le(b + i - 8, 8);
  }
  return mix(p1 ^ L, mix(a ^ p1, c ^ h));
}
}  // namespace ref

// Every length up to three 64-byte blocks and a tail (each branch of the
// tail, the 16-byte loop, the 64-byte loop with both lanes), odd seeds too.
TEST(Wyhash, AgreesWithAnIndependentImplementation) {
  EXPECT_EQ(ref::hash(""), 0x42bc986dc5eec4d3ull);  // the published check values hold for the reference
  EXPECT_EQ(ref::hash("abc"), 0xb4808df22d44ffcfull);
  std::string s(260, '\0');
  for (size_t i = 0; i < s.size(); i++) s[i] = static_cast<char>(i * 131 + 7);
  for (size_t n = 0; n <= s.size(); ++n) {
    std::string_view v(s.data(), n);
    ASSERT_EQ(wyhash::Sum64String(v), ref::hash(v)) << n;
    ASSERT_EQ(wyhash::Sum64StringWithSeed(v, 0x9e3779b97f4a7c15ull), ref::hash(v, 0x9e3779b97f4a7c15ull)) << n;
  }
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
