#include "lib/rpc/pkg/remote/bytebuf.h"

#include <gtest/gtest.h>

#include <cstring>

#include "lib/tidewheel/link_buffer.h"

namespace brisk::remote {
namespace {

std::vector<uint8_t> bytesOf(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(DefaultByteBuffer, GrowsByDoublingAndKeepsWrittenBytes) {
  for (int size : {0, -5}) {
    ByteBuffer* b = NewWriterBuffer(size);
    auto first = b->Malloc(1);
    ASSERT_TRUE(first);
    (*first)[0] = 0xAB;
    std::string big(299, 'x');
    EXPECT_EQ(b->WriteString(big).first, 299);
    EXPECT_EQ(b->MallocLen(), 300);
    auto all = b->Bytes();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 300u);
    EXPECT_EQ((*all)[0], 0xAB);
    // Bytes is a copy.
    (*all)[0] = 0;
    EXPECT_EQ((*b->Bytes())[0], 0xAB);
    b->Release({});
  }
  ByteBuffer* one = NewWriterBuffer(1);
  std::vector<uint8_t> k(1000, 7);
  EXPECT_EQ(one->WriteBinary(k).first, 1000);
  EXPECT_EQ(one->MallocLen(), 1000);
  one->Release({});
}

TEST(DefaultByteBuffer, WriterRefusesEveryReadWithItsOwnText) {
  ByteBuffer* b = NewWriterBuffer(16);
  uint8_t p[4];
  const struct {
    const char* op;
    convoy::Error err;
  } cases[] = {
      {"Next", b->Next(1).error()},
      {"Peek", b->Peek(1).error()},
      {"Skip", b->Skip(1)},
      {"Read", b->Read(p).second},
      {"ReadString", b->ReadString(1).error()},
      {"ReadBinary", b->ReadBinary(1).error()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.err.Text(), std::string("unreadable buffer, cannot support ") + c.op);
  EXPECT_EQ(b->Read(p).first, -1);
  EXPECT_EQ(b->ReadableLen(), -1);
  EXPECT_EQ(b->ReadLen(), 0);
  b->Release({});
}

TEST(DefaultByteBuffer, ShortNextStillMovesTheReadIndex) {
  auto data = bytesOf("abcd");
  ByteBuffer* b = internal::newReadableDefaultBuffer(data);
  EXPECT_EQ(b->Next(6).error().Text(), "default byteBuffer not enough, read[6] but remain[4]");
  EXPECT_EQ(b->ReadLen(), 6);
  EXPECT_TRUE(convoy::Is(b->Next(1).error(), ErrEOF()));
  EXPECT_TRUE(convoy::Is(b->Peek(1).error(), ErrEOF()));
  EXPECT_TRUE(convoy::Is(b->Skip(1), ErrEOF()));
  uint8_t p[10];
  auto [n, err] = b->Read(p);
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(convoy::Is(err, ErrEOF()));
  EXPECT_EQ(b->Bytes().error().Text(), "unwritable buffer, cannot support Bytes");
  EXPECT_EQ(b->Malloc(1).error().Text(), "unwritable buffer, cannot support Malloc");
  b->Release({});

  ByteBuffer* r = internal::newReadableDefaultBuffer(data);
  auto [k, e] = r->Read(p);
  EXPECT_EQ(k, 4);
  EXPECT_FALSE(e);
  EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
  EXPECT_TRUE(convoy::Is(r->Read(p).second, ErrEOF()));
  r->Release({});
}

TEST(DefaultByteBuffer, ReservationSurvivesGrowth) {
  ByteBuffer* b = NewWriterBuffer(8);
  auto r = Reserve(*b, 4);
  ASSERT_TRUE(r);
  std::vector<uint8_t> body(1000, 1);
  b->WriteBinary(body);  // moves the storage
  r->PutUint32(0, 0x01020304);
  auto all = *b->Bytes();
  EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  b->Release({});
}

TEST(DefaultByteBuffer, AppendBufferMovesAndReleasesTheOther) {
  ByteBuffer* a = NewWriterBuffer(4);
  ByteBuffer* o = a->NewBuffer();
  a->WriteString("ab");
  o->WriteString("cdef");
  EXPECT_FALSE(a->AppendBuffer(o));
  EXPECT_EQ(*a->Bytes(), bytesOf("abcdef"));
  a->Release({});
}

TEST(TidewheelByteBuffer, PassesThroughToTheChainedBuffer) {
  tidewheel::LinkBuffer lb;
  lb.WriteString("hello world");
  lb.Flush();
  ByteBuffer* r = NewReaderByteBuffer(&lb);
  EXPECT_EQ(r->ReadableLen(), 11);
  ASSERT_TRUE(r->Peek(5));
  ASSERT_FALSE(r->Skip(1));
  EXPECT_EQ(r->ReadLen(), 0);  // Peek and Skip do not count
  auto n = r->Next(5);
  ASSERT_TRUE(n);
  EXPECT_EQ(r->ReadLen(), 5);
  EXPECT_FALSE(r->Next(100));
  EXPECT_EQ(r->ReadLen(), 5);  // a failed Next does not count
  EXPECT_EQ(*r->ReadString(2), "wo");  // after the skipped "h" and "ello "
  EXPECT_EQ(r->ReadLen(), 7);
  EXPECT_EQ(r->Bytes().error().Text(), "method Bytes() not support in tidewheel bytebuf");
  uint8_t p[4];
  EXPECT_EQ(r->Read(p).second.Text(), "ioReader is nil");
  EXPECT_EQ(r->Malloc(1).error().Text(), "unwritable buffer, cannot support Malloc");
  EXPECT_EQ(r->MallocLen(), -1);
  EXPECT_FALSE(r->Release({}));

  tidewheel::LinkBuffer out;
  ByteBuffer* w = NewWriterByteBuffer(&out);
  EXPECT_EQ(w->Write(bytesOf("x")).second.Text(), "ioWriter is nil");
  EXPECT_EQ(w->Bytes().error().Text(), "method Bytes() not support in tidewheel bytebuf");
  EXPECT_EQ(w->ReadableLen(), -1);
  auto head = Reserve(*w, 4);
  ASSERT_TRUE(head);
  ByteBuffer* extra = w->NewBuffer();
  extra->WriteString("payload");
  EXPECT_FALSE(w->AppendBuffer(extra));
  head->PutUint32(0, 7);
  EXPECT_FALSE(w->Flush());
  EXPECT_FALSE(w->Release({}));
  EXPECT_EQ(out.Bytes(), (std::vector<uint8_t>{0, 0, 0, 7, 'p', 'a', 'y', 'l', 'o', 'a', 'd'}));

  // A recycled adapter taken for a chained buffer has no plain writer.
  ByteBuffer* again = NewWriterByteBuffer(&out);
  EXPECT_EQ(again->Write(bytesOf("x")).second.Text(), "ioWriter is nil");
  again->Release({});
}

}  // namespace
}  // namespace brisk::remote
