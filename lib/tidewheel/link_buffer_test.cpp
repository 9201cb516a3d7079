#include "lib/tidewheel/link_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <thread>

#include "lib/tidewheel/errors.h"

namespace tidewheel {
namespace {

template <typename T>
convoy::Error errOf(const convoy::Result<T>& r) {
  return r.has_value() ? convoy::Error() : r.error();
}

std::string str(std::span<uint8_t> s) { return std::string(s.begin(), s.end()); }

std::vector<uint8_t> pattern(size_t n, uint8_t seed = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

// Writes `a` then `b` so that they land in two different nodes.
void writeTwoNodes(LinkBuffer& buf, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  ASSERT_TRUE(buf.WriteBinary(a).has_value());
  ASSERT_TRUE(buf.Flush().ok());
  auto s = buf.Malloc(static_cast<int>(b.size()) + 8192);  // forces a fresh node
  ASSERT_TRUE(s.has_value());
  std::copy(b.begin(), b.end(), s->begin());
  ASSERT_TRUE(buf.MallocAck(static_cast<int>(b.size())).ok());
  ASSERT_TRUE(buf.Flush().ok());
}

TEST(LinkBufferTest, FreshBufferReservesThenPublishes) {
  LinkBuffer buf;
  EXPECT_EQ(buf.Len(), 0);
  auto s = buf.Malloc(10);
  ASSERT_TRUE(s.has_value());
  std::fill(s->begin(), s->end(), 'x');
  EXPECT_EQ(buf.MallocLen(), 10);
  EXPECT_EQ(buf.Len(), 0);
  buf.Flush();
  EXPECT_EQ(buf.MallocLen(), 0);
  EXPECT_EQ(buf.Len(), 10);
  EXPECT_EQ(str(*buf.Next(10)), "xxxxxxxxxx");
}

TEST(LinkBufferTest, NotEnoughErrorsChangeNothing) {
  LinkBuffer buf;
  buf.WriteString("abc");
  buf.Flush();
  struct Case {
    const char* name;
    std::function<convoy::Error()> op;
    std::string text;
  };
  std::vector<Case> cases = {
      {"next", [&] { return errOf(buf.Next(4)); }, "link buffer next[4] not enough"},
      {"peek", [&] { return errOf(buf.Peek(4)); }, "link buffer peek[4] not enough"},
      {"skip", [&] { return buf.Skip(4); }, "link buffer skip[4] not enough"},
      {"string", [&] { return errOf(buf.ReadString(4)); }, "link buffer read string[4] not enough"},
      {"binary", [&] { return errOf(buf.ReadBinary(4)); }, "link buffer read binary[4] not enough"},
      {"slice", [&] { return errOf(buf.Slice(4)); }, "link buffer readv[4] not enough"},
      {"until", [&] { return errOf(buf.Until(10)); }, "link buffer read slice cannot find: '1010'"},
      {"mallocack", [&] { return buf.MallocAck(-1); }, "link buffer malloc ack[-1] invalid"},
  };
  for (auto& c : cases) {
    convoy::Error err = c.op();
    EXPECT_EQ(err.Text(), c.text) << c.name;
    EXPECT_EQ(tidewheel::ErrorCode(err), 0) << c.name << ": plain text, not a coded error";
    EXPECT_EQ(buf.Len(), 3) << c.name;
  }
  EXPECT_EQ(str(*buf.Next(3)), "abc");
  EXPECT_EQ(buf.ReadByte().error().Text(), "link buffer read byte is empty");
  LinkBuffer other;
  struct NotLink : Writer {
    convoy::Error Append(Writer&) override { return {}; }
    convoy::Error Flush() override { return {}; }
    convoy::Result<std::span<uint8_t>> Malloc(int) override { return std::span<uint8_t>(); }
    convoy::Error MallocAck(int) override { return {}; }
    int MallocLen() override { return 0; }
    convoy::Result<int> WriteBinary(std::span<const uint8_t>) override { return 0; }
    convoy::Error WriteByte(uint8_t) override { return {}; }
    convoy::Error WriteDirect(std::span<const uint8_t>, int) override { return {}; }
    convoy::Result<int> WriteString(std::string_view) override { return 0; }
  } notLink;
  EXPECT_EQ(other.Append(notLink).Text(), "unsupported writer which is not LinkBuffer");
}

TEST(LinkBufferTest, NonPositiveCountsReturnEmptyAtOnce) {
  LinkBuffer buf;
  for (int n : {0, -1}) {
    EXPECT_TRUE(buf.Next(n)->empty());
    EXPECT_TRUE(buf.Peek(n)->empty());
    EXPECT_TRUE(buf.Skip(n).ok());
    EXPECT_TRUE(buf.ReadString(n)->empty());
    auto sl = buf.Slice(n);
    ASSERT_TRUE(sl.has_value());
    EXPECT_EQ((*sl)->Len(), 0);
  }
}

TEST(LinkBufferTest, ViewsInOneNodeCopiesAcrossNodes) {
  // Multi-node reads: up to 1024 bytes take fresh memory, above that a cache
  // span held until Release.
  struct Case {
    int firstLen, secondLen, readLen;
    size_t cached;
  };
  for (Case c : {Case{512, 512, 1024, 0}, Case{600, 600, 1025, 1}, Case{100, 5000, 5100, 1}}) {
    LinkBuffer buf;
    auto a = pattern(static_cast<size_t>(c.firstLen), 1), b = pattern(static_cast<size_t>(c.secondLen), 99);
    writeTwoNodes(buf, a, b);
    std::vector<uint8_t> want(a);
    want.insert(want.end(), b.begin(), b.end());
    want.resize(static_cast<size_t>(c.readLen));
    auto peeked = buf.Peek(c.readLen);
    ASSERT_TRUE(peeked.has_value());
    EXPECT_EQ(std::vector<uint8_t>(peeked->begin(), peeked->end()), want);
    EXPECT_EQ(buf.Len(), c.firstLen + c.secondLen);
    auto got = buf.Next(c.readLen);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(std::vector<uint8_t>(got->begin(), got->end()), want);
    EXPECT_EQ(buf.cachedCopies(), c.cached * 2) << c.readLen;  // the Peek and the Next
    buf.Release();
    EXPECT_EQ(buf.cachedCopies(), 0u);
  }
  LinkBuffer one;
  one.WriteString("hello world");
  one.Flush();
  auto v1 = one.Peek(5);
  auto v2 = one.Next(5);
  EXPECT_EQ(v1->data(), v2->data()) << "one node: a view, not a copy";
}

TEST(LinkBufferTest, UntilAndReadersAcrossNodes) {
  LinkBuffer buf;
  std::vector<uint8_t> a(3000, 'a'), b(10, 'b');
  b[4] = '\n';
  writeTwoNodes(buf, a, b);
  auto line = buf.Until('\n');
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->size(), 3005u);
  EXPECT_EQ(line->back(), '\n');
  EXPECT_EQ(*buf.ReadString(2), "bb");
  EXPECT_EQ(*buf.ReadByte(), 'b');
  EXPECT_EQ(buf.Len(), 2);
}

TEST(LinkBufferTest, SliceOutlivesItsSource) {
  auto a = pattern(3000, 3), b = pattern(3000, 5);
  std::unique_ptr<Reader> slice;
  {
    LinkBuffer buf;
    writeTwoNodes(buf, a, b);
    ASSERT_TRUE(buf.Skip(10).ok());
    auto s = buf.Slice(4000);
    ASSERT_TRUE(s.has_value());
    slice = std::move(*s);
    EXPECT_EQ(buf.Len(), 6000 - 4010);
    auto rest = buf.Next(buf.Len());
    EXPECT_EQ(std::vector<uint8_t>(rest->begin(), rest->end()), std::vector<uint8_t>(b.begin() + 1010, b.end()));
    buf.Close();
  }
  std::vector<uint8_t> want(a.begin() + 10, a.end());
  want.insert(want.end(), b.begin(), b.begin() + 1010);
  auto got = slice->ReadBinary(4000);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, want);
  EXPECT_TRUE(slice->Release().ok());
  EXPECT_EQ(slice->Len(), 0);
}

TEST(LinkBufferTest, MallocAckKeepsOnlyThePrefix) {
  LinkBuffer buf;
  auto s = buf.Malloc(100);
  std::fill(s->begin(), s->end(), 'z');
  ASSERT_TRUE(buf.MallocAck(0).ok());
  buf.Flush();
  EXPECT_EQ(buf.Len(), 0);
  s = buf.Malloc(100);
  std::iota(s->begin(), s->end(), 0);
  ASSERT_TRUE(buf.MallocAck(30).ok());
  EXPECT_EQ(buf.MallocLen(), 30);
  buf.Flush();
  EXPECT_EQ(buf.Len(), 30);
  EXPECT_EQ((*buf.Next(30))[29], 29);
}

TEST(LinkBufferTest, WritesCopyTheCallersBytes) {
  for (size_t n : {size_t(4096), size_t(4097), size_t(100000)}) {
    LinkBuffer buf;
    auto p = pattern(n);
    auto want = p;
    ASSERT_EQ(*buf.WriteBinary(p), static_cast<int>(n));
    std::fill(p.begin(), p.end(), 0xEE);  // the caller reuses its memory at once
    buf.Flush();
    auto got = buf.ReadBinary(static_cast<int>(n));
    EXPECT_EQ(*got, want) << n;
  }
}

TEST(LinkBufferTest, WriteDirectInsertsBeforeTheTail) {
  for (int remain : {40, 0, 100}) {
    LinkBuffer buf;
    auto s = buf.Malloc(100);
    for (int i = 0; i < 100; ++i) (*s)[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    std::vector<uint8_t> p(5000, 0xAB);
    ASSERT_TRUE(buf.WriteDirect(p, remain).ok());
    std::fill(p.begin(), p.end(), 0);  // copied, not referenced
    EXPECT_EQ(buf.MallocLen(), 5100);
    buf.Flush();
    auto got = *buf.ReadBinary(5100);
    std::vector<uint8_t> want;
    for (int i = 0; i < 100 - remain; ++i) want.push_back(static_cast<uint8_t>(i));
    want.insert(want.end(), 5000, 0xAB);
    for (int i = 100 - remain; i < 100; ++i) want.push_back(static_cast<uint8_t>(i));
    EXPECT_EQ(got, want) << remain;
    // The buffer stays writable after the split.
    buf.WriteString("tail");
    buf.Flush();
    EXPECT_EQ(*buf.ReadString(4), "tail");
  }
}

TEST(LinkBufferTest, LargeWriteNodeIsRetiredOnFlush) {
  LinkBuffer buf;
  auto s = buf.Malloc(16384);
  uint8_t* big = s->data();
  buf.Flush();
  auto t = buf.Malloc(10);
  EXPECT_TRUE(t->data() < big || t->data() >= big + 16384) << "next Malloc goes into a new node";
}

TEST(LinkBufferTest, AppendMovesContentAndReservations) {
  LinkBuffer a, b;
  a.WriteString("head-");
  a.Flush();
  b.WriteString("pub-");
  b.Flush();
  b.WriteString("unpub");
  ASSERT_TRUE(a.Append(b).ok());
  EXPECT_EQ(a.Len(), 9);
  EXPECT_EQ(a.MallocLen(), 5);
  a.Flush();
  EXPECT_EQ(*a.ReadString(14), "head-pub-unpub");
}

TEST(LinkBufferTest, PollerBookingAndTailReset) {
  LinkBuffer buf(8192);
  auto span = buf.book(512, 8192);
  ASSERT_EQ(span.size(), 512u);
  std::memcpy(span.data(), "abcdef", 6);
  EXPECT_EQ(buf.bookAck(6), 6);
  EXPECT_EQ(buf.indexByte('d', 0), 3);
  EXPECT_EQ(buf.indexByte('a', 1), -1);
  EXPECT_EQ(buf.indexByte('a', 6), -1);
  EXPECT_EQ(*buf.ReadString(6), "abcdef");
  EXPECT_EQ(buf.calcMaxSize(), 6);
  buf.resetTail(8192);
  buf.Release();
  EXPECT_EQ(buf.book(512, 8192).data(), span.data()) << "an emptied tail is reused in place";
  buf.bookAck(0);
  buf.resetTail(16384);
  buf.Release();
  auto fresh = buf.book(512, 16384);
  EXPECT_NE(fresh.data(), span.data());
  buf.bookAck(static_cast<int>(fresh.size()));
  EXPECT_EQ(buf.Len(), 512);
}

// One writer publishes a numbered byte stream in odd-sized pieces while one
// reader consumes it with every kind of read; run under ThreadSanitizer.
TEST(LinkBufferTest, ReaderWriterStress) {
  LinkBuffer buf;
  constexpr int64_t kTotal = 4 << 20;
  std::thread writer([&] {
    int64_t sent = 0;
    int step = 0;
    while (sent < kTotal) {
      int n = static_cast<int>(std::min<int64_t>(kTotal - sent, 1 + (step++ * 37) % 9000));
      if (step % 3 == 0) {
        std::vector<uint8_t> p(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) p[static_cast<size_t>(i)] = static_cast<uint8_t>(sent + i);
        buf.WriteBinary(p);
      } else {
        auto s = buf.Malloc(n);
        for (int i = 0; i < n; ++i) (*s)[static_cast<size_t>(i)] = static_cast<uint8_t>(sent + i);
      }
      buf.Flush();
      sent += n;
      while (buf.Len() > (1 << 20)) std::this_thread::yield();
    }
  });
  int64_t got = 0;
  int step = 0;
  bool ok = true;
  while (got < kTotal && ok) {
    int want = static_cast<int>(std::min<int64_t>(kTotal - got, 1 + (step * 53) % 7000));
    if (buf.Len() < want) {
      std::this_thread::yield();
      continue;
    }
    std::vector<uint8_t> data;
    switch (step++ % 4) {
      case 0: {
        auto v = buf.Next(want);
        data.assign(v->begin(), v->end());
        break;
      }
      case 1: data = *buf.ReadBinary(want); break;
      case 2: {
        auto sl = buf.Slice(want);
        data = *(*sl)->ReadBinary(want);
        break;
      }
      default: {
        auto v = buf.Peek(want);
        data.assign(v->begin(), v->end());
        buf.Skip(want);
      }
    }
    for (int i = 0; i < want; ++i) {
      if (data[static_cast<size_t>(i)] != static_cast<uint8_t>(got + i)) ok = false;
    }
    got += want;
    buf.Release();
  }
  writer.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(got, kTotal);
}

}  // namespace
}  // namespace tidewheel
