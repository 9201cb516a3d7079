#include "common/log_setup.h"

#include "common/foundation_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "lib/logging/log.h"
#include "lib/logging/logs/test_support_test.h"

namespace convoy::common {
namespace {

namespace fs = std::filesystem;

TEST(InitLog, HourlyFilesWithLinkTenKeptAndTheFullLineLayout) {
  logs::testing::UseUtcAndFixedEnv();
  logs::testing::TempDir dir;
  std::string path = dir.path + "/logs/server.log";  // "logs" does not exist yet
  ManualClock clock;
  clock.Advance(std::chrono::minutes(59) + std::chrono::seconds(59) + std::chrono::milliseconds(250));

  LogSetup log = InitLog("[convoy server]", path, "debug", &clock);
  ASSERT_EQ(logging::GlobalLogger(), log.logger);
  int line = __LINE__ + 1;
  logging::Info("task %d started", 7);
  logging::Trace("below the level");
  log.logger->WithFields({{"task", 7}, {"bucket", "b1"}})->Warn("slow \"put\" of %s", "k/1");
  EXPECT_EQ(ConvLogLevel("verbose"), logging::LevelInfo);  // warns through this logger
  logging::Flush();
  clock.Advance(std::chrono::seconds(1));  // 01:00:00,250: the next hour
  logging::Error("next hour");
  logging::Flush();

  std::string first = path + ".2024-01-01_00";
  std::string second = path + ".2024-01-01_01";
  auto firstLines = logs::testing::ReadLines(first);
  std::string loc = "log_setup_test.cpp:" + std::to_string(line);
  ASSERT_EQ(firstLines.size(), 3u);
  EXPECT_NE(firstLines[2].find(" [[convoy server]] msg=\"log level set failed, input: verbose, "
                               "current level: Info\" "),
            std::string::npos)
      << firstLines[2];
  EXPECT_EQ(firstLines[0], "Info 2024-01-01 00:59:59,250 v1(7) " + loc +
                               " 10.1.2.3 svc.mig - c1 canary 0 [[convoy server]] msg=\"task 7 "
                               "started\" ");
  EXPECT_EQ(firstLines[1],
            "Warn 2024-01-01 00:59:59,250 v1(7) log_setup_test.cpp:" + std::to_string(line + 2) +
                " 10.1.2.3 svc.mig - c1 canary 0 [[convoy server]] msg=\"slow \"put\" of k/1\" "
                "[bucket=b1 task=7]");
  EXPECT_EQ(fs::read_symlink(path), "./server.log.2024-01-01_01");
  auto secondLines = logs::testing::ReadLines(path);
  ASSERT_EQ(secondLines.size(), 1u);
  EXPECT_TRUE(secondLines[0].starts_with("Error 2024-01-01 01:00:00,250 v1(7) ")) << secondLines[0];

  // Eleven more hours: ten files stay, the link follows the newest.
  for (int h = 0; h < 11; ++h) {
    clock.Advance(std::chrono::hours(1));
    logging::Info("hour %d", h);
    logging::Flush();
  }
  log.stop();
  log.stop();  // a second stop does nothing
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir.path + "/logs")) {
    if (e.path().filename() != "server.log") ++files;
  }
  EXPECT_EQ(files, 10);
  EXPECT_EQ(fs::read_symlink(path), "./server.log.2024-01-01_12");
  EXPECT_FALSE(fs::exists(first));
  logs::SetEnvironment(nullptr);
}

TEST(ConvLogLevel, NamesMapOntoTheFacadeScale) {
  struct Case {
    const char* name;
    logging::Level want;
  } cases[] = {
      {"Trace", logging::LevelTrace}, {"debug", logging::LevelDebug}, {"INFO", logging::LevelInfo},
      {"Warn", logging::LevelWarn},   {"error", logging::LevelError}, {"FaTaL", logging::LevelFatal},
      {"Notice", logging::LevelInfo}, {"", logging::LevelInfo},       {"warning", logging::LevelInfo},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvLogLevel(c.name), c.want) << c.name;
}

TEST(FilterSensitiveLog, DropsSecretsUpToTheNextDelimiter) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"{AK:ak1 SK:sk1 Region:r}", "{AK:ak1  Region:r}"},
      {"conf{SK:abc}", "conf{}"},
      {"(Password:p@ss) tail", "() tail"},
      {"SK:one SK:two", " "},
      {"user Password:hunter2", "user "},
      {"SK:x Password:y}", " }"},
      {"no secrets here", "no secrets here"},
      {"SSK:K:x", "S"},
  };
  for (const auto& c : cases) EXPECT_EQ(FilterSensitiveLog(c.in), c.want) << c.in;
}

TEST(InitLog, FoundationLinesNameTheirCaller) {
  logs::testing::UseUtcAndFixedEnv();
  logs::testing::TempDir dir;
  std::string path = dir.path + "/server.log";
  ManualClock clock;
  LogSetup log = InitLog("[convoy server]", path, "info", &clock);
  int line = __LINE__ + 1;
  foundationLog(FoundationLogLevel::Warn, "abort retry, %s", "boom");
  logging::Flush();
  auto lines = logs::testing::ReadLines(path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" log_setup_test.cpp:" + std::to_string(line) + " "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("msg=\"abort retry, boom\""), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace convoy::common
