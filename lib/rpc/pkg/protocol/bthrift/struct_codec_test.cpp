// The descriptor-driven runtime on a hand-declared record that uses the
// kinds of value the executor protocol does not: small integers, doubles,
// optional bools, lists of scalars and a self-nesting message.
#include "lib/rpc/pkg/protocol/bthrift/struct_codec.h"

#include <gtest/gtest.h>

#include "lib/rpc/pkg/protocol/bthrift/memory_protocol.h"

namespace brisk::bthrift {
namespace {

enum class Color : int64_t { Red = 0, Blue = 1 };
constexpr EnumValueDesc kColorValues[] = {{0, "Red"}, {1, "Blue"}};
constexpr EnumDesc kColorDesc{"Color", kColorValues, "not a valid Color string"};
const EnumDesc& EnumDescOf(Color) { return kColorDesc; }

struct Node {
  int8_t B = 0;
  int16_t S = 0;
  double D = 0;
  std::optional<bool> Flag;
  std::vector<int32_t> Nums;
  std::vector<Color> Colors;
  std::shared_ptr<Node> Next;

  static const StructDesc& Descriptor();
};

const StructDesc& Node::Descriptor() {
  static constexpr FieldDesc kFields[] = {
      {1, "b", "B", Requiredness::Required, BYTE, true, "byte", "1,required,byte", "b", 0, FieldOpsFor<&Node::B>()},
      {2, "s", "S", Requiredness::Default, I16, true, "i16", "2,default,i16", "s", 0, FieldOpsFor<&Node::S>()},
      {3, "d", "D", Requiredness::Default, DOUBLE, true, "double", "3,default,double", "d", 0, FieldOpsFor<&Node::D>()},
      {4, "flag", "Flag", Requiredness::Optional, BOOL, true, "bool", "4,optional,bool", "flag", 0,
       FieldOpsFor<&Node::Flag>()},
      {5, "nums", "Nums", Requiredness::Default, LIST, false, "list<i32>", "5,default,list<i32>", "nums", 0,
       FieldOpsFor<&Node::Nums>()},
      {6, "colors", "Colors", Requiredness::Default, LIST, false, "list<Color>", "6,default,list<Color>", "colors",
       0, FieldOpsFor<&Node::Colors>()},
      {8, "next", "Next", Requiredness::Optional, STRUCT, false, "Node", "8,optional,Node", "next", 0,
       FieldOpsFor<&Node::Next>()},
  };
  static constexpr uint16_t kFast[] = {0, 1, 2, 3, 4, 5, 6};
  static constexpr uint16_t kRequired[] = {0};
  static constexpr int16_t kById[] = {0, 1, 2, 3, 4, 5, -1, 6};
  static constexpr StructDesc kDesc{"Node", "*t.Node", "Node", kFields, kFast, kRequired, 1, kById};
  return kDesc;
}

using Bytes = std::vector<uint8_t>;

Bytes encode(const Node& n) {
  Bytes b(size_t(StructLength(Node::Descriptor(), &n)));
  EXPECT_EQ(size_t(StructFastWrite(Node::Descriptor(), &n, b.data(), nullptr)), b.size());
  return b;
}

TEST(StructCodec, EveryKindRoundTripsThroughBothCodecsAndJSON) {
  Node n;
  n.B = -3;
  n.S = -300;
  n.D = 2.25;
  n.Flag = false;
  n.Nums = {1, -2, 3};
  n.Colors = {Color::Blue, Color(9)};
  n.Next = std::make_shared<Node>();
  n.Next->B = 7;
  const auto& d = Node::Descriptor();

  Bytes fastBytes = encode(n);
  MemoryProtocol w;
  ASSERT_FALSE(StructWrite(d, &n, w));
  EXPECT_EQ(w.Bytes(), fastBytes);  // every field fixed-width or later in id order: same order

  for (const Bytes& in : {fastBytes, w.Bytes()}) {
    Node f, p;
    convoy::Error err;
    EXPECT_EQ(size_t(StructFastRead(d, &f, in, kMaxReadDepth, err)), in.size());
    EXPECT_FALSE(err) << err.Text();
    MemoryProtocol r(in);
    EXPECT_FALSE(StructRead(d, &p, r, kMaxReadDepth));
    EXPECT_TRUE(StructEqual(d, &f, &n));
    EXPECT_TRUE(StructEqual(d, &p, &n));
  }
  EXPECT_EQ(StructString(d, &n),
            "Node({B:-3 S:-300 D:2.25 Flag:" + fmt::format("{}", static_cast<const void*>(&*n.Flag)) +
                " Nums:[1 -2 3] Colors:[Blue <UNSET>] Next:Node({B:7 S:0 D:0 Flag:<nil> Nums:[] Colors:[] Next:<nil>})})");
  Node j;
  n.Colors = {Color::Red};
  ASSERT_FALSE(StructUnmarshalJSON(d, &j, StructMarshalJSON(d, &n)));
  EXPECT_TRUE(StructEqual(d, &j, &n));
  EXPECT_EQ(StructToJSON(d, &n)["colors"][0], "Red");
  StructReset(d, &j);
  EXPECT_TRUE(StructEqual(d, &j, std::make_unique<Node>().get()));
}

TEST(StructCodec, NestingIsBoundedInBothReaders) {
  // 70 messages, each holding the next in field 8.
  Bytes deep;
  for (int i = 0; i < 70; ++i) deep.insert(deep.end(), {BYTE, 0, 1, 0, STRUCT, 0, 8});
  deep.insert(deep.end(), {BYTE, 0, 1, 0, 0});
  for (int i = 0; i < 70; ++i) deep.push_back(0);
  Node f;
  convoy::Error err;
  StructFastRead(Node::Descriptor(), &f, deep, kMaxReadDepth, err);
  EXPECT_NE(err.Text().find("depth limit exceeded"), std::string::npos);
  MemoryProtocol r(deep);
  Node p;
  EXPECT_NE(StructRead(Node::Descriptor(), &p, r, kMaxReadDepth).Text().find("depth limit exceeded"), std::string::npos);
}

TEST(StructCodec, JSONTypeErrorsAreReported) {
  Node n;
  EXPECT_TRUE(StructUnmarshalJSON(Node::Descriptor(), &n, R"({"b": "x"})"));
  EXPECT_TRUE(StructUnmarshalJSON(Node::Descriptor(), &n, R"({"nums": 3})"));
  EXPECT_TRUE(StructUnmarshalJSON(Node::Descriptor(), &n, "[1"));
  EXPECT_FALSE(StructUnmarshalJSON(Node::Descriptor(), &n, R"({"unknown": 1, "flag": true})"));
  EXPECT_EQ(n.Flag, true);
}

}  // namespace
}  // namespace brisk::bthrift
