#include <gtest/gtest.h>

#include <cmath>

#include "lib/idlcraft/parser/builder.h"
#include "lib/idlcraft/parser/loader.h"

namespace idlcraft::parser {
namespace {

Ref<Thrift> mustParse(const std::string& text) {
  auto r = ParseString("t.thrift", text);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
  return r ? *r : NewThrift();
}

TEST(IdlBuilderTest, EmptyAndLayoutOnlyTexts) {
  auto empty = ParseString("t.thrift", "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "not document");
  auto t = mustParse("// nothing\n  \n");
  EXPECT_TRUE(t->Includes.empty() && t->Structs.empty() && t->Constants.empty());
}

TEST(IdlBuilderTest, Includes) {
  auto t = mustParse("include \"a.thrift\"\ninclude \"a.thrift\"\ninclude \"./a.thrift\"\ninclude \"\"\n"
                     "cpp_include \"\"\ncpp_include 'x.h'\ncpp_include 'x.h'\n");
  ASSERT_EQ(t->Includes.size(), 2u);
  EXPECT_EQ(t->Includes[0]->Path, "a.thrift");
  EXPECT_EQ(t->Includes[1]->Path, "./a.thrift");
  EXPECT_FALSE(t->Includes[0]->IsSetReference() || t->Includes[0]->IsSetUsed());
  EXPECT_EQ(t->CppIncludes, (std::vector<std::string>{"", "x.h", "x.h"}));
}

TEST(IdlBuilderTest, EnumValues) {
  auto t = mustParse("enum E { A, B = 5, C, D = 1, E }\nenum F { O = 010, H = 0x1F, Q = 0o17, X = 08, Z = 0xZZ, "
                     "N = -3, M, Big = 99999999999999999999 }");
  auto values = [](const Enum& e) {
    std::vector<int64_t> out;
    for (const auto& v : e.Values) out.push_back(v->Value);
    return out;
  };
  EXPECT_EQ(values(*t->Enums[0]), (std::vector<int64_t>{0, 5, 6, 1, 2}));
  EXPECT_EQ(values(*t->Enums[1]), (std::vector<int64_t>{8, 31, 15, 0, 0, -3, -2, INT64_MAX}));
}

TEST(IdlBuilderTest, FieldIds) {
  auto t = mustParse("struct S { i32 a, 5: i32 b, i32 c }\nstruct T { 3: i32 a, i32 b, 1: i32 c, i32 d }\n"
                     "struct U { 010: i32 a, 0x10: i32 b, -999999: i32 c, -1: i32 d }\n"
                     "service V { void f(i32 a, i32 b) throws (required E e, 7: E g, E h) }");
  auto ids = [](const std::vector<Ref<Field>>& fields) {
    std::vector<int32_t> out;
    for (const auto& f : fields) out.push_back(f->ID);
    return out;
  };
  EXPECT_EQ(ids(t->Structs[0]->Fields), (std::vector<int32_t>{1, 5, 6}));
  EXPECT_EQ(ids(t->Structs[1]->Fields), (std::vector<int32_t>{3, 4, 1, 2}));
  EXPECT_EQ(ids(t->Structs[2]->Fields), (std::vector<int32_t>{10, 0, 1, -1}));
  const auto& fn = *t->Services[0]->Functions[0];
  EXPECT_EQ(ids(fn.Arguments), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(ids(fn.Throws), (std::vector<int32_t>{1, 7, 8}));
  for (const auto& e : fn.Throws) EXPECT_EQ(e->Requiredness, FieldType::Optional);
}

TEST(IdlBuilderTest, ConstantValues) {
  auto t2 = mustParse(
      "const double A = 1.5e3\nconst double B = -2E-2\nconst double C = 1e400\nconst double D = .5\n"
      "const double E = 1e010\nconst double F = 1e0x10\nconst double G = 2e /* c */ 2\n");
  std::vector<double> want = {1500, -0.02, INFINITY, 0.5, 1e10, 0, 200};
  ASSERT_EQ(t2->Constants.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(t2->Constants[i]->Value->Type, ConstType::ConstDouble);
    EXPECT_DOUBLE_EQ(t2->Constants[i]->Value->TypedValue->GetDouble(), want[i]) << i;
  }
  auto t3 = mustParse("const i32 A = 0o17\nconst string L = 'a\\'b'\nconst string M = \"\"\nconst x I = a.b\n"
                      "const list<i32> N = []\nconst map<i32,i32> O = {1: 2, 3: [4]}\n");
  EXPECT_EQ(t3->Constants[0]->Value->TypedValue->GetInt(), 15);
  EXPECT_EQ(t3->Constants[1]->Value->TypedValue->GetLiteral(), "a'b");
  EXPECT_TRUE(t3->Constants[2]->Value->TypedValue->IsSetLiteral());
  EXPECT_EQ(t3->Constants[2]->Value->TypedValue->GetLiteral(), "");
  EXPECT_EQ(t3->Constants[3]->Value->TypedValue->GetIdentifier(), "a.b");
  EXPECT_TRUE(t3->Constants[4]->Value->TypedValue->IsSetList());
  EXPECT_EQ(t3->Constants[4]->Value->String(), "{}");
  EXPECT_EQ(t3->Constants[5]->Value->String(),
            "ConstMap({\n  ConstInt(1): ConstInt(2)\n  ConstInt(3): ConstList([\n    ConstInt(4)\n  ])\n})");
  for (const auto& c : t3->Constants) EXPECT_FALSE(c->Value->IsSetExtra());
}

TEST(IdlBuilderTest, UnreadableIntegerConstantFails) {
  auto r = ParseString("t.thrift", "const i32 A = 08");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "parseConstValue failed at '08': parsing \"08\": invalid syntax");
  EXPECT_TRUE(r.error().Cause());
  auto big = ParseString("t.thrift", "const i64 A = 9223372036854775808");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Text(),
            "parseConstValue failed at '9223372036854775808': parsing \"9223372036854775808\": value out of range");
  EXPECT_TRUE(ParseString("t.thrift", "const i64 A = -9223372036854775808").has_value());
}

TEST(IdlBuilderTest, LiteralEscapes) {
  struct Case {
    std::string literal;
    std::string value;
  };
  const Case cases[] = {
      {R"("a\"b")", "a\"b"},      {R"('it\'s')", "it's"},  {R"("x\'y")", "x\\'y"},
      {R"("a\\b")", "a\\\\b"},    {R"("a\nb")", "a\\nb"},  {R"('a\\\'')", "a\\\\'"}, {R"("a\\"b")", "a\\\\\"b"},
  };
  for (const auto& c : cases) {
    auto t = mustParse("const string S = " + c.literal);
    ASSERT_EQ(t->Constants.size(), 1u) << c.literal;
    EXPECT_EQ(t->Constants[0]->Value->TypedValue->GetLiteral(), c.value) << c.literal;
  }
}

TEST(IdlBuilderTest, KeptComments) {
  auto t = mustParse(
      "# top\n\n// second\nstruct S {\n"
      "  // above a\n  /* block\n   kept */\n  1: i32 a, // end of a\n"
      "  2: i32 b, # end of b\n"
      "  3: i32 c\n"
      "}\n"
      "service V {\n  // doc f\n  void f() // not kept\n}\n"
      "enum E {\n  // doc A\n  A,\n  B\n}\n");
  const auto& s = *t->Structs[0];
  EXPECT_EQ(s.ReservedComments, "// top\n// second");
  EXPECT_EQ(s.Fields[0]->ReservedComments, "// above a\n/* block\n   kept */");
  EXPECT_EQ(s.Fields[1]->ReservedComments, "// end of b");
  EXPECT_EQ(s.Fields[2]->ReservedComments, "");
  EXPECT_EQ(t->Services[0]->Functions[0]->ReservedComments, "// doc f");
  EXPECT_EQ(t->Enums[0]->Values[0]->ReservedComments, "// doc A");
  EXPECT_EQ(t->Enums[0]->Values[1]->ReservedComments, "");
}

TEST(IdlBuilderTest, TypesFunctionsAndAnnotations) {
  auto t = mustParse(
      "struct S {\n"
      "  1: required list<i32> cpp_type 'L' a (k = 'x', j = 'y', k = 'z')\n"
      "  2: map cpp_type 'M' <string, set<base.T>> b\n"
      "  3: set cpp_type \"St\" <i8 (w = 'v')> c\n"
      "  4: optionalInfo info\n"
      "} (s = 'v')\n"
      "typedef i32 (t = '1') T (d = '2')\n"
      "service V extends base.Svc { oneway void f(), i32 g() }\n");
  const auto& s = *t->Structs[0];
  EXPECT_EQ(s.Annotations.Get("s")->at(0), "v");
  const auto& a = *s.Fields[0];
  EXPECT_EQ(a.Requiredness, FieldType::Required);
  EXPECT_EQ(a.Type->String(), "list<i32>");
  EXPECT_EQ(a.Type->CppType, "L");
  ASSERT_EQ(a.Annotations.size(), 2u);
  EXPECT_EQ(a.Annotations[0]->Key, "k");
  EXPECT_EQ(a.Annotations[0]->Values, (std::vector<std::string>{"x", "z"}));
  EXPECT_EQ(a.Annotations[1]->Key, "j");
  EXPECT_EQ(s.Fields[1]->Type->String(), "map<string,set<base.T>>");
  EXPECT_EQ(s.Fields[1]->Type->CppType, "M");
  EXPECT_EQ(s.Fields[2]->Type->CppType, "St");
  EXPECT_EQ(s.Fields[2]->Type->ValueType->Annotations.Get("w")->at(0), "v");
  EXPECT_EQ(s.Fields[3]->Requiredness, FieldType::Optional);
  EXPECT_EQ(s.Fields[3]->Type->Name, "Info");
  const auto& td = *t->Typedefs[0];
  EXPECT_EQ(td.Type->Annotations.Get("t")->at(0), "1");
  EXPECT_EQ(td.Annotations.Get("d")->at(0), "2");
  const auto& svc = *t->Services[0];
  EXPECT_EQ(svc.Extends, "base.Svc");
  EXPECT_TRUE(svc.Functions[0]->Oneway && svc.Functions[0]->Void);
  EXPECT_EQ(svc.Functions[0]->FunctionType->Name, "void");
  EXPECT_FALSE(svc.Functions[1]->Void);
  EXPECT_EQ(svc.Functions[1]->FunctionType->Name, "i32");
}

}  // namespace
}  // namespace idlcraft::parser
