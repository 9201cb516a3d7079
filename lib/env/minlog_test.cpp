#include "lib/env/minlog.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "lib/env/times.h"

namespace env {
namespace {

class MinlogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prev_ = SetStdLogSink([this](std::string_view l) { lines_.emplace_back(l); });
  }
  void TearDown() override { SetStdLogSink(prev_); }
  std::vector<std::string> lines_;
  StdLogSink prev_;
};

TEST_F(MinlogTest, LinesCarryTheStampAndLevel) {
  minlog::Infof("copied %d parts", 3);
  minlog::Warnf("w");
  minlog::Errorf("e %s\n", "x");
  minlog::Errorln("text", 42);
  ASSERT_EQ(lines_.size(), 4u);
  std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  for (const auto& l : lines_) EXPECT_TRUE(std::regex_search(l, stamp)) << l;
  EXPECT_EQ(lines_[0].substr(20), "INFO copied 3 parts\n");
  EXPECT_EQ(lines_[1].substr(20), "WARN w\n");
  EXPECT_EQ(lines_[2].substr(20), "ERROR e x\n");  // no second line feed
  EXPECT_EQ(lines_[3].substr(20), "ERROR text 42\n");
}

TEST(TimesTest, RangesTablesAndZones) {
  using times::ChronoField;
  EXPECT_TRUE(times::Range(ChronoField::kDayOfMonth).IsValid(31));
  EXPECT_FALSE(times::Range(ChronoField::kDayOfMonth).IsValid(0));
  EXPECT_FALSE(times::Range(ChronoField::kDayOfMonth).IsValid(32));
  EXPECT_TRUE(times::Range(ChronoField::kEpochDay).IsValid(-719162));
  EXPECT_FALSE(times::Range(ChronoField::kEpochDay).IsValid(-719163));
  EXPECT_TRUE(times::Range(ChronoField::kEpochDay).IsValid(365241780471));
  EXPECT_EQ(times::genSimpleValidIntValueRange(3, 2).error().Text(), "Minimum value must be less than maximum value");
  EXPECT_TRUE(times::genSimpleValidIntValueRange(2, 2));
  EXPECT_EQ(times::genValidIntValueRange(2, 1, 5, 6).error().Text(),
            "Smallest minimum value must be less than largest minimum value");
  EXPECT_EQ(times::genValidIntValueRange(1, 2, 6, 5).error().Text(),
            "Smallest maximum value must be less than largest maximum value");
  EXPECT_EQ(times::genValidIntValueRange(1, 9, 5, 6).error().Text(), "Minimum value must be less than maximum value");
  EXPECT_EQ(times::MonthFirstDay().at(3), 60);
  EXPECT_EQ(times::MonthsOf30Days().count(9), 1u);
  const convoy::TimeZone* tokyo = times::FixedZone("Asia/Tokyo");
  ASSERT_NE(tokyo, nullptr);
  convoy::TimePoint t{std::chrono::seconds(0)};
  EXPECT_EQ(times::Format(t, "2006-01-02 15:04 -0700", *tokyo), "1970-01-01 09:00 +0900");
  EXPECT_EQ(times::Format(t, "2006-01-02 15:04", *times::FixedZone("America/Los_Angeles")), "1969-12-31 16:00");
}

}  // namespace
}  // namespace env
