#include "lib/logging/logs/file_provider.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "lib/logging/logs/logger.h"
#include "lib/logging/logs/test_support_test.h"

namespace logs {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class FileProviderTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::UseUtcAndFixedEnv(); }
  void TearDown() override { SetEnvironment(nullptr); }

  // A started logger writing through one file provider.
  std::shared_ptr<Logger> start(const std::string& path, std::string_view seg, int keep) {
    auto logger = NewLogger(64, &clock);
    auto fp = NewFileProvider(path, seg);
    fp->SetKeepFiles(keep);
    fp->SetClock(clock);
    logger->AddProvider(fp);
    logger->StartLogger();
    return logger;
  }

  testing::TempDir dir;
  convoy::ManualClock clock;
};

TEST_F(FileProviderTest, HourlyFilesKeepTheNewestAndTheLinkFollows) {
  // Files that merely share the name's prefix, and a directory, are not ours.
  for (const char* other : {"app.log2", "app.logger", "notes.txt"}) {
    std::ofstream(dir.path + "/" + other) << "keep me\n";
  }
  fs::create_directory(dir.path + "/app.log.d");
  std::string path = dir.path + "/app.log";
  auto logger = start(path, "Hour", 3);
  for (int h = 0; h < 5; ++h) {
    logger->Info("hour %d", h);
    logger->Flush();
    clock.Advance(hours(1));
  }
  logger->Stop();

  EXPECT_EQ(namesIn(dir.path),
            (std::vector<std::string>{"app.log", "app.log.2024-01-01_02", "app.log.2024-01-01_03",
                                      "app.log.2024-01-01_04", "app.log.d", "app.log2",
                                      "app.logger", "notes.txt"}));
  EXPECT_EQ(fs::read_symlink(path), "./app.log.2024-01-01_04");
  auto lines = testing::ReadLines(path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" hour 4")) << lines[0];
  EXPECT_TRUE(lines[0].starts_with("Info 2024-01-01 04:00:00,000 ")) << lines[0];
}

TEST_F(FileProviderTest, SegmentationDecidesWhenANewFileBegins) {
  struct Case {
    const char* seg;
    std::vector<std::string> files;
  } cases[] = {
      {"Day", {"d.log", "d.log.2024-01-01_00", "d.log.2024-01-02_01"}},
      {"No", {"d.log", "d.log.2024-01-01_00"}},
      {"Hour",
       {"d.log", "d.log.2024-01-01_00", "d.log.2024-01-01_01", "d.log.2024-01-02_01"}},
  };
  for (const auto& c : cases) {
    testing::TempDir d;
    convoy::ManualClock local;
    auto logger = NewLogger(64, &local);
    auto fp = NewFileProvider(d.path + "/d.log", c.seg);
    fp->SetClock(local);
    logger->AddProvider(fp);
    logger->StartLogger();
    logger->Info("a");
    logger->Flush();
    local.Advance(hours(1));
    logger->Info("b");
    logger->Flush();
    local.Advance(hours(24));
    logger->Info("c");
    logger->Stop();
    EXPECT_EQ(namesIn(d.path), c.files) << c.seg;
  }
}

TEST_F(FileProviderTest, KeepFilesZeroKeepsEverythingAndLateSettingIsIgnored) {
  std::string path = dir.path + "/sub/dir/all.log";  // missing directories are made
  auto logger = NewLogger(64, &clock);
  auto fp = NewFileProvider(path, "Hour");
  fp->SetClock(clock);
  logger->AddProvider(fp);
  logger->StartLogger();
  fp->SetKeepFiles(1);  // the file is open: no effect
  for (int h = 0; h < 4; ++h) {
    logger->Info("x");
    logger->Flush();
    clock.Advance(hours(1));
  }
  logger->Stop();
  EXPECT_EQ(namesIn(dir.path + "/sub/dir").size(), 5u);
  EXPECT_EQ(fs::status(dir.path + "/sub").permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec);
}

TEST_F(FileProviderTest, AFileThatCannotBeOpenedIsReportedAndLoggingGoesOn) {
  std::ofstream(dir.path + "/plain") << "x";
  auto logger = NewLogger(64, &clock);
  auto fp = NewFileProvider(dir.path + "/plain/app.log", "Hour");  // parent is a file
  fp->SetClock(clock);
  logger->AddProvider(fp);
  ::testing::internal::CaptureStderr();
  logger->StartLogger();
  logger->Info("lost");
  logger->Flush();
  logger->Stop();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("truncate file " + dir.path + "/plain/app.log.2024-01-01_00 error: "),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace logs
