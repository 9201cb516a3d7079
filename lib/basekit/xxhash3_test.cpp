#include "lib/basekit/xxhash3.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <memory>
#include <string>
#include <vector>

namespace basekit::xxhash3 {
namespace {

struct VariantCase {
  AccumVariant variant;
  const char* name;
  bool (*usable)();
};

const VariantCase kVariants[] = {
    {AccumVariant::kScalar, "scalar", [] { return true; }},
    {AccumVariant::kSSE2, "sse2", detail::sse2Usable},
    {AccumVariant::kAVX2, "avx2", detail::avx2Usable},
};

// Every length 0..4096 on each loop against the reference library, with the
// input in an exact-size allocation at an odd address so any over-read or
// alignment assumption shows under the sanitizers.
TEST(Xxhash3, MatchesReferenceForEveryLengthOnEveryLoop) {
  std::vector<uint8_t> pattern(4097 + 1);
  uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (auto& b : pattern) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    b = static_cast<uint8_t>(x);
  }
  for (const auto& vc : kVariants) {
    if (!vc.usable()) {
      GTEST_LOG_(INFO) << vc.name << " not usable on this processor; skipped";
      continue;
    }
    for (size_t len = 0; len <= 4096; len++) {
      std::unique_ptr<uint8_t[]> buf(new uint8_t[len + 1]);
      uint8_t* p = buf.get() + 1;
      std::copy_n(pattern.data(), len, p);
      ASSERT_EQ(detail::hashWith(p, len, vc.variant), XXH3_64bits(p, len)) << vc.name << " length " << len;
    }
  }
}

TEST(Xxhash3, PublicEntryPoints) {
  EXPECT_EQ(Hash({}), 0x2d06800538d394c2ULL);
  EXPECT_EQ(HashString(""), 0x2d06800538d394c2ULL);
  for (size_t len : {1u, 3u, 16u, 17u, 128u, 129u, 240u, 241u, 1024u, 1025u, 2048u, 100000u}) {
    std::string s(len, '\0');
    for (size_t i = 0; i < len; i++) s[i] = static_cast<char>(i * 31 + 7);
    auto bytes = std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    EXPECT_EQ(HashString(s), Hash(bytes)) << len;
    EXPECT_EQ(Hash(bytes), XXH3_64bits(s.data(), s.size())) << len;
  }
}

}  // namespace
}  // namespace basekit::xxhash3
