#include "lib/idlcraft/semantic/resolver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lib/idlcraft/meta/binary_protocol.h"
#include "lib/idlcraft/meta/registry.h"
#include "lib/idlcraft/parser/loader.h"

namespace idlcraft::semantic {
namespace {

namespace fs = std::filesystem;
using namespace idlcraft::parser;

// Writes IDL files into a scratch directory that is the working directory meanwhile.
class Scratch {
 public:
  explicit Scratch(const std::string& tag) {
    old_ = fs::current_path();
    root_ = fs::temp_directory_path() / ("idl-resolver-" + std::to_string(::getpid()) + "-" + tag);
    fs::remove_all(root_);
    fs::create_directories(root_);
    fs::current_path(root_);
  }
  ~Scratch() {
    fs::current_path(old_);
    fs::remove_all(root_);
  }
  void write(const std::string& path, const std::string& text) {
    fs::create_directories((root_ / path).parent_path());
    std::ofstream(root_ / path) << text;
  }

 private:
  fs::path old_, root_;
};

Ref<Thrift> load(Scratch& s, const std::map<std::string, std::string>& files, const std::string& root) {
  for (const auto& [p, text] : files) s.write(p, text);
  auto r = ParseFile(root, {"idl"}, true);
  EXPECT_TRUE(r) << r.error().Text();
  return r ? *r : nullptr;
}

TEST(IdlResolverTest, RealisticFamily) {
  Scratch s("family");
  auto root = load(s,
                   {
                       {"idl/common/base.thrift",
                        "namespace cpp convoy.base\n"
                        "enum Status { OK = 0, FAILED = 1 }\n"
                        "typedef i64 Id\ntypedef Id TaskId\n"
                        "const i32 MAX = 10\n"
                        "struct Meta { 1: Id id, 2: map<string, string> tags }\n"
                        "exception Error { 1: i32 code, 2: string msg }\n"
                        "service BaseService { string ping() }\n"},
                       {"idl/api.thrift",
                        "include \"common/base.thrift\"\n"
                        "include \"unused.thrift\"\n"
                        "namespace cpp convoy.api\n"
                        "typedef base.Status St\n"
                        "typedef Chain1 Chain0\ntypedef Chain2 Chain1\ntypedef list<base.TaskId> Chain2\n"
                        "const St DEFAULT_STATUS = St.OK\n"
                        "const list<i32> LIMITS = [base.MAX, 2]\n"
                        "const map<string, base.Status> BY_NAME = {'ok': base.Status.OK}\n"
                        "struct Task {\n"
                        "  1: required base.TaskId id\n"
                        "  2: optional St status = St.FAILED\n"
                        "  3: Chain0 ids (go.tag = 'json:\"ids\"')\n"
                        "  4: base.Meta meta\n"
                        "  5: bool done = true\n"
                        "}\n"
                        "union Payload { 1: required string text, 2: binary raw }\n"
                        "service TaskService extends base.BaseService {\n"
                        "  Task get(1: base.TaskId id, 2: i32 limit = NOT_DEFINED) throws (1: base.Error err)\n"
                        "  oneway void poke()\n"
                        "}\n"},
                       {"idl/unused.thrift", "struct Nothing {}\n"},
                   },
                   "idl/api.thrift");
  ASSERT_TRUE(root);
  ASSERT_FALSE(ResolveSymbols(root.get()));
  const Thrift& api = *root;
  EXPECT_EQ(api.GetName2Category().at("TaskService"), Category::Service);
  EXPECT_TRUE(api.Includes[0]->GetUsed());
  EXPECT_FALSE(api.Includes[1]->IsSetUsed());

  const auto& task = *api.GetStruct("Task").first;
  const auto& id = *task.Fields[0]->Type;
  EXPECT_EQ(id.Category, Category::I64);  // through base.TaskId -> Id -> i64
  EXPECT_TRUE(id.GetIsTypedef());
  ASSERT_TRUE(id.Reference);
  EXPECT_EQ(id.Reference->Name, "TaskId");
  EXPECT_EQ(id.Reference->Index, 0);
  EXPECT_EQ(task.Fields[1]->Type->Category, Category::Enum);
  EXPECT_EQ(task.Fields[2]->Type->Category, Category::List);  // Chain0 -> Chain1 -> Chain2 -> list
  EXPECT_EQ(task.Fields[3]->Type->Category, Category::Struct);
  const auto& st = *task.Fields[1]->Default->Extra;
  EXPECT_TRUE(st.IsEnum);
  EXPECT_EQ(st.Index, 0);
  EXPECT_EQ(st.Name, "FAILED");
  EXPECT_EQ(st.Sel, "St");
  EXPECT_FALSE(task.Fields[4]->Default->IsSetExtra());  // true/false need no explanation

  const auto& limits = api.GetConstant("LIMITS").first->Value->TypedValue->GetList();
  EXPECT_EQ(limits[0]->Extra->Sel, "base");
  EXPECT_EQ(limits[0]->Extra->Name, "MAX");
  const auto& byName = api.GetConstant("BY_NAME").first->Value->TypedValue->GetMap();
  EXPECT_EQ(byName[0]->Value->Extra->Sel, "Status");
  EXPECT_EQ(byName[0]->Value->Extra->Index, 0);

  for (const auto& f : api.GetUnion("Payload").first->Fields) EXPECT_EQ(f->Requiredness, FieldType::Optional);
  const auto& svc = *api.GetService("TaskService").first;
  ASSERT_TRUE(svc.Reference);
  EXPECT_EQ(svc.Reference->Name, "BaseService");
  EXPECT_EQ(svc.Functions[0]->Throws[0]->Type->Category, Category::Exception);

  const auto& base = *api.Includes[0]->Reference;
  EXPECT_EQ(base.GetName2Category().at("Status"), Category::Enum);
  EXPECT_EQ(base.GetStruct("Meta").first->Fields[0]->Type->Category, Category::I64);

  // Resolving again changes nothing; the resolved family writes and reads back equal.
  EXPECT_FALSE(ResolveSymbols(root.get()));
  meta::MemoryTransport mem;
  meta::BinaryProtocol p(mem);
  ASSERT_FALSE((*meta::AsStruct(root.get()))->Write(convoy::Context(), p));
  auto bytes = mem.Bytes();
  auto back = NewThrift();
  ASSERT_FALSE(meta::Unmarshal(bytes, back.get()));
  meta::MemoryTransport again;
  meta::BinaryProtocol p2(again);
  ASSERT_FALSE((*meta::AsStruct(back.get()))->Write(convoy::Context(), p2));
  EXPECT_EQ(again.Bytes(), bytes);
  EXPECT_EQ(back->Includes[0]->Reference->GetName2Category().at("Id"), Category::Typedef);
}

struct ErrorCase {
  const char* name;
  std::map<std::string, std::string> files;
  std::string error;
};

TEST(IdlResolverTest, Errors) {
  const ErrorCase cases[] = {
      {"multiple definition", {{"a.thrift", "struct X {}\nenum X {}\n"}}, "a.thrift: multiple definition of \"X\""},
      {"service as field type",
       {{"a.thrift", "service V {}\nstruct S { 1: V v }\n"}},
       "resolve field \"v\" of \"S\": unexpected type category 'Service' of type 'V'"},
      {"constant as field type",
       {{"a.thrift", "const i32 C = 1\nstruct S { 1: C v }\n"}},
       "resolve field \"v\" of \"S\": unexpected type category 'Constant' of type 'C'"},
      {"undefined type in an include",
       {{"a.thrift", "include 'b.thrift'\n"}, {"b.thrift", "struct S { 1: Nope n }\n"}},
       "resolve include \"b.thrift\": resolve field \"n\" of \"S\": undefined type: \"Nope\""},
      {"own prefix is no include", {{"a.thrift", "struct T {}\nstruct S { 1: a.T t }\n"}},
       "resolve field \"t\" of \"S\": undefined type: \"a.T\""},
      {"bare enum value", {{"a.thrift", "enum E { V }\nconst E C = V\n"}}, "undefined value: \"V\""},
      {"bare constant of an include",
       {{"a.thrift", "include 'b.thrift'\nconst i32 C = K\n"}, {"b.thrift", "const i32 K = 1\n"}},
       "undefined value: \"K\""},
      {"TRUE is an identifier", {{"a.thrift", "const bool B = TRUE\n"}}, "undefined value: \"TRUE\""},
      {"ambiguous value",
       {{"a.thrift", "include 'E.thrift'\nenum E { V }\nconst E C = E.V\n"}, {"E.thrift", "const i32 V = 1\n"}},
       "ambiguous const value \"E.V\" (2 possible explainations)"},
      {"typedef cycle",
       {{"a.thrift", "typedef B A\ntypedef A B\ntypedef i32 C\ntypedef C D\n"}},
       "typedefs can not be resolved: \"B\" in \"a.thrift\", \"A\" in \"a.thrift\""},
      {"missing base service", {{"a.thrift", "service V extends W {}\n"}},
       "base service \"W\" not found for \"V\""},
      {"bad default value",
       {{"a.thrift", "struct S { 1: i32 a = NOPE }\n"}},
       "resolve default value of \"a\" of \"S\": undefined value: \"NOPE\""},
      {"bad return type", {{"a.thrift", "service V { Nope f() }\n"}},
       "function \"f\" of service \"V\": undefined type: \"Nope\""},
      {"bad argument", {{"a.thrift", "service V { void f(1: Nope n) }\n"}},
       "resolve argument \"n\" of \"f\" of \"V\": undefined type: \"Nope\""},
      {"bad exception", {{"a.thrift", "service V { void f() throws (1: Nope e) }\n"}},
       "resolve exception \"e\" of \"f\" of \"V\": undefined type: \"Nope\""},
      {"cycle hides names",
       {{"a.thrift", "include 'b.thrift'\nstruct A {}\n"}, {"b.thrift", "include 'a.thrift'\nstruct B { 1: a.A x }\n"}},
       "resolve include \"b.thrift\": resolve field \"x\" of \"B\": undefined type: \"a.A\""},
  };
  int n = 0;
  for (const auto& c : cases) {
    Scratch s("err" + std::to_string(n++));
    auto root = load(s, c.files, "a.thrift");
    ASSERT_TRUE(root) << c.name;
    convoy::Error err = ResolveSymbols(root.get());
    EXPECT_EQ(err.Text(), c.error) << c.name;
    // A failed tree stays marked: a second call reports nothing.
    EXPECT_FALSE(ResolveSymbols(root.get())) << c.name;
  }
}

// A long chain declared from its far end resolves every link to the base
// type, and a chain that ends in a cycle names the links left over.
TEST(IdlResolverTest, LongTypedefChains) {
  constexpr int kLinks = 2000;
  std::string text = "struct S { 1: T" + std::to_string(kLinks - 1) + " x }\n";
  for (int i = kLinks - 1; i > 0; --i) {
    text += "typedef T" + std::to_string(i - 1) + " T" + std::to_string(i) + "\n";
  }
  text += "typedef i64 T0\n";
  auto tree = ParseString("chain.thrift", text);
  ASSERT_TRUE(tree) << tree.error().Text();
  ASSERT_FALSE(ResolveSymbols(tree->get()));
  auto [s, found] = (*tree)->GetStruct("S");
  ASSERT_TRUE(found);
  EXPECT_EQ(s->Fields[0]->Type->Category, Category::I64);
  for (const auto& td : (*tree)->Typedefs) EXPECT_EQ(td->Type->Category, Category::I64) << td->Alias;

  auto cyc = ParseString("cycle.thrift", "typedef B A\ntypedef C B\ntypedef B C\ntypedef i32 D\n");
  ASSERT_TRUE(cyc);
  EXPECT_EQ(ResolveSymbols(cyc->get()).Text(),
            "typedefs can not be resolved: \"B\" in \"cycle.thrift\", \"C\" in \"cycle.thrift\", "
            "\"B\" in \"cycle.thrift\"");
}

TEST(IdlResolverTest, TreesParsedWithoutIncludesAndByHand) {
  auto r = ParseString("a.thrift", "include 'b.thrift'\nstruct S {}\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(ResolveSymbols(r->get()).Text(), "reference \"b.thrift\" of \"a.thrift\" is not parsed");
  auto t = NewThrift();
  t->Name2Category.emplace();
  t->Constants.push_back(NewConstant());  // would fail if looked at: marked trees are left alone
  EXPECT_FALSE(ResolveSymbols(t.get()));
  auto broken = NewThrift();
  broken->Constants.push_back(NewConstant());
  EXPECT_TRUE(ResolveSymbols(broken.get()));
  // A typedef of an enum of an include, used as an enum value's qualifier.
  auto b = ParseString("b.thrift", "enum E { OK }\n");
  auto a = ParseString("a.thrift", "include 'b.thrift'\ntypedef b.E Status\nconst Status S = Status.OK\n");
  (*a)->Includes[0]->Reference = *b;
  ASSERT_FALSE(ResolveSymbols(a->get()));
  const auto& extra = *(*a)->Constants[0]->Value->Extra;
  EXPECT_TRUE(extra.IsEnum);
  EXPECT_EQ(extra.Index, 0);
  EXPECT_EQ(extra.Name, "OK");
  EXPECT_EQ(extra.Sel, "Status");
}

TEST(IdlResolverTest, FirstMatchingIncludeWins) {
  auto a = ParseString("a.thrift", "struct Foo {}\n");
  auto b = ParseString("b.thrift", "struct Foo {}\n");
  auto none = ParseString("c.thrift", "struct Bar {}\n");
  auto root = ParseString("r.thrift",
                          "include 'x/common.thrift'\ninclude 'a/common.thrift'\ninclude 'b/common.thrift'\n"
                          "struct S { 1: common.Foo f, 2: i8 small, 3: byte b }\n");
  (*root)->Includes[0]->Reference = *none;
  (*root)->Includes[1]->Reference = *a;
  (*root)->Includes[2]->Reference = *b;
  ASSERT_FALSE(ResolveSymbols(root->get()));
  const auto& fields = (*root)->Structs[0]->Fields;
  EXPECT_EQ(fields[0]->Type->Reference->Index, 1);
  EXPECT_FALSE((*root)->Includes[0]->IsSetUsed());
  EXPECT_TRUE((*root)->Includes[1]->GetUsed());
  EXPECT_FALSE((*root)->Includes[2]->IsSetUsed());
  EXPECT_EQ(fields[1]->Type->Category, Category::Byte);
  EXPECT_EQ(fields[2]->Type->Category, Category::Byte);
}

TEST(IdlResolverTest, Splits) {
  EXPECT_EQ(SplitType(""), std::vector<std::string>{});
  EXPECT_EQ(SplitType("a.b.c"), (std::vector<std::string>{"a.b", "c"}));
  EXPECT_EQ(SplitValue("a.b.c"), (std::vector<std::vector<std::string>>{{"a.b", "c"}, {"a", "b", "c"}}));
  EXPECT_EQ(SplitValue("a.b"), (std::vector<std::vector<std::string>>{{"a", "b"}}));
  EXPECT_EQ(IDLPrefix("idl/common.thrift"), "common");
  EXPECT_EQ(IDLPrefix("api.base.thrift"), "api.base");
}

}  // namespace
}  // namespace idlcraft::semantic
