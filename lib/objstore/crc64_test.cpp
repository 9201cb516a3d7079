#include "lib/objstore/crc64.h"

#include <lzma.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace objstore {
namespace {

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

uint64_t crcOf(const Crc64Table& tab, std::span<const uint8_t> d, uint64_t init = 0) {
  auto c = NewCRC(tab, init);
  c->Write(d);
  return c->Sum64();
}

TEST(Crc64, CheckValuesAndChunking) {
  auto c = NewCRC(ECMATable(), 0);
  EXPECT_EQ(c->Sum64(), 0u);
  c->Write(std::string_view("12345"));
  c->Write(std::string_view("6789"));
  EXPECT_EQ(c->Sum64(), 0x995DC9BBDF1939FAULL);
  EXPECT_EQ(c->Sum(""), std::string("\x99\x5D\xC9\xBB\xDF\x19\x39\xFA", 8));
  EXPECT_EQ(c->Sum("ab").substr(0, 2), "ab");
  EXPECT_EQ(c->Size(), 8);
  EXPECT_EQ(c->BlockSize(), 1);
  c->Reset();
  EXPECT_EQ(c->Sum64(), 0u);
}

// Every length 0..4096 at several alignments, on each path this build and
// CPU offer, against liblzma.
TEST(Crc64, MatchesLiblzmaOnEveryLengthOnEveryPath) {
  const auto data = randomBytes(4096 + 64, 1);
  for (Crc64Path want : {Crc64Path::kIsal, Crc64Path::kClmul, Crc64Path::kSlicing}) {
    const Crc64Table tab(kECMAPoly, want);
    if (tab.Path() != want) continue;  // not in this build or on this CPU
    for (size_t off : {0, 1, 3, 7, 8, 13, 31, 33}) {
      for (size_t n = 0; n <= 4096; ++n) {
        std::span<const uint8_t> d(data.data() + off, n);
        ASSERT_EQ(crcOf(tab, d), lzma_crc64(d.data(), d.size(), 0))
            << tab.PathName() << " length " << n << " offset " << off;
      }
    }
  }
}

TEST(Crc64, PathChoice) {
  EXPECT_EQ(Crc64Table(kECMAPoly, false).Path(), Crc64Path::kSlicing);
  EXPECT_EQ(Crc64Table(kECMAPoly, Crc64Path::kSlicing).Path(), Crc64Path::kSlicing);
#if defined(CONVOY_HAVE_ISAL)
  EXPECT_EQ(ECMATable().Path(), Crc64Path::kIsal);
#endif
  // Another polynomial never reaches the ECMA-only kernels, and still computes
  // its own CRC (CRC-64/GO-ISO's check value).
  const Crc64Table iso(0xD800000000000000ULL);
  EXPECT_NE(iso.Path(), Crc64Path::kIsal);
  EXPECT_EQ(iso.Update(0, "123456789", 9), 0xB90956C775A41001ULL);
}

TEST(Crc64, LargeInputsAndContinuation) {
  for (size_t n : {size_t(1) << 20, (size_t(1) << 24) + 7, size_t(3'000'001)}) {
    const auto d = randomBytes(n, static_cast<uint32_t>(n));
    const uint64_t want = lzma_crc64(d.data(), d.size(), 0);
    EXPECT_EQ(crcOf(ECMATable(), d), want);
    // Starting from the CRC of a prefix continues it, whatever the split.
    const size_t cut = n / 3 + 5;
    const uint64_t head = crcOf(ECMATable(), std::span(d).first(cut));
    EXPECT_EQ(crcOf(ECMATable(), std::span(d).subspan(cut), head), want);
  }
}

TEST(Crc64, CombineHalvesEqualsWhole) {
  const auto d = randomBytes(100'000, 7);
  for (size_t cut : {size_t(0), size_t(1), size_t(8), size_t(4095), size_t(50'000), d.size() - 1, d.size()}) {
    const auto a = std::span(d).first(cut);
    const auto b = std::span(d).subspan(cut);
    EXPECT_EQ(CRC64Combine(crcOf(ECMATable(), a), crcOf(ECMATable(), b), b.size()),
              lzma_crc64(d.data(), d.size(), 0))
        << "cut " << cut;
  }
  EXPECT_EQ(CRC64Combine(0x1234, 0xFFFF, 0), 0x1234u);  // len2 = 0 ignores crc2
}

}  // namespace
}  // namespace objstore
