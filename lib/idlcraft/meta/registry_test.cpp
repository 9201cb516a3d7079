#include "lib/idlcraft/meta/registry.h"

#include <gtest/gtest.h>

#include "lib/idlcraft/meta/binary_protocol.h"

namespace idlcraft::meta {
namespace {

using Bytes = std::vector<uint8_t>;
const convoy::Context ctx;

Bytes bytesOf(std::initializer_list<int> v) {
  Bytes out;
  for (int b : v) out.push_back(static_cast<uint8_t>(b));
  return out;
}

template <typename T>
Bytes encode(T* rec, convoy::Error* errOut = nullptr) {
  MemoryTransport mem;
  BinaryProtocol p(mem);
  auto s = AsStruct(rec);
  EXPECT_TRUE(s);
  convoy::Error err = (*s)->Write(ctx, p);
  if (errOut != nullptr) *errOut = err;
  return mem.Bytes();
}

std::shared_ptr<TypeMeta> tm(TTypeID id, std::shared_ptr<TypeMeta> key = nullptr,
                             std::shared_ptr<TypeMeta> value = nullptr) {
  auto t = NewTypeMeta();
  t->TypeID = id;
  t->KeyType = std::move(key);
  t->ValueType = std::move(value);
  return t;
}

Bytes describe(const char* name, const char* category,
               std::vector<std::tuple<int16_t, const char*, TRequiredness, std::shared_ptr<TypeMeta>>> fields) {
  StructMeta sm;
  sm.Name = name;
  sm.Category = category;
  for (auto& [id, fname, req, type] : fields) {
    auto f = NewFieldMeta();
    f->FieldID = id;
    f->Name = fname;
    f->Requiredness = req;
    f->FieldType = type;
    sm.Fields.push_back(f);
  }
  return encode(&sm);
}

// Two record types of our own exercise what the syntax tree does not.
struct Sample {
  std::optional<std::vector<int32_t>> OptList;
  std::vector<std::string> DefList;
  std::vector<int64_t> Set;
  std::map<std::string, int32_t> Map;
  std::shared_ptr<Sample> Child;
  std::optional<std::vector<uint8_t>> Blob;
  std::string String() const { return "Sample"; }
};
struct Choice {
  std::optional<int64_t> A;
  std::optional<std::string> B;
  std::string String() const { return "Choice"; }
};

const RecordType& sampleRecord() {
  static const RecordType t = RecordBuilder<Sample>("test.Sample")
                                  .Field("OptList", &Sample::OptList)
                                  .Field("DefList", &Sample::DefList)
                                  .Field("Set", &Sample::Set)
                                  .Field("Map", &Sample::Map)
                                  .Field("Child", &Sample::Child)
                                  .Field("Blob", &Sample::Blob)
                                  .Build([] { return std::make_shared<Sample>(); });
  return t;
}
const RecordType& choiceRecord() {
  static const RecordType t = RecordBuilder<Choice>("test.Choice")
                                  .Field("A", &Choice::A)
                                  .Field("B", &Choice::B)
                                  .Build([] { return std::make_shared<Choice>(); });
  return t;
}

void registerOnce() {
  static bool done = [] {
    constexpr auto D = TRequiredness::DEFAULT;
    constexpr auto O = TRequiredness::OPTIONAL;
    RegisterStruct(sampleRecord(),
                   describe("Sample", "struct",
                            {{1, "opt_list", O, tm(TTypeID::LIST, nullptr, tm(TTypeID::I32))},
                             {2, "def_list", D, tm(TTypeID::LIST, nullptr, tm(TTypeID::STRING))},
                             {3, "set", D, tm(TTypeID::SET, nullptr, tm(TTypeID::I64))},
                             {4, "map", D, tm(TTypeID::MAP, tm(TTypeID::STRING), tm(TTypeID::I32))},
                             {5, "child", O, tm(TTypeID::STRUCT)},
                             {6, "blob", O, tm(TTypeID::STRING)}}));
    RegisterStruct(choiceRecord(), describe("Choice", "union",
                                            {{1, "a", O, tm(TTypeID::I64)}, {2, "b", O, tm(TTypeID::STRING)}}));
    return true;
  }();
  (void)done;
}

TEST(IdlRegistryTest, DescriptionDecodingErrors) {
  StructMeta sm;
  convoy::Error err = Unmarshal(bytesOf({0}), &sm);
  EXPECT_TRUE(err.Text() == "*meta.StructMeta required field name is not set" ||
              err.Text() == "*meta.StructMeta required field category is not set" ||
              err.Text() == "*meta.StructMeta required field fields is not set")
      << err.Text();
  EXPECT_EQ(Unmarshal({}, &sm).Text(), "*meta.StructMeta read field begin: EOF");

  TypeMeta t;
  ASSERT_FALSE(Unmarshal(bytesOf({8, 0, 1, 0, 0, 0, 11, 0}), &t));
  EXPECT_EQ(t.TypeID, TTypeID::STRING);
  EXPECT_FALSE(t.IsSetKeyType() || t.IsSetValueType());

  // type_id sent as I16: passed over, so the required field is missing.
  EXPECT_EQ(Unmarshal(bytesOf({6, 0, 1, 0, 11, 0}), &t).Text(), "*meta.TypeMeta required field type_id is not set");
  // A field id the description lacks is passed over, nested values included.
  ASSERT_FALSE(Unmarshal(bytesOf({15, 0, 9, 8, 0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 1, 0, 0, 0, 4, 0}), &t));
  EXPECT_EQ(t.TypeID, TTypeID::DOUBLE);
  EXPECT_EQ(Unmarshal(bytesOf({5, 0, 9, 0}), &t).Text(), "*meta.TypeMeta skip <UNSET>: Unknown data type 5");
  Bytes deep;
  for (int i = 0; i < 70; ++i) deep.insert(deep.end(), {12, 0, 9});
  deep.insert(deep.end(), 71, 0);
  EXPECT_EQ(Unmarshal(deep, &t).Text(), "*meta.TypeMeta skip STRUCT: depth limit exceeded");
  // A field that arrives twice keeps the second value.
  ASSERT_FALSE(Unmarshal(bytesOf({8, 0, 1, 0, 0, 0, 2, 8, 0, 1, 0, 0, 0, 3, 0}), &t));
  EXPECT_EQ(t.TypeID, TTypeID::BYTE);

  FieldMeta f;
  f.Name = "x";
  Bytes written = encode(&f);
  FieldMeta back;
  EXPECT_EQ(Unmarshal(written, &back).Text(),
            "*meta.FieldMeta read field 3: *meta.TypeMeta required field type_id is not set");
}

TEST(IdlRegistryTest, TextForms) {
  auto list = tm(TTypeID::LIST, nullptr, tm(TTypeID::STRUCT));
  EXPECT_EQ(list->String(),
            "TypeMeta({TypeID:LIST KeyType:<nil> ValueType:TypeMeta({TypeID:STRUCT KeyType:<nil> ValueType:<nil>})})");
  EXPECT_EQ(String(static_cast<const FieldMeta*>(nullptr)), "<nil>");
}

TEST(IdlRegistryTest, UnionRule) {
  registerOnce();
  Choice none;
  convoy::Error err;
  Bytes out = encode(&none, &err);
  EXPECT_EQ(err.Text(), "*test.Choice write union: exactly one field must be set (0 set)");
  EXPECT_TRUE(out.empty());
  Choice two;
  two.A = 1;
  two.B = "";
  encode(&two, &err);
  EXPECT_EQ(err.Text(), "*test.Choice write union: exactly one field must be set (2 set)");
  Choice* null = nullptr;
  EXPECT_EQ(encode(null, &err), bytesOf({0}));
  EXPECT_FALSE(err);
  Choice one;
  one.B = "";
  Choice back;
  ASSERT_FALSE(Unmarshal(encode(&one), &back));
  EXPECT_FALSE(back.A.has_value());
  EXPECT_EQ(back.B, std::optional<std::string>(""));
}

TEST(IdlRegistryTest, ListsMapsAndPresence) {
  registerOnce();
  Sample absent;
  Sample back;
  ASSERT_FALSE(Unmarshal(encode(&absent), &back));
  EXPECT_FALSE(back.OptList.has_value());  // absent optional list is left out
  EXPECT_TRUE(back.DefList.empty());
  EXPECT_FALSE(back.Child);
  EXPECT_FALSE(back.Blob.has_value());

  Sample full;
  full.OptList.emplace();  // present and empty
  full.DefList = {"a", "b"};
  full.Set = {3, 3, 1};
  full.Map = {{"x", 1}, {"y", 2}};
  full.Child = std::make_shared<Sample>();
  full.Child->Set = {7};
  full.Blob = Bytes{0, 1, 2};
  Sample got;
  ASSERT_FALSE(Unmarshal(encode(&full), &got));
  ASSERT_TRUE(got.OptList.has_value());
  EXPECT_TRUE(got.OptList->empty());
  EXPECT_EQ(got.DefList, full.DefList);
  EXPECT_EQ(got.Set, (std::vector<int64_t>{3, 3, 1}));  // sets keep repeats, in wire order
  EXPECT_EQ(got.Map, full.Map);
  ASSERT_TRUE(got.Child);
  EXPECT_EQ(got.Child->Set, (std::vector<int64_t>{7}));
  EXPECT_EQ(got.Blob, full.Blob);
}

TEST(IdlRegistryTest, HostileCountsAndDepth) {
  registerOnce();
  // A list announcing 2^31-1 elements with nothing behind it.
  Sample s;
  convoy::Error err = Unmarshal(bytesOf({15, 0, 1, 8, 0x7F, 0xFF, 0xFF, 0xFF}), &s);
  EXPECT_EQ(err.Text(), "*test.Sample read field 0: EOF");
  // Children nested beyond the read limit fail instead of exhausting the stack.
  Bytes deep;
  for (int i = 0; i < kMaxReadDepth + 10; ++i) deep.insert(deep.end(), {12, 0, 5});
  deep.insert(deep.end(), static_cast<size_t>(kMaxReadDepth + 11), 0);
  err = Unmarshal(deep, &s);
  EXPECT_TRUE(convoy::Is(err, ErrNestingTooDeep)) << err.Text().substr(0, 200);
}

TEST(IdlRegistryTest, CyclicGraphFailsToWrite) {
  registerOnce();
  auto a = std::make_shared<Sample>();
  a->Child = a;
  convoy::Error err;
  encode(a.get(), &err);
  EXPECT_TRUE(convoy::Is(err, ErrCyclicRecord));
  a->Child.reset();
}

TEST(IdlRegistryTest, UnregisteredAndDuplicate) {
  struct Stranger {};
  Stranger s;
  auto r = AsStruct(&s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text().rfind("unregistered type: ", 0), 0u);
  registerOnce();
  EXPECT_DEATH(RegisterStruct(sampleRecord(), Bytes{0}), "already registered: func\\(\\) \\*test.Sample");
}

}  // namespace
}  // namespace idlcraft::meta
