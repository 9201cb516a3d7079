#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lib/idlcraft/parser/loader.h"
#include "lib/idlcraft/parser/peg.h"

namespace idlcraft::parser {
namespace {

namespace fs = std::filesystem;

// A scratch tree that is also the working directory while the test runs.
class IdlLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    root_ = fs::temp_directory_path() / ("idl-loader-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    fs::current_path(root_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(root_);
  }
  void write(const std::string& path, const std::string& text) {
    fs::path p = root_ / path;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  fs::path old_;
  fs::path root_;
};

TEST_F(IdlLoaderTest, IncludeCycleParsesEachFileOnce) {
  write("idl/a.thrift", "include \"b.thrift\"\nstruct A {}\n");
  write("idl/b.thrift", "include \"a.thrift\"\nstruct B {}\n");
  auto r = ParseFile("./idl/a.thrift", {}, true);
  ASSERT_TRUE(r) << r.error().Text();
  const Thrift& a = **r;
  EXPECT_EQ(a.Filename, "idl/a.thrift");
  const auto& b = a.Includes[0]->Reference;
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Filename, "idl/b.thrift");
  EXPECT_EQ(b->Includes[0]->Reference.get(), &a);
}

TEST_F(IdlLoaderTest, SharedIncludeIsOneTree) {
  write("a.thrift", "include \"b.thrift\"\ninclude \"c.thrift\"\n");
  write("b.thrift", "include \"d.thrift\"\n");
  write("c.thrift", "include \"sub/../d.thrift\"\n");
  write("d.thrift", "struct D {}\n");
  auto r = ParseFile("a.thrift", {}, true);
  ASSERT_TRUE(r) << r.error().Text();
  auto d1 = (*r)->Includes[0]->Reference->Includes[0]->Reference;
  auto d2 = (*r)->Includes[1]->Reference->Includes[0]->Reference;
  EXPECT_EQ(d1.get(), d2.get());
  EXPECT_EQ(d1->Filename, "d.thrift");
}

TEST_F(IdlLoaderTest, SearchOrder) {
  // The working directory beats the includer's directory; directories are
  // passed over; the first include directory wins.
  write("x/main.thrift", "include \"common.thrift\"\ninclude \"dir.thrift\"\ninclude \"only.thrift\"\n");
  write("common.thrift", "struct FromCwd {}\n");
  write("x/common.thrift", "struct Beside {}\n");
  fs::create_directories(root_ / "dir.thrift");
  write("x/dir.thrift", "struct DirBeside {}\n");
  write("inc1/only.thrift", "struct First {}\n");
  write("inc2/only.thrift", "struct Second {}\n");
  auto r = ParseFile("x/main.thrift", {"inc1", "inc2"}, true);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ((*r)->Includes[0]->Reference->Structs[0]->Name, "FromCwd");
  EXPECT_EQ((*r)->Includes[1]->Reference->Structs[0]->Name, "DirBeside");
  EXPECT_EQ((*r)->Includes[2]->Reference->Structs[0]->Name, "First");
  EXPECT_EQ((*r)->Includes[2]->Reference->Filename, "inc1/only.thrift");
  // A root found only in an include directory.
  auto viaDir = ParseFile("only.thrift", {"inc2"}, true);
  ASSERT_TRUE(viaDir) << viaDir.error().Text();
  EXPECT_EQ((*viaDir)->Structs[0]->Name, "Second");
}

TEST_F(IdlLoaderTest, Failures) {
  write("missing.thrift", "include \"nowhere/x.thrift\"\n");
  write("bad.thrift", "include \"broken.thrift\"\n");
  write("broken.thrift", "struct A {\n  1: i32 %\n}\n");
  write("empty.thrift", "");

  auto missing = ParseFile("missing.thrift", {}, true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "search nowhere/x.thrift: file does not exist");
  EXPECT_TRUE(convoy::Is(missing.error(), ErrNotExist));

  auto bad = ParseFile("bad.thrift", {}, true);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text().rfind("parse broken.thrift err: \nparse error near", 0), 0u) << bad.error().Text();
  const auto* pos = convoy::As<ParseError>(bad.error());
  ASSERT_NE(pos, nullptr);
  EXPECT_EQ(pos->begin.line, 2);

  auto emptyRec = ParseFile("empty.thrift", {}, true);
  ASSERT_FALSE(emptyRec);
  EXPECT_EQ(emptyRec.error().Text(), "parse empty.thrift err: not document");
  auto emptyFlat = ParseFile("empty.thrift", {}, false);
  ASSERT_FALSE(emptyFlat);
  EXPECT_EQ(emptyFlat.error().Text(), "not document");

  auto noFile = ParseFile("absent.thrift", {}, false);
  ASSERT_FALSE(noFile);
  EXPECT_TRUE(convoy::Is(noFile.error(), ErrNotExist));
}

TEST_F(IdlLoaderTest, WithoutIncludes) {
  write("idl/a.thrift", "include \"nowhere.thrift\"\nstruct A {}\n");
  auto r = ParseFile("./idl/a.thrift", {}, false);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ((*r)->Filename, "./idl/a.thrift");
  EXPECT_FALSE((*r)->Includes[0]->IsSetReference());
}

TEST(IdlPathTest, LexicalHelpers) {
  using namespace pathutil;
  EXPECT_EQ(Clean("a//b/./c/../d"), "a/b/d");
  EXPECT_EQ(Clean("../../x"), "../../x");
  EXPECT_EQ(Clean("/../x"), "/x");
  EXPECT_EQ(Clean(""), ".");
  EXPECT_EQ(Join("", "a.thrift"), "a.thrift");
  EXPECT_EQ(Join("x", "../a.thrift"), "a.thrift");
  EXPECT_EQ(Dir("a.thrift"), ".");
  EXPECT_EQ(Dir("x/y/a.thrift"), "x/y");
  EXPECT_EQ(Rel("/a/b", "/a/c/d"), "../c/d");
  EXPECT_EQ(Rel("/a/b", "/a/b"), ".");
}

}  // namespace
}  // namespace idlcraft::parser
