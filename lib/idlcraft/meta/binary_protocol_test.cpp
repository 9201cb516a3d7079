#include "lib/idlcraft/meta/binary_protocol.h"

#include <gtest/gtest.h>

namespace idlcraft::meta {
namespace {

using Bytes = std::vector<uint8_t>;
const convoy::Context ctx;

Bytes bytesOf(std::initializer_list<int> v) {
  Bytes out;
  for (int b : v) out.push_back(static_cast<uint8_t>(b));
  return out;
}

TEST(IdlBinaryProtocolTest, MessageHeaders) {
  MemoryTransport strict;
  BinaryProtocol(strict).WithStrictWrite().WriteMessageBegin(ctx, "ping", TMessageType::CALL, 7);
  EXPECT_EQ(strict.Bytes(), bytesOf({0x80, 1, 0, 1, 0, 0, 0, 4, 'p', 'i', 'n', 'g', 0, 0, 0, 7}));
  MemoryTransport old;
  BinaryProtocol(old).WriteMessageBegin(ctx, "ping", TMessageType::CALL, 7);
  EXPECT_EQ(old.Bytes(), bytesOf({0, 0, 0, 4, 'p', 'i', 'n', 'g', 1, 0, 0, 0, 7}));

  for (MemoryTransport* m : {&strict, &old}) {
    BinaryProtocol p(*m);
    auto h = p.ReadMessageBegin(ctx);
    ASSERT_TRUE(h) << h.error().Text();
    EXPECT_EQ(h->name, "ping");
    EXPECT_EQ(h->type, TMessageType::CALL);
    EXPECT_EQ(h->seqid, 7);
  }
  struct Case {
    Bytes in;
    bool strictRead;
    convoy::Error want;
  };
  const Case cases[] = {
      {bytesOf({0, 0, 0, 4, 'p', 'i', 'n', 'g', 1, 0, 0, 0, 7}), true, ErrMissingVersion},
      {bytesOf({0x80, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}), false, ErrBadVersion},
  };
  for (const auto& c : cases) {
    MemoryTransport m(c.in);
    BinaryProtocol p(m);
    if (c.strictRead) p.WithStrictRead();
    auto h = p.ReadMessageBegin(ctx);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error(), c.want);
  }
  MemoryTransport loose(bytesOf({0x80, 1, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0, 9}));
  auto h = BinaryProtocol(loose).ReadMessageBegin(ctx);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->type, TMessageType::CALL);
  MemoryTransport emptyName(bytesOf({0, 0, 0, 0, 2, 0, 0, 0, 3}));
  h = BinaryProtocol(emptyName).ReadMessageBegin(ctx);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->name, "");
  EXPECT_EQ(h->type, TMessageType::REPLY);
  EXPECT_EQ(h->seqid, 3);
}

TEST(IdlBinaryProtocolTest, ScalarsAndLengths) {
  MemoryTransport m(bytesOf({2, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 9, 9, 9}));
  BinaryProtocol p(m);
  EXPECT_EQ(*p.ReadBool(ctx), false);  // only 1 is true
  auto stop = p.ReadFieldBegin(ctx);
  EXPECT_EQ(stop->type, TTypeID::STOP);
  EXPECT_EQ(m.Len(), 11u);  // one byte taken
  EXPECT_EQ(*p.ReadString(ctx), "");
  EXPECT_EQ(m.Len(), 7u);
  EXPECT_EQ(p.ReadString(ctx).error(), ErrInvalidDataLength);
  EXPECT_EQ(m.Len(), 3u);

  MemoryTransport two(bytesOf({1, 2}));
  EXPECT_EQ(BinaryProtocol(two).ReadI32(ctx).error(), ErrUnexpectedEOF);
  MemoryTransport none;
  EXPECT_EQ(BinaryProtocol(none).ReadI32(ctx).error(), ErrEOF);

  MemoryTransport rt;
  BinaryProtocol w(rt);
  std::string long100(100, 'x');
  ASSERT_FALSE(w.WriteString(ctx, long100));
  ASSERT_FALSE(w.WriteDouble(ctx, -2.5));
  ASSERT_FALSE(w.WriteI16(ctx, -2));
  ASSERT_FALSE(w.WriteI64(ctx, INT64_MIN));
  EXPECT_EQ(*w.ReadString(ctx), long100);
  EXPECT_EQ(*w.ReadDouble(ctx), -2.5);
  EXPECT_EQ(*w.ReadI16(ctx), -2);
  EXPECT_EQ(*w.ReadI64(ctx), INT64_MIN);
}

TEST(IdlBinaryProtocolTest, HugeDeclaredLengthsReserveOnlyWhatArrives) {
  // A 2 GiB length with three bytes behind it fails at the end of input
  // without reserving the declared size.
  MemoryTransport m(bytesOf({0x7F, 0xFF, 0xFF, 0xFF, 1, 2, 3}));
  auto r = BinaryProtocol(m).ReadBinary(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ErrUnexpectedEOF);
  MemoryTransport s(bytesOf({0x7F, 0xFF, 0xFF, 0xFF, 1, 2, 3}));
  EXPECT_EQ(BinaryProtocol(s).ReadString(ctx).error(), ErrUnexpectedEOF);
}

Bytes nestedStructs(int depth, bool innermostHasField) {
  Bytes out;
  for (int i = 1; i < depth; ++i) out.insert(out.end(), {12, 0, 1});  // a struct field holding the next level
  if (innermostHasField) out.insert(out.end(), {8, 0, 1, 0, 0, 0, 5});
  out.insert(out.end(), static_cast<size_t>(depth), 0);  // the STOPs
  return out;
}

TEST(IdlBinaryProtocolTest, SkipDepthAndUnknownTypes) {
  MemoryTransport ok(nestedStructs(64, false));
  EXPECT_FALSE(BinaryProtocol(ok).Skip(ctx, TTypeID::STRUCT));
  MemoryTransport deep(nestedStructs(64, true));
  EXPECT_EQ(BinaryProtocol(deep).Skip(ctx, TTypeID::STRUCT), ErrDepthLimitExceeded);

  MemoryTransport any;
  EXPECT_EQ(BinaryProtocol(any).Skip(ctx, static_cast<TTypeID>(16)).Text(), "Unknown data type 16");
  MemoryTransport inStruct(bytesOf({16, 0, 1, 0}));
  EXPECT_EQ(BinaryProtocol(inStruct).Skip(ctx, TTypeID::STRUCT).Text(), "Unknown data type 16");
  MemoryTransport containers(bytesOf({11, 8, 0, 0, 0, 1, 0, 0, 0, 1, 'a', 0, 0, 0, 9,  // map<string,i32>
                                      8, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2}));        // list<i32>
  BinaryProtocol cp(containers);
  EXPECT_FALSE(cp.Skip(ctx, TTypeID::MAP));
  EXPECT_FALSE(cp.Skip(ctx, TTypeID::LIST));
  EXPECT_EQ(containers.Len(), 0u);
}

// A transport with only the six plain operations.
class PlainTransport final : public Transport {
 public:
  convoy::Error Close() override { return {}; }
  convoy::Error Flush(const convoy::Context&) override { return {}; }
  bool IsOpen() override { return true; }
  convoy::Error Open() override { return {}; }
  IoResult Read(std::span<uint8_t> buf) override {
    if (pos_ >= data_.size()) return {0, ErrEOF};
    buf[0] = data_[pos_++];
    return {1, pos_ == data_.size() ? ErrEOF : convoy::Error()};  // the last byte comes with EOF
  }
  IoResult Write(std::span<const uint8_t> data) override {
    ++writes_;
    written_.insert(written_.end(), data.begin(), data.end());
    return {data.size(), {}};
  }
  Bytes data_;
  size_t pos_ = 0;
  Bytes written_;
  int writes_ = 0;
};

TEST(IdlBinaryProtocolTest, RichTransportAdapter) {
  MemoryTransport mem;
  EXPECT_EQ(MakeRichTransport(mem).get(), &mem);
  PlainTransport plain;
  plain.data_ = {42};
  auto rich = MakeRichTransport(plain);
  ASSERT_NE(static_cast<void*>(rich.get()), static_cast<void*>(&plain));
  EXPECT_EQ(rich->WriteString("abc").n, 3u);
  EXPECT_EQ(plain.writes_, 1);
  auto b = rich->ReadByte();
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, 42);
  EXPECT_EQ(rich->ReadByte().error(), ErrEOF);

  MemoryTransport m(bytesOf({1, 2, 3}));
  ASSERT_FALSE(m.Close());
  EXPECT_EQ(m.ReadByte().error(), ErrEOF);
}

TEST(IdlTypesTest, NamesAndSql) {
  EXPECT_EQ(String(static_cast<TTypeID>(5)), "<UNSET>");
  EXPECT_EQ(String(static_cast<TRequiredness>(3)), "<UNSET>");
  EXPECT_EQ(String(TMessageType::INVALID_MESSAGE_TYPE), "INVALID_MESSAGE_TYPE");
  TTypeID t = TTypeID::LIST;
  EXPECT_FALSE(Scan(t, SqlValue{}));
  EXPECT_EQ(t, TTypeID::STOP);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(Value(static_cast<const TRequiredness*>(nullptr))));
}

}  // namespace
}  // namespace idlcraft::meta
