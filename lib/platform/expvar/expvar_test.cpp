#include "lib/platform/expvar/expvar.h"

#include <gtest/gtest.h>

#include <vector>

namespace convoy::expvar {
namespace {

TEST(ExpvarTest, PublishOnceLookUpAndWalkInOrder) {
  Init();
  Init();
  auto hits = std::make_shared<Int>();
  ASSERT_FALSE(Publish("b.hits", hits));
  ASSERT_FALSE(Publish("B.upper", std::make_shared<Func>([] { return nlohmann::json(nullptr); })));
  ASSERT_FALSE(Publish("a.list", std::make_shared<Func>([] { return nlohmann::json{1, "x"}; })));
  auto again = Publish("b.hits", std::make_shared<Int>());
  ASSERT_TRUE(again);
  EXPECT_EQ(again.Text(), "reuse of exported var name: b.hits");

  hits->Add(3);
  hits->Add(-1);
  EXPECT_EQ(Get("b.hits")->String(), "2");
  EXPECT_EQ(Get("B.upper")->String(), "null");
  EXPECT_EQ(Get("a.list")->String(), R"([1,"x"])");
  EXPECT_EQ(Get("missing"), nullptr);

  std::vector<std::string> names;
  Do([&](const std::string& name, const std::shared_ptr<Var>&) { names.push_back(name); });
  EXPECT_EQ(names, (std::vector<std::string>{"B.upper", "a.list", "b.hits", "cmdline", "memstats"}));

  auto cmd = nlohmann::json::parse(Get("cmdline")->String());
  ASSERT_TRUE(cmd.is_array());
  ASSERT_FALSE(cmd.empty());
  EXPECT_NE(cmd[0].get<std::string>().find("expvar_test"), std::string::npos);
  EXPECT_TRUE(nlohmann::json::parse(Get("memstats")->String()).is_object());
}

}  // namespace
}  // namespace convoy::expvar
