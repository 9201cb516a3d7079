#include "lib/idlcraft/parser/descriptions.h"

#include <gtest/gtest.h>

#include "lib/idlcraft/meta/binary_protocol.h"
#include "lib/idlcraft/meta/registry.h"
#include "lib/idlcraft/parser/ast.h"
#include "lib/idlcraft/parser/loader.h"

namespace idlcraft::parser {
namespace {

using meta::TRequiredness;
using meta::TTypeID;

TEST(IdlDescriptionsTest, ByteCountsAndWorkedExample) {
  const std::vector<std::pair<std::string, size_t>> want = {
      {"Reference", 109}, {"Annotation", 121}, {"Type", 356},       {"Namespace", 165},  {"Typedef", 207},
      {"EnumValue", 209}, {"Enum", 216},       {"ConstValueExtra", 186}, {"ConstValue", 151},
      {"MapConstValue", 112}, {"Constant", 243}, {"Field", 318},    {"StructLike", 261}, {"Function", 386},
      {"Service", 300},   {"Include", 146},    {"Thrift", 642},     {"ConstTypedValue", 284},
  };
  const auto& descs = SyntaxTreeDescriptions();
  ASSERT_EQ(descs.size(), want.size());
  size_t total = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(descs[i].first, want[i].first);
    EXPECT_EQ(descs[i].second.size(), want[i].second) << want[i].first;
    total += descs[i].second.size();
  }
  EXPECT_EQ(total, 4412u);
  const std::vector<uint8_t> reference = {
      0x0b, 0, 1, 0, 0, 0, 9, 'R', 'e', 'f', 'e', 'r', 'e', 'n', 'c', 'e', 0x0b, 0, 2, 0, 0, 0, 6,
      's', 't', 'r', 'u', 'c', 't', 0x0f, 0, 3, 0x0c, 0, 0, 0, 2,
      0x06, 0, 1, 0, 1, 0x0b, 0, 2, 0, 0, 0, 4, 'N', 'a', 'm', 'e', 0x08, 0, 3, 0, 0, 0, 0,
      0x0c, 0, 4, 0x08, 0, 1, 0, 0, 0, 0x0b, 0, 0,
      0x06, 0, 1, 0, 2, 0x0b, 0, 2, 0, 0, 0, 5, 'I', 'n', 'd', 'e', 'x', 0x08, 0, 3, 0, 0, 0, 0,
      0x0c, 0, 4, 0x08, 0, 1, 0, 0, 0, 0x08, 0, 0, 0};
  EXPECT_EQ(descs[0].second, reference);
}

TEST(IdlDescriptionsTest, RegisteredDescriptions) {
  auto fieldOf = [](const meta::StructEntry* e, const std::string& name) -> const meta::FieldMeta* {
    for (const auto& f : e->meta.Fields)
      if (f->Name == name) return f.get();
    return nullptr;
  };
  const auto* ctv = meta::LookupEntry(typeid(ConstTypedValue));
  ASSERT_NE(ctv, nullptr);
  EXPECT_EQ(ctv->meta.Category, "union");
  for (const auto& f : ctv->meta.Fields) EXPECT_EQ(f->Requiredness, TRequiredness::OPTIONAL);
  const auto* field = meta::LookupEntry(typeid(Field));
  EXPECT_EQ(fieldOf(field, "Type")->Requiredness, TRequiredness::DEFAULT);
  EXPECT_EQ(fieldOf(field, "ID")->FieldType->TypeID, TTypeID::I32);
  const auto* fn = meta::LookupEntry(typeid(Function));
  EXPECT_EQ(fieldOf(fn, "FunctionType")->Requiredness, TRequiredness::OPTIONAL);
  EXPECT_EQ(fieldOf(meta::LookupEntry(typeid(StructLike)), "Category")->FieldType->TypeID, TTypeID::STRING);
  EXPECT_EQ(fieldOf(meta::LookupEntry(typeid(Type)), "Category")->FieldType->TypeID, TTypeID::I32);
  EXPECT_EQ(fieldOf(meta::LookupEntry(typeid(EnumValue)), "Value")->FieldType->TypeID, TTypeID::I64);
  const auto* n2c = fieldOf(meta::LookupEntry(typeid(Thrift)), "Name2Category");
  EXPECT_EQ(n2c->FieldType->TypeID, TTypeID::MAP);
  EXPECT_EQ(n2c->FieldType->KeyType->TypeID, TTypeID::STRING);
  EXPECT_EQ(n2c->FieldType->ValueType->TypeID, TTypeID::I32);
}

std::vector<uint8_t> writeTree(Thrift* t) {
  meta::MemoryTransport mem;
  meta::BinaryProtocol p(mem);
  auto s = meta::AsStruct(t);
  EXPECT_TRUE(s);
  convoy::Error err = (*s)->Write(convoy::Context(), p);
  EXPECT_FALSE(err) << err.Text();
  return mem.Bytes();
}

TEST(IdlDescriptionsTest, WholeTreeReadsBackEqual) {
  auto r = ParseString("x/all.thrift",
                       "include 'base.thrift'\ncpp_include 'a.h'\nnamespace cpp x.y (k = 'v')\n"
                       "typedef map<string, list<base.T>> M (t = '1')\n"
                       "const double D = 1.5\nconst list<i64> L = [1, -2]\nconst map<string, E> C = {'a': E.X}\n"
                       "enum E { X = 1 (a = 'b'), Y }\n"
                       "/** doc */ struct S { 1: required string s = 'x' (f = 'g'), 2: optional set<i32> z }\n"
                       "union U { 1: i32 a } exception X { 1: string msg }\n"
                       "service V extends base.B { oneway void f(1: S s) throws (1: X x) (z = 'y') }\n");
  ASSERT_TRUE(r) << r.error().Text();
  Thrift& t = **r;
  t.Name2Category.emplace();
  (*t.Name2Category)["S"] = Category::Struct;
  t.Includes[0]->Used = true;
  t.Includes[0]->Reference = NewThrift();
  t.Includes[0]->Reference->Filename = "base.thrift";
  t.Structs[0]->Fields[0]->Type->IsTypedef = false;
  auto bytes = writeTree(&t);
  auto back = NewThrift();
  ASSERT_FALSE(meta::Unmarshal(bytes, back.get()));
  EXPECT_EQ(writeTree(back.get()), bytes);
  EXPECT_EQ(back->Constants[0]->Value->TypedValue->GetDouble(), 1.5);
  EXPECT_EQ(back->Structs[0]->ReservedComments, "/** doc */");
  EXPECT_EQ(back->Includes[0]->Reference->Filename, "base.thrift");
  EXPECT_TRUE(back->Structs[0]->Fields[0]->Type->IsSetIsTypedef());
  EXPECT_EQ(back->Name2Category->at("S"), Category::Struct);
}

}  // namespace
}  // namespace idlcraft::parser
