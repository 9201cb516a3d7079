#include <gtest/gtest.h>

#include "lib/idlcraft/parser/ast.h"
#include "lib/idlcraft/parser/loader.h"
#include "lib/idlcraft/parser/query.h"

namespace idlcraft::parser {
namespace {

TEST(IdlAstTest, EnumerationNamesAndPredicates) {
  EXPECT_EQ(String(Category::Exception), "Exception");
  EXPECT_EQ(String(static_cast<Category>(18)), "<UNSET>");
  EXPECT_EQ(String(static_cast<Category>(-1)), "<UNSET>");
  EXPECT_EQ(String(ConstType::ConstIdentifier), "ConstIdentifier");
  EXPECT_EQ(String(static_cast<ConstType>(6)), "<UNSET>");
  EXPECT_EQ(String(static_cast<FieldType>(3)), "<UNSET>");
  for (int v = 0; v <= 17; ++v) {
    auto c = static_cast<Category>(v);
    EXPECT_EQ(IsBaseType(c), v >= 1 && v <= 8) << v;
    EXPECT_EQ(IsContainerType(c), v >= 9 && v <= 11) << v;
    EXPECT_EQ(IsStructLike(c), v >= 13 && v <= 15) << v;
  }
  EXPECT_TRUE(IsOptional(FieldType::Optional) && IsDefault(FieldType::Default));
}

TEST(IdlAstTest, BaseTypeCodes) {
  const auto& codes = BaseTypeCodes();
  EXPECT_EQ(codes.size(), 12u);
  EXPECT_EQ(codes.at("binary"), 18);
  EXPECT_EQ(codes.at("string"), 11);
  EXPECT_EQ(codes.at("i8"), codes.at("byte"));
}

TEST(IdlAstTest, NewRecordsAreEmpty) {
  auto extra = NewConstValueExtra();
  EXPECT_EQ(extra->Index, -1);
  EXPECT_FALSE(extra->IsEnum);
  auto t = NewType();
  EXPECT_EQ(t->Category, Category::Constant);
  EXPECT_EQ(t->GetKeyType(), nullptr);
  EXPECT_FALSE(t->GetIsTypedef());
  EXPECT_FALSE(NewInclude()->GetUsed());
  auto tv = NewConstTypedValue();
  EXPECT_EQ(tv->GetDouble(), 0.0);
  EXPECT_EQ(tv->GetInt(), 0);
  EXPECT_EQ(tv->GetLiteral(), "");
  EXPECT_TRUE(tv->GetList().empty());
  EXPECT_EQ(tv->CountSetFieldsConstTypedValue(), 0);
  tv->List.emplace();
  EXPECT_EQ(tv->CountSetFieldsConstTypedValue(), 1);
}

TEST(IdlAstTest, SqlConversion) {
  Category c = Category::Map;
  EXPECT_FALSE(Scan(c, meta::SqlValue{}));
  EXPECT_EQ(c, Category::Constant);
  EXPECT_FALSE(Scan(c, meta::SqlValue{std::string("7")}));
  EXPECT_EQ(c, Category::String);
  EXPECT_TRUE(Scan(c, meta::SqlValue{std::string("x")}));
  EXPECT_EQ(c, Category::Constant);
  EXPECT_FALSE(Scan(c, meta::SqlValue{int64_t{99}}));
  EXPECT_EQ(static_cast<int64_t>(c), 99);
  FieldType f = FieldType::Optional;
  EXPECT_EQ(std::get<int64_t>(Value(&f)), 2);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(Value(static_cast<const FieldType*>(nullptr))));
}

TEST(IdlAstTest, TextForms) {
  auto ref = NewReference();
  ref->Name = "base";
  EXPECT_EQ(ref->String(), "Reference({Name:base Index:0})");
  auto a = NewAnnotation();
  a->Key = "k";
  a->Values = {"a", "b"};
  EXPECT_EQ(a->String(), "Annotation({Key:k Values:[a b]})");
  EXPECT_EQ(String(static_cast<const Field*>(nullptr)), "<nil>");
  auto f = NewField();
  EXPECT_EQ(f->String(),
            "Field({ID:0 Name: Requiredness:Default Type:<nil> Default:<nil> Annotations:[] ReservedComments:})");
  auto m = NewType();
  m->Name = "map";
  m->KeyType = NewType();
  m->KeyType->Name = "string";
  m->ValueType = NewType();
  m->ValueType->Name = "list";
  m->ValueType->ValueType = NewType();
  m->ValueType->ValueType->Name = "i32";
  EXPECT_EQ(m->String(), "map<string,list<i32>>");
  auto inc = NewInclude();
  inc->Path = "a.thrift";
  inc->Used = true;
  EXPECT_NE(inc->String().find("Used:0x"), std::string::npos);
}

TEST(IdlAstTest, ConstValueTextForms) {
  EXPECT_EQ(String(static_cast<const ConstValue*>(nullptr)), "<nil>");
  auto d = NewConstValue();
  d->TypedValue = NewConstTypedValue();
  d->TypedValue->Double = 1.5;
  EXPECT_EQ(d->String(), "ConstDouble(1.500000)");
  auto lit = NewConstValue();
  lit->Type = ConstType::ConstLiteral;
  lit->TypedValue = NewConstTypedValue();
  lit->TypedValue->Literal = "a\"b";
  EXPECT_EQ(lit->String(), "ConstLiteral(\"a\"b\")");
  auto list = NewConstValue();
  list->Type = ConstType::ConstList;
  list->TypedValue = NewConstTypedValue();
  list->TypedValue->List.emplace();
  EXPECT_EQ(list->String(), "{}");
  for (int64_t i : {1, 2}) {
    auto v = NewConstValue();
    v->Type = ConstType::ConstInt;
    v->TypedValue = NewConstTypedValue();
    v->TypedValue->Int = i;
    list->TypedValue->List->push_back(v);
  }
  EXPECT_EQ(list->String(), "ConstList([\n  ConstInt(1)\n  ConstInt(2)\n])");
  auto odd = NewConstValue();
  odd->Type = static_cast<ConstType>(9);
  EXPECT_EQ(odd->String(), "ConstValue({Type:<UNSET> TypedValue:<nil> Extra:<nil>})");
}

TEST(IdlQueryTest, LookupsAndNamespaces) {
  auto r = ParseString("dir/My.Service.thrift",
                       "namespace * a\nnamespace x b\nnamespace * c\n"
                       "struct S { 1: i32 one }\nstruct S { 1: i32 two }\nunion S {}\nexception S {}\n"
                       "typedef i32 T\nconst i32 C = 1\nenum E {}\nservice V {}\n");
  ASSERT_TRUE(r) << r.error().Text();
  const Thrift& t = **r;
  EXPECT_EQ(t.GetStruct("S").first->Fields[0]->Name, "one");
  EXPECT_EQ(t.GetUnion("S").first->Category, "union");
  EXPECT_EQ(t.GetException("S").first->Category, "exception");
  EXPECT_TRUE(t.GetTypedef("T").second);
  EXPECT_FALSE(t.GetTypedef("i32").second);
  EXPECT_TRUE(t.GetConstant("C").second && t.GetEnum("E").second && t.GetService("V").second);
  EXPECT_FALSE(t.GetService("v").second);
  EXPECT_EQ(t.GetNamespace("x"), (std::pair<std::string, bool>{"b", true}));
  EXPECT_EQ(t.GetNamespace("go"), (std::pair<std::string, bool>{"c", true}));
  auto bare = ParseString("dir/My.Service.thrift", "struct A {}");
  EXPECT_EQ((*bare)->GetNamespace("go"), (std::pair<std::string, bool>{"", false}));
  EXPECT_EQ((*bare)->GetNamespaceOrReferenceName("go"), "my.service");
  (*bare)->Filename = "dir/Base";
  EXPECT_EQ((*bare)->GetNamespaceOrReferenceName("go"), "base");
}

TEST(IdlQueryTest, ReferencesAndStructLikes) {
  auto t = NewThrift();
  for (const char* p : {"common/base.thrift", "noext", "a.b.thrift", "skip.thrift"}) {
    auto inc = NewInclude();
    inc->Path = p;
    if (std::string(p) != "skip.thrift") inc->Reference = NewThrift();
    t->Includes.push_back(inc);
  }
  EXPECT_EQ(t->GetReference("base").first, t->Includes[0]->Reference);
  EXPECT_EQ(t->GetReference("").first, t->Includes[1]->Reference);
  EXPECT_EQ(t->GetReference("a.b").first, t->Includes[2]->Reference);
  EXPECT_FALSE(t->GetReference("skip").second);
  EXPECT_FALSE(t->GetReference("BASE").second);
  EXPECT_FALSE(t->GetReference("base.thrift").second);

  auto s = ParseString("t.thrift", "union U {}\nstruct S {}\nexception X {}\n");
  std::vector<std::string> order;
  (*s)->ForEachStructLike([&](const Ref<StructLike>& sl) {
    order.push_back(sl->Name);
    return true;
  });
  EXPECT_EQ(order, (std::vector<std::string>{"S", "U", "X"}));
  int calls = 0;
  (*s)->ForEachStructLike([&](const Ref<StructLike>&) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
}

TEST(IdlQueryTest, DepthFirstSearchOrder) {
  auto make = [](const char* name) {
    auto t = NewThrift();
    t->Filename = name;
    return t;
  };
  auto link = [](const Ref<Thrift>& from, const Ref<Thrift>& to) {
    auto inc = NewInclude();
    inc->Path = to->Filename;
    inc->Reference = to;
    from->Includes.push_back(inc);
  };
  auto collect = [](const Ref<Thrift>& root) {
    std::vector<std::string> names;
    auto ch = DepthFirstSearch(root);
    for (;;) {
      auto t = ch.Recv(convoy::Context());
      if (!t) break;
      names.push_back((*t)->Filename);
    }
    return names;
  };
  auto a = make("A"), b = make("B"), c = make("C");
  link(a, b);
  link(a, c);
  link(b, c);
  EXPECT_EQ(collect(a), (std::vector<std::string>{"C", "B", "A"}));
  auto x = make("X"), y = make("Y");
  link(x, y);
  link(y, x);
  EXPECT_EQ(collect(x), (std::vector<std::string>{"Y", "X"}));
  // Break the cycle so the test leaks nothing.
  y->Includes.clear();
}

}  // namespace
}  // namespace idlcraft::parser
