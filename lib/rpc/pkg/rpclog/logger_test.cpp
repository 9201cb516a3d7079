#include "lib/rpc/pkg/rpclog/logger.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

namespace brisk::rpclog {
namespace {

// Captures the default logger's lines; restores stderr and Info afterwards.
class DefaultLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger_ = std::make_shared<DefaultLogger>();
    logger_->SetOutput([this](std::string_view l) { lines_.emplace_back(l); });
    SetLogger(logger_);
  }
  void TearDown() override { SetLogger(std::make_shared<DefaultLogger>()); }
  std::shared_ptr<DefaultLogger> logger_;
  std::vector<std::string> lines_;
};

// The text after "date time file:line: ".
std::string textOf(const std::string& line) {
  auto pos = line.find(": ");
  return line.substr(pos + 2);
}

TEST_F(DefaultLoggerTest, LevelFilterAndFormattedForms) {
  Infof("x=%d", 5);
  Debugf("hidden %d", 1);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(textOf(lines_[0]), "[Info] x=5\n");

  logger_->SetLevel(Level::kTrace);
  Debugf("shown");
  logger_->Tracef("trace", Loc::current());
  CtxWarnf(convoy::Background(), "w %s", "v");
  ASSERT_EQ(lines_.size(), 4u);
  EXPECT_EQ(textOf(lines_[1]), "[Debug] shown\n");
  EXPECT_EQ(textOf(lines_[2]), "[Trace] trace\n");
  EXPECT_EQ(textOf(lines_[3]), "[Warn] w v\n");
}

TEST_F(DefaultLoggerTest, PlainFormJoinsNonTextNeighboursWithBlank) {
  struct Case {
    std::function<void()> log;
    std::string want;
  } cases[] = {
      {[] { Warn("a", 1); }, "[Warn] a1\n"},
      {[] { Warn(1, 2); }, "[Warn] 1 2\n"},
      {[] { Info("a", "b"); }, "[Info] ab\n"},
      {[] { Info(1, "b", 2, 3); }, "[Info] 1b2 3\n"},
  };
  for (auto& c : cases) {
    lines_.clear();
    c.log();
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(textOf(lines_[0]), c.want);
  }
}

TEST_F(DefaultLoggerTest, LineNamesCallerPositionAndTime) {
  int line = __LINE__ + 1;
  Infof("here");
  ASSERT_EQ(lines_.size(), 1u);
  std::regex shape(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} logger_test\.cpp:(\d+): \[Info\] here\n$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines_[0], m, shape)) << lines_[0];
  EXPECT_EQ(std::stoi(m[1]), line);
  // A message that ends with a line feed gets no second one.
  Infof("done\n");
  EXPECT_EQ(textOf(lines_[1]), "[Info] done\n");
}

TEST(LevelLabel, UnknownValue) {
  EXPECT_EQ(LevelLabel(Level::kNotice), "[Notice] ");
  EXPECT_EQ(LevelLabel(static_cast<Level>(9)), "[?9] ");
}

TEST(DefaultLoggerDeath, FatalWritesAndExits) {
  EXPECT_EXIT(Fatalf("bye %d", 1), ::testing::ExitedWithCode(1), "\\[Fatal\\] bye 1");
}

}  // namespace
}  // namespace brisk::rpclog
