// Built once per edition variant; EXPECT_EDITION names the variant linked in
// and EDITION_SUITE the test suite name of that binary.
#include "common/edition/edition.h"

#include <gtest/gtest.h>

#include <string>

namespace convoy::common {
namespace {

struct Expected {
  bool tool;
  bool dmz;
  std::string product;
};

Expected expected() {
  std::string edition = EXPECT_EDITION;
  if (edition == "tool") return {true, false, "nox-import"};
  if (edition == "dmz") return {true, true, "dmz-helper"};
  return {false, false, "convoy"};
}

TEST(EDITION_SUITE, SwitchesAndUserAgentFollowTheLinkedVariant) {
  Expected want = expected();
  EXPECT_EQ(IsToolMode(), want.tool);
  EXPECT_EQ(IsDMZService(), want.dmz);

  SetVersionText("v1.0.7-nox-import");
  std::string runtime(RuntimeVersion());
  ASSERT_FALSE(runtime.empty());
  EXPECT_EQ(GetUASuffix(), want.product + "/v1.0.7-nox-import (linux/amd64;" + runtime + ")");
}

}  // namespace
}  // namespace convoy::common
