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

// Every length 0..4096 at several alignments, through the fast path and the
// portable path, against liblzma.
TEST(Crc64, MatchesLiblzmaOnEveryLength) {
  const Crc64Table portable(kECMAPoly, /*allowClmul=*/false);
  const auto data = randomBytes(4096 + 16, 1);
  for (size_t n = 0; n <= 4096; ++n) {
    const size_t off = n % 13;
    std::span<const uint8_t> d(data.data() + off, n);
    const uint64_t want = lzma_crc64(d.data(), d.size(), 0);
    ASSERT_EQ(crcOf(ECMATable(), d), want) << "length " << n;
    ASSERT_EQ(crcOf(portable, d), want) << "length " << n;
  }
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
