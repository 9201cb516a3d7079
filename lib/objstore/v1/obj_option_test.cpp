#include "lib/objstore/v1/obj_option.h"

#include <gtest/gtest.h>

namespace objstore::v1 {
namespace {

TEST(ObjOption, HeaderOptionsSetCanonicalNamesReplacingValues) {
  convoy::http::Header h;
  h.Set("X-Nox-Meta-Who", "old");
  ASSERT_FALSE(handleOptions(h, {WithHeader("x-nox-meta-who", "new"), nullptr, WithParam("p", "1")}));
  ASSERT_NE(h.Values("X-Nox-Meta-Who"), nullptr);
  EXPECT_EQ(*h.Values("X-Nox-Meta-Who"), std::vector<std::string>{"new"});
  EXPECT_FALSE(h.Has("p"));
}

TEST(ObjOption, ParametersAreEncodedSortedAndAppended) {
  const ObjOptions opts = {WithParam("b", "1"), WithParam("a", "x y"), WithParam("c d", "+/")};
  EXPECT_EQ(getURLByOption("http://h/bkt/k", opts), "http://h/bkt/k?a=x%20y&b=1&c+d=%2B%2F");
  EXPECT_EQ(getURLByOption("http://h/bkt/k?tagging", opts), "http://h/bkt/k?tagging&a=x%20y&b=1&c+d=%2B%2F");
  EXPECT_EQ(getURLByOption("http://h/bkt/k", {WithHeader("h", "v")}), "http://h/bkt/k");
}

TEST(ObjOption, AFailingOptionStopsEverything) {
  const convoy::Error boom = convoy::Error::New("boom");
  const ObjOptions opts = {WithHeader("a", "1"), [&](OptionMap&) { return boom; }, WithParam("p", "1")};
  convoy::http::Header h;
  EXPECT_EQ(handleOptions(h, opts), boom);
  EXPECT_TRUE(h.empty());
  EXPECT_EQ(findOption(opts, "a", std::any{}).error(), boom);
  EXPECT_EQ(getURLByOption("http://h/b", opts), "http://h/b");
  auto def = findOption({WithHeader("a", "1")}, "missing", std::any(std::string("d")));
  ASSERT_TRUE(def);
  EXPECT_EQ(std::any_cast<std::string>(*def), "d");
}

}  // namespace
}  // namespace objstore::v1
