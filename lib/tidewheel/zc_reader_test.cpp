#include "lib/tidewheel/zc_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "lib/tidewheel/errors.h"

namespace tidewheel {
namespace {

// Delivers `data` at most `chunk` bytes per read; optionally reports the end
// of input together with the last bytes.
struct ChunkReader : ByteReader {
  ChunkReader(std::string d, size_t c, bool eofWithData = false) : data(std::move(d)), chunk(c), eofWithData(eofWithData) {}
  std::pair<ssize_t, convoy::Error> Read(std::span<uint8_t> p) override {
    ++reads;
    if (pos >= data.size()) return {0, ErrEOF()};
    size_t n = std::min({chunk, p.size(), data.size() - pos});
    std::memcpy(p.data(), data.data() + pos, n);
    pos += n;
    if (eofWithData && pos >= data.size()) return {static_cast<ssize_t>(n), ErrEOF()};
    return {static_cast<ssize_t>(n), {}};
  }
  std::string data;
  size_t chunk;
  bool eofWithData;
  size_t pos = 0;
  int reads = 0;
};

struct NegativeReader : ByteReader {
  std::pair<ssize_t, convoy::Error> Read(std::span<uint8_t>) override { return {-3, {}}; }
};

TEST(ZeroCopyReader, FillsOnDemand) {
  auto src = std::make_shared<ChunkReader>("abcdefghijklmnop", 3);
  auto r = NewReader(src);
  auto got = r->Next(10);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(std::string(got->begin(), got->end()), "abcdefghij");
  EXPECT_EQ(src->reads, 4);
  EXPECT_EQ(r->Len(), 2);
  EXPECT_FALSE(r->Until('z').has_value());
  EXPECT_EQ(src->reads, 4) << "Until searches only what is buffered";

  std::string big(16 * 4096 * 2 + 77, 'q');
  auto bigSrc = std::make_shared<ChunkReader>(big, 4096);
  auto br = NewReader(bigSrc);
  auto all = br->ReadString(static_cast<int>(big.size()));
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(*all, big);
}

TEST(ZeroCopyReader, EndOfInputAndBadCounts) {
  auto src = std::make_shared<ChunkReader>("12345", 100, /*eofWithData=*/true);
  auto r = NewReader(src);
  auto first = r->Next(5);
  ASSERT_FALSE(first.has_value()) << "bytes that came with the end still fail the request";
  EXPECT_TRUE(convoy::Is(first.error(), ErrEndOfStream()));
  EXPECT_TRUE(convoy::Is(first.error(), ErrConnClosed()));
  int reads = src->reads;
  auto again = r->Next(5);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(std::string(again->begin(), again->end()), "12345");
  EXPECT_EQ(src->reads, reads) << "served from the buffer";
  EXPECT_TRUE(convoy::Is(r->ReadByte().error(), ErrEndOfStream()));

  auto neg = NewReader(std::make_shared<NegativeReader>());
  EXPECT_EQ(neg->Next(1).error().Text(), "zcReader fill negative count[-3]");
}

}  // namespace
}  // namespace tidewheel
