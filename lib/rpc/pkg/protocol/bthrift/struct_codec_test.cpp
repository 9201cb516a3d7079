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

// A list of messages: its elements come from shared blocks, yet each must
// behave as a message of its own.
struct Tree {
  std::vector<std::shared_ptr<Node>> Kids;
  static const StructDesc& Descriptor();
};

const StructDesc& Tree::Descriptor() {
  static constexpr FieldDesc kFields[] = {
      {1, "kids", "Kids", Requiredness::Default, LIST, false, "list<Node>", "1,default,list<Node>", "kids", 0,
       FieldOpsFor<&Tree::Kids>()},
  };
  static constexpr uint16_t kFast[] = {0};
  static constexpr int16_t kById[] = {0};
  static constexpr StructDesc kDesc{"Tree", "*t.Tree", "Tree", kFields, kFast, {}, 1, kById};
  return kDesc;
}

Bytes encodeTree(size_t kids) {
  Tree t;
  for (size_t i = 0; i < kids; ++i) {
    auto k = std::make_shared<Node>();
    k->B = int8_t(i);
    k->Nums = {int32_t(i)};
    if (i % 7 == 0) k->Next = std::make_shared<Node>();
    t.Kids.push_back(std::move(k));
  }
  Bytes b(size_t(StructLength(Tree::Descriptor(), &t)));
  StructFastWrite(Tree::Descriptor(), &t, b.data(), nullptr);
  return b;
}

// Both readers, on the same bytes; returns the error text ("" on success).
std::string readTree(const Bytes& in, Tree& fast, Tree& plain) {
  convoy::Error err;
  StructFastRead(Tree::Descriptor(), &fast, in, kMaxReadDepth, err);
  MemoryProtocol r(in);
  convoy::Error perr = StructRead(Tree::Descriptor(), &plain, r, kMaxReadDepth);
  EXPECT_EQ(bool(err), bool(perr));
  return err ? err.Text() : "";
}

TEST(StructCodec, ListElementsAreIndependentMessages) {
  const Bytes in = encodeTree(1000);
  Tree f, p;
  ASSERT_EQ(readTree(in, f, p), "");
  std::shared_ptr<Node> kept;
  for (Tree* t : {&f, &p}) {
    ASSERT_EQ(t->Kids.size(), 1000u);
    for (size_t i = 0; i < t->Kids.size(); ++i) {
      ASSERT_EQ(t->Kids[i]->B, int8_t(i));
      ASSERT_EQ(t->Kids[i]->Nums, std::vector<int32_t>{int32_t(i)});
      ASSERT_EQ(t->Kids[i]->Next != nullptr, i % 7 == 0);
    }
    // Changing, replacing or keeping one element touches no other.
    t->Kids[3]->B = 99;
    t->Kids[4] = std::make_shared<Node>();
    EXPECT_EQ(t->Kids[2]->B, 2);
    EXPECT_EQ(t->Kids[5]->B, 5);
    kept = t->Kids[999];
  }
  f = Tree{};
  p = Tree{};
  // The last reference outlives its list (ASan reports a use after free otherwise).
  EXPECT_EQ(kept->B, int8_t(999));
  EXPECT_EQ(kept->Nums.at(0), 999);
}

TEST(StructCodec, ListReadersStopAtTheFailingElementAndBoundTheirCount) {
  // Cut inside the 41st element: the 40 before it are kept, the broken one is not.
  Bytes whole = encodeTree(100);
  Bytes upTo41 = encodeTree(41);
  Bytes cut(whole.begin(), whole.begin() + ptrdiff_t(upTo41.size() - 4));
  Tree f, p;
  EXPECT_NE(readTree(cut, f, p), "");
  EXPECT_EQ(f.Kids.size(), 40u);
  EXPECT_EQ(p.Kids.size(), 40u);
  // A count of 2^31-1 messages in a few bytes: refused, never reserved for.
  const Bytes huge = {LIST, 0, 1, STRUCT, 0x7f, 0xff, 0xff, 0xff, BYTE, 0, 1, 5, STOP};
  Tree hf, hp;
  EXPECT_NE(readTree(huge, hf, hp), "");
  ASSERT_EQ(hf.Kids.size(), 1u);  // the one message decoded before the bytes ran out
  ASSERT_EQ(hp.Kids.size(), 1u);
  EXPECT_EQ(hf.Kids[0]->B, 5);
}


TEST(ByteString, Base64OfTheStandardAlphabetWithPadding) {
  struct Case {
    std::string_view raw, text;
  };
  for (const auto& c : std::initializer_list<Case>{{"", ""},
                                                   {"f", "Zg=="},
                                                   {"fo", "Zm8="},
                                                   {"foo", "Zm9v"},
                                                   {"foobar", "Zm9vYmFy"},
                                                   {std::string_view("\xff\xfe\x00", 3), "//4A"}}) {
    EXPECT_EQ(Base64Encode(c.raw), c.text);
    std::string back = "kept";
    EXPECT_FALSE(Base64Decode(c.text, back)) << c.text;
    EXPECT_EQ(back, c.raw);
  }
  std::string lines;
  EXPECT_FALSE(Base64Decode("Zm9v\r\nYmFy", lines));
  EXPECT_EQ(lines, "foobar");
  struct Bad {
    std::string_view text;
    int at;
  };
  for (const auto& c : std::initializer_list<Bad>{
           {"Zg", 0}, {"Zg=", 3}, {"Z===", 1}, {"Zm9v!", 4}, {"Zg==Zg==", 4}, {"Zm-_", 2}, {"=", 0}}) {
    std::string out = "kept";
    auto e = Base64Decode(c.text, out);
    EXPECT_EQ(e.Text(), fmt::format("illegal base64 data at input byte {}", c.at)) << c.text;
    EXPECT_EQ(out, "kept");
  }
}

using ByteStr = ::brisk::bthrift::Bytes;

// The binary kind on a hand-declared record: required, optional and a list.
struct Blob {
  ByteStr Body;
  std::optional<ByteStr> Extra;
  std::vector<ByteStr> Parts;
  static const StructDesc& Descriptor();
};

const StructDesc& Blob::Descriptor() {
  static constexpr FieldDesc kFields[] = {
      {1, "Body", "Body", Requiredness::Default, STRING, false, "binary", "1,default,binary", "Body", 0,
       FieldOpsFor<&Blob::Body>()},
      {2, "Extra", "Extra", Requiredness::Optional, STRING, false, "binary", "2,optional,binary", "Extra", 0,
       FieldOpsFor<&Blob::Extra>()},
      {3, "Parts", "Parts", Requiredness::Optional, LIST, false, "list<binary>", "3,optional,list<binary>", "Parts", 0,
       FieldOpsFor<&Blob::Parts>()},
  };
  static constexpr uint16_t kFast[] = {0, 1, 2};
  static constexpr int16_t kById[] = {0, 1, 2};
  static constexpr StructDesc kDesc{"Blob", "*t.Blob", "Blob", kFields, kFast, {}, 1, kById};
  return kDesc;
}

TEST(ByteString, TravelsAsAStringAndAsBase64InJSON) {
  const auto& d = Blob::Descriptor();
  Blob b;
  b.Body = ByteStr(std::string_view("\x00\xff", 2));
  b.Extra = ByteStr();  // present and empty: on the wire, not in JSON
  b.Parts = {ByteStr("hi"), ByteStr()};
  const std::vector<uint8_t> wantBytes{
      STRING, 0, 1, 0, 0, 0, 2, 0x00, 0xff,                                // Body
      STRING, 0, 2, 0, 0, 0, 0,                                            // Extra, empty
      LIST, 0, 3, STRING, 0, 0, 0, 2, 0, 0, 0, 2, 'h', 'i', 0, 0, 0, 0,  // Parts
      STOP};
  const ByteStr want{std::span<const uint8_t>(wantBytes)};
  std::vector<uint8_t> fast(size_t(StructLength(d, &b)));
  ASSERT_EQ(size_t(StructFastWrite(d, &b, fast.data(), nullptr)), want.size());
  EXPECT_EQ(ByteStr(std::span<const uint8_t>(fast)), want);
  MemoryProtocol w;
  ASSERT_FALSE(StructWrite(d, &b, w));
  EXPECT_EQ(ByteStr(std::span<const uint8_t>(w.Bytes())), want);
  Blob f, p;
  convoy::Error err;
  StructFastRead(d, &f, fast, kMaxReadDepth, err);
  ASSERT_FALSE(err) << err.Text();
  MemoryProtocol r(fast);
  ASSERT_FALSE(StructRead(d, &p, r, kMaxReadDepth));
  for (const Blob* got : {&f, &p}) {
    EXPECT_TRUE(got->Extra.has_value());
    EXPECT_TRUE(StructEqual(d, got, &b));
  }

  EXPECT_EQ(StructMarshalJSON(d, &b), R"({"Body":"AP8=","Parts":["aGk=",""]})");
  EXPECT_EQ(StructString(d, &b), "Blob({Body:[0 255] Extra:[] Parts:[[104 105] []]})");
  Blob j;
  ASSERT_FALSE(StructUnmarshalJSON(d, &j, R"({"Body":"AP8=","Extra":"aGk=","Parts":["aGk=",""]})"));
  EXPECT_EQ(j.Body, b.Body);
  EXPECT_EQ(j.Extra, ByteStr("hi"));
  EXPECT_EQ(j.Parts, b.Parts);
  EXPECT_EQ(StructUnmarshalJSON(d, &j, R"({"Body":"AP8"})").Text(), "illegal base64 data at input byte 0");
  EXPECT_TRUE(StructUnmarshalJSON(d, &j, R"({"Body":[0,255]})"));

  // An absent optional byte string equals an empty one.
  Blob absent = b;
  absent.Extra.reset();
  EXPECT_TRUE(StructEqual(d, &absent, &b));
  EXPECT_EQ(StructLength(d, &absent), StructLength(d, &b) - 7);

  // A length past the end is the byte string's own error.
  const std::vector<uint8_t> cut = {STRING, 0, 1, 0, 0, 0, 9, 1, 2};
  Blob c;
  StructFastRead(d, &c, cut, kMaxReadDepth, err);
  EXPECT_EQ(err.Text(), "*t.Blob read field 1 'Body' error: [ReadBinary] the binary size greater than buf length");
}

}  // namespace
}  // namespace brisk::bthrift
