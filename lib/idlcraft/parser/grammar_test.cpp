#include <gtest/gtest.h>

#include <string>

#include "lib/idlcraft/parser/peg.h"

namespace idlcraft::parser {
namespace {

convoy::Error parse(const std::string& text) {
  ThriftIDL p;
  p.Buffer = text;
  EXPECT_FALSE(p.Init());
  return p.Parse();
}

struct GrammarCase {
  const char* name;
  std::string text;
  bool accepted;
};

TEST(IdlGrammarTest, AcceptsAndRejects) {
  const GrammarCase cases[] = {
      {"empty text", "", true},
      {"layout only", "  \n// c\n/* b */ # h\n", true},
      {"headers then definitions", "include \"a.thrift\"\ncpp_include 'x.h'\nnamespace * a.b\nstruct S {}\n", true},
      {"namespace after definition", "struct S {}\nnamespace go x\n", false},
      {"include after definition", "struct S {}\ninclude \"a.thrift\"\n", false},
      {"trailing garbage", "struct S {}\n}", false},
      {"semicolon after include", "include \"a.thrift\";\n", false},
      {"comma after namespace", "namespace go x,\n", false},
      {"semicolon after typedef", "typedef i32 T;\n", false},
      {"semicolon after struct", "struct S {};\n", false},
      {"comma after enum", "enum E {A},\n", false},
      {"separator after const", "const i32 A = 1;\nconst i32 B = 2,\n", true},
      {"fields on one line", "struct S { 1: i32 a 2: i32 b; 3: i32 c, }", true},
      {"list trailing comma", "const list<i32> L = [1, 2, 3,]", true},
      {"list two commas", "const list<i32> L = [1,, 2]", false},
      {"map entries", "const map<string,i32> M = {'a': 1; \"b\": 2,}", true},
      {"int forms", "const i32 A = 0x1F\nconst i32 B = 0xzz\nconst i32 C = 0o17\nconst i32 D = 0o89\n"
                    "const i32 E = 007\nconst i32 F = +5\nconst i32 G = -5\n", true},
      {"upper case hex prefix", "const i32 A = 0X1F", false},
      {"minus before hex", "const i32 A = -0x10", false},
      {"doubles", "const double A = .5\nconst double B = -1.5e3\nconst double C = 1E+5\nconst double D = 1e5 ;\n",
       true},
      {"point without digit", "const double A = 1.", false},
      {"exponent on the next line", "const double A = 1e\n5", true},
      {"hex exponent", "const double A = 1e0x10", true},
      {"literal quoting", "const string A = \"it's \\\" a\\n\"\nconst string B = 'say \"hi\" \\''\n", true},
      {"literal spanning lines", "const string A = \"a\nb\"", true},
      {"unclosed literal", "const string A = \"abc", false},
      {"literal ending in backslash", "const string A = \"abc\\\"", false},
      {"identifier forms", "const i32 A = a.b.c\nconst i32 B = _x\nconst i32 C = a..b\nconst i32 D = a.\n", true},
      {"identifier with dollar", "const i32 A = a$b", false},
      {"keyword names", "struct service { 1: list list }\nstruct list {}\n", true},
      {"dotted base type", "struct S { 1: string.Foo x }", false},
      {"requiredness prefix", "struct S { optionalInfo info }", true},
      {"negative and hex ids", "struct S { -1: i32 a, 0x10: i32 b }\nenum E { A = -1, B = 0x10 }", true},
      {"empty parens after type", "struct S { 1: i32() a }", false},
      {"empty parens after name", "struct S { 1: i32 a () }", false},
      {"annotation value not literal", "struct S { 1: i32 a (k = 1) }", false},
      {"annotations everywhere",
       "namespace go x (n = 'v')\ntypedef i32 (t = '1') T (d = '2')\nenum E { A (x = 'y'), }\n"
       "service S { void f() (a = 'b') }\nstruct S2 { 1: i32 (p = 'q') a = 1 (r = 's', u = 'v';) }\n",
       true},
      {"nested block comment", "/* a /* b */ c */ struct S {}", false},
      {"unclosed block comment", "struct S {} /* x", false},
      {"hash comment at end", "struct S {} # end", true},
      {"line comment at end", "struct S {} // end", true},
      {"form feed between definitions", "struct A {}\f\nstruct B {}", false},
      {"carriage return line ends", "struct A {\r  1: i32 a\r}\rstruct B {}\r", true},
      {"throws and oneway", "service S extends base.B { oneway void f(), i32 g(1: i32 a = 1) throws (1: E e) }",
       true},
      {"empty throws", "service S { void f() throws () }", true},
      {"containers with cpp_type", "struct S { 1: map cpp_type 'M' <i32, list<i32> cpp_type 'L'> m, "
                                   "2: set cpp_type \"S\" <string> s }",
       true},
      {"bare list type", "struct S { 1: list l }", true},
      {"byte and i8", "struct S { 1: byte a, 2: i8 b, 3: binary c }", true},
  };
  for (const auto& c : cases) {
    convoy::Error err = parse(c.text);
    EXPECT_EQ(!err, c.accepted) << c.name << ": " << err.Text();
  }
}

struct PositionCase {
  const char* name;
  std::string text;
  std::string message;
};

TEST(IdlGrammarTest, ParseErrorPositions) {
  const PositionCase cases[] = {
      {"nothing matched", "%", "\nparse error near Unknown (line 1 symbol 1 - line 1 symbol 1):\n\"\"\n"},
      {"a line feed counts on the next line", "\n%",
       "\nparse error near CarriageReturnLineFeed (line 2 symbol 0 - line 2 symbol 1):\n\"\\n\"\n"},
      {"bad character in a field", "struct A {\n  1: i32 a\n  2: i32 %\n}\n",
       "\nparse error near Indent (line 3 symbol 9 - line 3 symbol 10):\n\" \"\n"},
      {"innermost of equally far tokens", "struct A",
       "\nparse error near Letter (line 1 symbol 8 - line 1 symbol 9):\n\"A\"\n"},
      {"capture reaching furthest", "struct A.",
       "\nparse error near PegText (line 1 symbol 8 - line 1 symbol 10):\n\"A.\"\n"},
      {"end after a line feed", "struct A\n",
       "\nparse error near CarriageReturnLineFeed (line 2 symbol 0 - line 2 symbol 1):\n\"\\n\"\n"},
      {"multi-byte characters count once", "const string s = \"héé\" %",
       "\nparse error near Indent (line 1 symbol 23 - line 1 symbol 24):\n\" \"\n"},
      {"invalid UTF-8 is one replacement character", "const string s = \"\xff\" %",
       "\nparse error near Indent (line 1 symbol 21 - line 1 symbol 22):\n\" \"\n"},
      {"quoted control and unicode text", "const string s = \"\x01\xc2\x85\"x",
       "\nparse error near Literal (line 1 symbol 18 - line 1 symbol 22):\n\"\\\"\\x01\\u0085\\\"\"\n"},
  };
  for (const auto& c : cases) {
    convoy::Error err = parse(c.text);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Text(), c.message) << c.name;
    const auto* detail = convoy::As<ParseError>(err);
    ASSERT_NE(detail, nullptr) << c.name;
  }
}

TEST(IdlGrammarTest, ErrorDetailCarriesPositions) {
  convoy::Error err = parse("struct A {\n  1: i32 a\n  2: i32 %\n}\n");
  const auto* d = convoy::As<ParseError>(err);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->rule, pegRule::Indent);
  EXPECT_EQ(d->begin.line, 3);
  EXPECT_EQ(d->begin.symbol, 9);
  EXPECT_EQ(d->end.symbol, 10);
}

TEST(IdlGrammarTest, PrettyErrorShowsRuleInBlue) {
  ThriftIDL p;
  p.Buffer = "%";
  p.Pretty = true;
  ASSERT_FALSE(p.Init());
  EXPECT_EQ(p.Parse().Text(), "\nparse error near \x1b[34mUnknown\x1b[m (line 1 symbol 1 - line 1 symbol 1):\n\"\"\n");
}

TEST(IdlGrammarTest, InitStopsAtFailingOption) {
  ThriftIDL p;
  p.Buffer = "struct S {}";
  int calls = 0;
  const convoy::Error refused = convoy::Error::New("refused");
  convoy::Error err = p.Init({[&](ThriftIDL&) { ++calls; return refused; },
                              [&](ThriftIDL&) { ++calls; return convoy::Error(); }});
  EXPECT_EQ(err, refused);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(p.Parse());  // no rule table: nothing is parsed
}

TEST(IdlGrammarTest, TreeOfEmptyAndLayoutTexts) {
  ThriftIDL p;
  p.Buffer = "";
  ASSERT_FALSE(p.Init());
  ASSERT_FALSE(p.Parse());
  EXPECT_EQ(p.AST(), nullptr);

  p.Buffer = " // c\n";
  p.Reset();
  ASSERT_FALSE(p.Parse());
  auto root = p.AST();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->rule(), pegRule::Document);
  EXPECT_EQ(p.SprintSyntaxTree(),
            "Document \" // c\\n\"\n"
            " Skip \" // c\\n\"\n"
            "  Space \" \"\n"
            "   Indent \" \"\n"
            "  Comment \"// c\"\n"
            "   LineComment \"// c\"\n"
            "  Space \"\\n\"\n"
            "   CarriageReturnLineFeed \"\\n\"\n");
}

TEST(IdlGrammarTest, ResetWithShorterTextKeepsOnlyNewTokens) {
  ThriftIDL p;
  p.Buffer = "struct A { 1: i32 a }\nstruct B {}\n";
  ASSERT_FALSE(p.Init());
  ASSERT_FALSE(p.Parse());
  size_t first = p.Tokens().size();
  p.Buffer = "struct C {}";
  p.Reset();
  ASSERT_FALSE(p.Parse());
  EXPECT_LT(p.Tokens().size(), first);
  for (const auto& t : p.Tokens()) EXPECT_LE(t.end, 11u);
  EXPECT_EQ(p.Tokens().back().rule, pegRule::Document);
}

// Keyword rules, checked through the tokens that a field type leaves.
TEST(IdlGrammarTest, KeywordBoundaries) {
  struct Case {
    std::string type;
    pegRule expected;  // rule of the type's first token of interest
  };
  auto firstTypeRule = [](const std::string& text) {
    ThriftIDL p;
    p.Buffer = "struct S { 1: " + text + " x }";
    EXPECT_FALSE(p.Init());
    EXPECT_FALSE(p.Parse()) << text;
    auto root = p.AST();
    // Document > Definition > Struct > Field > FieldType > first child
    std::function<const node32*(const node32*)> find = [&](const node32* n) -> const node32* {
      for (; n; n = n->next) {
        if (n->rule() == pegRule::FieldType) return n->up;
        if (auto f = find(n->up)) return f;
      }
      return nullptr;
    };
    const node32* first = find(root.get());
    return first ? first->rule() : pegRule::Unknown;
  };
  EXPECT_EQ(firstTypeRule("listing"), pegRule::Identifier);
  EXPECT_EQ(firstTypeRule("list<i32>"), pegRule::ContainerType);
  EXPECT_EQ(firstTypeRule("bool_x"), pegRule::Identifier);
  EXPECT_EQ(firstTypeRule("bool2"), pegRule::Identifier);
  EXPECT_EQ(firstTypeRule("Bool"), pegRule::Identifier);
  EXPECT_EQ(firstTypeRule("i128"), pegRule::Identifier);
  EXPECT_EQ(firstTypeRule("i16"), pegRule::BaseType);
  EXPECT_EQ(firstTypeRule("/* c */ bool"), pegRule::BaseType);
}

TEST(IdlGrammarTest, KeywordTokenCoversLayoutButCaptureDoesNot) {
  ThriftIDL p;
  p.Buffer = "typedef\n  /* c */\n bool\tT";
  ASSERT_FALSE(p.Init());
  ASSERT_FALSE(p.Parse());
  const token32* boolTok = nullptr;
  const token32* capture = nullptr;
  for (const auto& t : p.Tokens()) {
    if (t.rule == pegRule::BOOL) boolTok = &t;
  }
  for (const auto& t : p.Tokens()) {
    if (t.rule == pegRule::PegText && t.end - t.begin == 4 && t.end <= boolTok->end) capture = &t;
  }
  ASSERT_NE(boolTok, nullptr);
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(boolTok->begin, 7u);  // the line break after "typedef"
  EXPECT_EQ(boolTok->end, 24u);   // after the tab
  EXPECT_EQ(capture->begin, 19u);
}

TEST(IdlGrammarTest, DeepNestingFailsCleanly) {
  std::string deep(100000, '[');
  convoy::Error err = parse("const list<i32> L = " + deep);
  EXPECT_TRUE(err);
  std::string types;
  for (int i = 0; i < 5000; ++i) types += "list<";
  EXPECT_TRUE(parse("struct S { 1: " + types + "i32 x }"));
}

}  // namespace
}  // namespace idlcraft::parser
