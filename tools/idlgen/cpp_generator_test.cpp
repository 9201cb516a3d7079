#include "tools/idlgen/cpp_generator.h"

#include <gtest/gtest.h>

#include "lib/idlcraft/parser/loader.h"
#include "lib/idlcraft/semantic/resolver.h"

namespace convoy::tools::idlgen {
namespace {

Result<GeneratedFiles> gen(std::string_view idl) {
  auto ast = idlcraft::parser::ParseString("x/demo.thrift", idl);
  if (!ast) return Unexpected(ast.error());
  if (auto e = idlcraft::semantic::ResolveSymbols(ast->get())) return Unexpected(e);
  return GenerateCpp(**ast, "x/demo.thrift");
}

TEST(CppGenerator, PathsNamespaceAndAnnotationsReachTheDescriptor) {
  auto g = gen(R"(namespace cpp demo.inner
struct A {
  1: required string name (convoy.member = "Name2", convoy.redact = "text,json")
  3: optional i64 size
  2: required bool ok
  4: optional binary blob
}
service S { A Get(1: A req) })");
  ASSERT_TRUE(g.has_value()) << g.error().Text();
  EXPECT_EQ(g->headerPath, "x/demo/demo.h");
  EXPECT_EQ(g->sourcePath, "x/demo/demo.cpp");
  EXPECT_NE(g->header.find("namespace demo::inner {"), std::string::npos);
  EXPECT_NE(g->header.find("std::string Name2;"), std::string::npos);
  EXPECT_NE(g->header.find("std::optional<int64_t> Size;"), std::string::npos);
  EXPECT_NE(g->header.find("std::optional<::brisk::bthrift::Bytes> Blob;"), std::string::npos);
  EXPECT_NE(g->header.find("class SGetArgs"), std::string::npos);
  EXPECT_NE(g->header.find("class SGetResult"), std::string::npos);
  // Sparrow tag, JSON key, redaction bits; fast order puts the bool (index 1) and i64 (2) first.
  EXPECT_NE(g->source.find("\"1,required,string\", \"name\", 3"), std::string::npos);
  EXPECT_NE(g->source.find("kFast[] = {1, 2, 0, 3}"), std::string::npos);
  EXPECT_NE(g->source.find("\"*inner.A\""), std::string::npos);
  EXPECT_NE(g->source.find("\"Get_args\""), std::string::npos);
  EXPECT_NE(g->source.find("\"0,optional,A\""), std::string::npos);
}

TEST(CppGenerator, EnumValuesJSONWritesButNeverReads) {
  auto g = gen(R"(namespace cpp demo
enum V { A = 0, Set = 131 (convoy.json = "write") }
)");
  ASSERT_TRUE(g.has_value()) << g.error().Text();
  EXPECT_NE(g->source.find("{0, \"A\"},"), std::string::npos);
  EXPECT_NE(g->source.find("{131, \"Set\", false},"), std::string::npos);
}

TEST(CppGenerator, MapsZeroDefaultsAndAbsentAsNullInJSON) {
  auto g = gen(R"(namespace cpp demo
enum E { A = 0, B = 1 }
struct S {
  1: optional map<string,string> extra (convoy.json = "null")
  2: required map<E,list<string>> jobs
  3: i32 n = 0
  4: E e = E.A
  5: string s = ""
  6: list<string> l = []
})");
  ASSERT_TRUE(g.has_value()) << g.error().Text();
  EXPECT_NE(g->header.find("std::optional<std::map<std::string, std::string>> Extra;"), std::string::npos);
  EXPECT_NE(g->header.find("::brisk::bthrift::Map<::demo::E, std::vector<std::string>> Jobs;"), std::string::npos);
  EXPECT_NE(g->source.find("\"1,optional,map<string:string>\", \"extra\", 4"), std::string::npos);
  EXPECT_NE(g->source.find("::MAP, false, \"map<E,list<string>>\", \"2,required,map<E:list<string>>\""),
            std::string::npos);
}

TEST(CppGenerator, RefusesWhatTheRuntimeDoesNotCarry) {
  for (std::string_view idl : {"struct A { 1: map<list<string>,string> m }", "struct A { 1: i32 x = 3 }",
                               "struct A { 1: string s = \"x\" }", "enum E { A = 0, B = 1 }\nstruct S { 1: E e = E.B }",
                               "union U { 1: string a }", "service S { void f(1: string a, 2: string b) }"}) {
    auto g = gen(idl);
    EXPECT_FALSE(g.has_value()) << idl;
  }
}

TEST(CppGenerator, RefusesFieldIdsBeyond16BitsAndDuplicatesWithTheirLine) {
  struct Case {
    std::string_view idl;
    std::string_view want;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"struct A {\n  1: i32 a\n  65537: i32 b\n}", "x/demo.thrift:3: A.b: field id 65537 does not fit in 16 bits"},
           {"struct A {\n  40000: i32 a\n}", "x/demo.thrift:2: A.a: field id 40000 does not fit in 16 bits"},
           {"struct A {\n  -32769: i32 a\n}", "x/demo.thrift:2: A.a: field id -32769 does not fit"},
           {"struct A {\n  1: i32 a\n  2: i32 b\n\n  1: string c\n}",
            "x/demo.thrift:5: A.c: field id 1 is already used by A.a (line 2)"},
           // An id given by position collides with an explicit one.
           {"struct A {\n  2: i32 a\n  1: i32 b\n  i32 c\n}", "x/demo.thrift:4: A.c: field id 2 is already used by A.a"},
           {"struct A { 1: i32 a }\nservice S { A f(\n 70000: A req) }", "x/demo.thrift:3: SFArgs.req: field id 70000"},
       }) {
    auto g = gen(c.idl);
    ASSERT_FALSE(g.has_value()) << c.idl;
    EXPECT_NE(g.error().Text().find(c.want), std::string::npos) << g.error().Text();
  }
  // The ends of the range are ids like any other.
  auto g = gen("struct A {\n  32767: i32 a\n  -32768: i32 b\n}");
  ASSERT_TRUE(g.has_value()) << g.error().Text();
  EXPECT_NE(g->header.find("FastReadField32767"), std::string::npos);
}

}  // namespace
}  // namespace convoy::tools::idlgen
