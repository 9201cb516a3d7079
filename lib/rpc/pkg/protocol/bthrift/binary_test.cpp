#include "lib/rpc/pkg/protocol/bthrift/binary.h"

#include <gtest/gtest.h>

#include <vector>

#include "lib/rpc/pkg/protocol/bthrift/bytes.h"
#include "lib/rpc/pkg/protocol/bthrift/memory_protocol.h"
#include "lib/rpc/pkg/remote/codec/perrors/perrors.h"

namespace brisk::bthrift {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(BinaryProtocol, WritesAndLengths) {
  Bytes b(32, 0xEE);
  EXPECT_EQ(Binary.WriteMessageBegin(b, "Ping", CALL, 7), 16);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 16),
            (Bytes{0x80, 0x01, 0x00, 0x01, 0, 0, 0, 4, 0x50, 0x69, 0x6E, 0x67, 0, 0, 0, 7}));
  EXPECT_EQ(Binary.MessageBeginLength("Ping", CALL, 7), 16);
  EXPECT_EQ(Binary.WriteMapBegin(b, STRING, STRUCT, 2), 6);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 6), (Bytes{0x0B, 0x0C, 0, 0, 0, 2}));
  EXPECT_EQ(Binary.WriteString(b, ""), 4);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(Binary.WriteFieldBegin(b, "ignored", I64, -2), 3);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 3), (Bytes{0x0A, 0xFF, 0xFE}));
  EXPECT_EQ(Binary.WriteDouble(b, 1.5), 8);
  EXPECT_DOUBLE_EQ(Binary.ReadDouble(b).value, 1.5);
  EXPECT_EQ(Binary.StringLengthNocopy("abc"), 7);
  EXPECT_EQ(Binary.ListBeginLength(STRUCT, 1 << 30), 5);
}

TEST(BinaryProtocol, ReadsAndTheirFailures) {
  struct Case {
    const char* name;
    Bytes in;
    int n;
    std::string err;
  };
  auto str = [](const Bytes& b) {
    auto r = Binary.ReadString(b);
    return Case{"", b, r.n, r.err.Text()};
  };
  auto i32 = [](const Bytes& b) {
    auto r = Binary.ReadI32(b);
    return Case{"", b, r.n, r.err.Text()};
  };
  auto list = [](const Bytes& b) {
    auto r = Binary.ReadListBegin(b);
    return Case{"", b, r.n, r.err.Text()};
  };
  auto field = [](const Bytes& b) {
    auto r = Binary.ReadFieldBegin(b);
    return Case{"", b, r.n, r.err.Text()};
  };
  std::vector<std::pair<Case, Case>> cases = {
      {str({0, 0, 0, 0}), {"", {}, 4, ""}},
      {str({0, 0, 0, 3, 0x41, 0x42}), {"", {}, 4, "[ReadString] the string size greater than buf length"}},
      {str({0xFF, 0xFF, 0xFF, 0xFF}), {"", {}, 4, "[ReadString] the string size greater than buf length"}},
      {str({0, 0}), {"", {}, 0, "[ReadI32] buf length less than 4"}},
      {i32({1, 2, 3}), {"", {}, 0, "[ReadI32] buf length less than 4"}},
      {list({0x0C, 0xFF, 0xFF, 0xFF, 0xFF}), {"", {}, 5, "Invalid data length"}},
      {list({0x0C, 0, 0}), {"", {}, 1, "[ReadI32] buf length less than 4"}},
      {field({0}), {"", {}, 1, ""}},
      {field({}), {"", {}, 0, "[ReadByte] buf length less than 1"}},
      {field({0x0B, 0}), {"", {}, 1, "[ReadI16] buf length less than 2"}},
  };
  for (const auto& [got, want] : cases) {
    EXPECT_EQ(got.n, want.n) << testing::PrintToString(got.in);
    EXPECT_EQ(got.err, want.err) << testing::PrintToString(got.in);
  }
  EXPECT_FALSE(Binary.ReadBool(Bytes{2}).value);
  EXPECT_TRUE(Binary.ReadBool(Bytes{1}).value);
  EXPECT_EQ(perrors::TypeId(Binary.ReadI64(Bytes{1}).err), perrors::InvalidData);
  EXPECT_EQ(perrors::InvalidDataLength(), Binary.ReadListBegin(Bytes{0x0C, 0xFF, 0xFF, 0xFF, 0xFF}).err);
}

TEST(BinaryProtocol, MessageHeader) {
  struct Case {
    Bytes in;
    std::string err;
    int type;
  };
  for (const auto& c : std::vector<Case>{{{0, 0, 0, 5}, "Missing version in ReadMessageBegin", 0},
                                         {{0, 0, 0, 0}, "Bad version in ReadMessageBegin", 0},
                                         {{0x80, 0x02, 0, 1}, "Bad version in ReadMessageBegin", 0},
                                         {{0x80, 0x01, 0, 3, 0, 0, 0, 1, 0x41, 0, 0, 0, 9}, "", 3}}) {
    auto h = Binary.ReadMessageBegin(c.in);
    EXPECT_EQ(h.err.Text(), c.err);
    if (!c.err.empty()) EXPECT_EQ(perrors::TypeId(h.err), perrors::BadVersion);
    else {
      EXPECT_EQ(h.type, c.type);
      EXPECT_EQ(h.name, "A");
      EXPECT_EQ(h.seqId, 9);
      EXPECT_EQ(h.n, 13);
    }
  }
}

Bytes nestedLists(int depth) {
  Bytes b;
  for (int i = 0; i < depth - 1; ++i) b.insert(b.end(), {LIST, 0, 0, 0, 1});
  b.insert(b.end(), {I32, 0, 0, 0, 0});
  return b;
}

TEST(BinaryProtocol, SkipBoundsDepthTypesAndBytes) {
  auto deep = Binary.Skip(nestedLists(70), LIST);
  EXPECT_EQ(deep.err.Text(), "depth limit exceeded");
  EXPECT_EQ(perrors::TypeId(deep.err), perrors::DepthLimit);
  EXPECT_TRUE(perrors::IsThriftProtocolException(deep.err));
  Bytes ok = nestedLists(60);
  EXPECT_EQ(Binary.Skip(ok, LIST).n, int(ok.size()));
  EXPECT_FALSE(Binary.Skip(ok, LIST).err);

  auto unknown = Binary.Skip(Bytes{1, 2, 3}, TType(5));
  EXPECT_EQ(unknown.err.Text(), "unknown data type 5");
  EXPECT_EQ(unknown.n, 0);
  EXPECT_EQ(Binary.Skip(Bytes{9}, BOOL).n, 1);
  EXPECT_TRUE(Binary.Skip(Bytes{}, BOOL).err);
  // A struct with a map<string,i16> and a set<i64>, then stop.
  Bytes st = {MAP, 0, 1, STRING, I16, 0, 0, 0, 1, 0, 0, 0, 1, 'k', 0, 7, SET, 0, 2, I64, 0, 0, 0, 1,
              0, 0, 0, 0, 0, 0, 0, 9, DOUBLE, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  auto s = Binary.Skip(st, STRUCT);
  EXPECT_FALSE(s.err) << s.err.Text();
  EXPECT_EQ(s.n, int(st.size()));
  // Sizes that run past the end never report more than the span holds.
  struct Bad {
    Bytes in;
    TType type;
  };
  for (const Bad& bad : {Bad{{0, 0, 0, 9, 1}, STRING}, Bad{{LIST, 0, 1, STRING, 0, 0, 0, 2, 0, 0, 0, 1}, STRUCT}}) {
    auto r = Binary.Skip(bad.in, bad.type);
    EXPECT_TRUE(r.err);
    EXPECT_LE(size_t(r.n), bad.in.size());
  }
  EXPECT_TRUE(Binary.Skip(Bytes{I32, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0}, LIST).err);
}

TEST(MemoryProtocol, RoundTripsAndFailsLikeTheBinaryReads) {
  MemoryProtocol w;
  ASSERT_FALSE(w.WriteMessageBegin("m", REPLY, 3));
  ASSERT_FALSE(w.WriteFieldBegin("f", STRING, 4));
  ASSERT_FALSE(w.WriteString("hi"));
  ASSERT_FALSE(w.WriteMapBegin(I16, BOOL, 1));
  ASSERT_FALSE(w.WriteI16(-3));
  ASSERT_FALSE(w.WriteBool(true));
  ASSERT_FALSE(w.WriteByte(-1));
  MemoryProtocol r(w.Bytes());
  std::string name, s;
  int32_t type = 0, seq = 0, size = 0;
  TType t, k, v;
  int16_t id, i16;
  bool flag;
  int8_t byte;
  ASSERT_FALSE(r.ReadMessageBegin(name, type, seq));
  EXPECT_EQ(name, "m");
  EXPECT_EQ(seq, 3);
  ASSERT_FALSE(r.ReadFieldBegin(name, t, id));
  EXPECT_EQ(id, 4);
  ASSERT_FALSE(r.ReadString(s));
  EXPECT_EQ(s, "hi");
  ASSERT_FALSE(r.ReadMapBegin(k, v, size));
  ASSERT_FALSE(r.ReadI16(i16));
  EXPECT_EQ(i16, -3);
  ASSERT_FALSE(r.ReadBool(flag));
  ASSERT_FALSE(r.ReadByte(byte));
  EXPECT_EQ(byte, -1);
  EXPECT_EQ(r.RemainingBytes(), 0);
  EXPECT_EQ(r.ReadFieldBegin(name, t, id).Text(), "[ReadByte] buf length less than 1");
  EXPECT_EQ(id, 0);
}

TEST(ByteHelpers, SpansAndEndOfData) {
  Bytes b = {0, 3, 'a', 'b', 'c', 0, 5, 'x'};
  EXPECT_EQ(Bytes2Uint32NoCheck(b), 0x00036162u);
  EXPECT_EQ(*Bytes2Uint16(b, 0), 3);
  EXPECT_EQ(*Bytes2Uint8(b, 2), 'a');
  EXPECT_TRUE(convoy::Is(Bytes2Uint8(b, 8).error(), ErrEndOfData()));
  auto s = ReadString2BLen(b, 0);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->value, "abc");
  EXPECT_EQ(s->n, 5);
  EXPECT_TRUE(convoy::Is(ReadString2BLen(b, 5).error(), ErrEndOfData()));
  EXPECT_TRUE(convoy::Is(Bytes2Uint16(b, 7).error(), ErrEndOfData()));
}

}  // namespace
}  // namespace brisk::bthrift
