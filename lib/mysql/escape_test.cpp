// Escaping of SQL identifiers: which names pass unchanged and how the rest are quoted.
#include "lib/mysql/escape.h"

#include <gtest/gtest.h>

namespace convoy::mysql {
namespace {

TEST(EscapeSQLName, PlainNamesPassAndTheRestAreQuoted) {
  // No collector: the usage report of the first quoted name goes nowhere.
  SetDefaultReporter(NewReporter("sql", {.collectorBaseURL = "", .vars = env::MapLookup({{"CORRAL_MONIKER", "svc"}})}));
  struct Case {
    std::string in, want;
  } cases[] = {
      {"job_id", "job_id"},
      {"t.job_id", "t.job_id"},
      {"  job_id ", "  job_id "},
      {"a name", "`a name`"},
      {"a`b", "`a``b`"},
      {"``", "``````"},
      {"", "``"},
      {"   ", "`   `"},
      {"größe", "`größe`"},
      {"id; DROP TABLE t", "`id; DROP TABLE t`"},
      {std::string("a\xff", 2), "`a\xEF\xBF\xBD`"},
      {std::string("\xC0\xAF"), "`\xEF\xBF\xBD\xEF\xBF\xBD`"},  // an overlong "/" is no character
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeSQLName(c.in), c.want) << c.in;
  SetDefaultReporter(nullptr);
}

TEST(EscapeSQLName, OnlyTheFirstReportIsClaimed) {
  Reporter named("sql", {.collectorBaseURL = "", .vars = env::MapLookup({{"CORRAL_MONIKER", "svc"}})});
  EXPECT_TRUE(named.isNeedReport());
  EXPECT_FALSE(named.isNeedReport());
  Reporter anonymous("sql", {.collectorBaseURL = "", .vars = env::MapLookup({})});
  EXPECT_FALSE(anonymous.isNeedReport());
  EXPECT_FALSE(anonymous.isNeedReport());
}

}  // namespace
}  // namespace convoy::mysql
