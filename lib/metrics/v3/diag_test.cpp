#include "lib/metrics/v3/diag.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace metrics::v3::diag {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A local-time instant, so names do not depend on the machine's zone.
convoy::TimePoint localAt(int y, int mo, int d, int h, int mi) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_isdst = -1;
  return convoy::TimePoint(std::chrono::seconds(std::mktime(&tm)));
}

struct TempDir {
  fs::path dir = fs::temp_directory_path() / ("m1-diag-" + std::to_string(::getpid()) + "-" +
                                              std::to_string(reinterpret_cast<uintptr_t>(this)));
  TempDir() { fs::create_directories(dir); }
  ~TempDir() { fs::remove_all(dir); }
};

TEST(V3Diag, Levels) {
  const std::pair<std::string, Level> cases[] = {
      {"0", kVerbose}, {"verb", kVerbose}, {"verbose", kVerbose}, {"1", kDebug}, {"debug", kDebug},
      {"2", kInfo},    {"info", kInfo},    {"3", kWarn},          {"warn", kWarn}, {"warning", kWarn},
      {"4", kError},   {"err", kError},    {"error", kError},     {"5", kNone},  {"none", kNone},
      {"WARN", kInfo}, {"", kInfo},        {"x", kInfo},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(levelFromText(text), want) << text;
}

TEST(V3Diag, PlainLinesByLevel) {
  std::vector<std::pair<Level, std::string>> out;
  Settings s;
  s.vars = env::MapLookup({{"METRICS_LOG_LEVEL", "warning"}});
  s.plainOut = [&](Level l, std::string_view m) { out.emplace_back(l, std::string(m)); };
  ASSERT_TRUE(Configure(std::move(s)));
  debugLog("d");
  infoLog("i");
  warnLog("w");
  errorLog("e");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], std::make_pair(kWarn, std::string("w")));
  EXPECT_EQ(out[1], std::make_pair(kError, std::string("e")));
  EXPECT_FALSE(Configure(Settings{}));  // fixed once used
}

TEST(V3Diag, StandardStreams) {
  Settings s;
  s.vars = env::MapLookup({});
  ASSERT_TRUE(Configure(std::move(s)));
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  infoLog("hello");
  errorLog("bad");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Metrics(v3)] hello\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Metrics(v3)] bad\n");
}

TEST(V3Diag, DetailRecordsInTheDailyFile) {
  TempDir t;
  convoy::ManualClock clock;
  clock.Advance(localAt(2024, 5, 6, 14, 30) - clock.Now());
  Settings s;
  s.vars = env::MapLookup({{"METRICS_FILE_LOG", "metrics"}, {"METRICS_LOG_DETAIL", "1"}, {"METRICS_LOG_LEVEL", "debug"}});
  s.moniker = [] { return "a.b.c"; };
  s.fileDir = t.dir.string();
  s.clock = &clock;
  ASSERT_TRUE(Configure(std::move(s)));
  debugLog("start sending");
  fs::path link = t.dir / "a.b.c.metrics.log";
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "a.b.c.metrics.log.2024-05-06_14");
  // Just after midnight: a new file, the link moves, the old file stays.
  clock.Advance(localAt(2024, 5, 7, 0, 0) + std::chrono::seconds(1) - clock.Now());
  warnLog("next day");
  EXPECT_EQ(fs::read_symlink(link), "a.b.c.metrics.log.2024-05-07_00");
  std::string first = slurp(t.dir / "a.b.c.metrics.log.2024-05-06_14");
  EXPECT_EQ(first.rfind("[Metrics(v3)] level=Debug ts=\"2024-05-06 14:30:00.000\" caller=diag_test.cpp:", 0), 0u)
      << first;
  EXPECT_NE(first.find(" msg=\"start sending\"\n"), std::string::npos);
}

TEST(V3Diag, FileWriterBuffering) {
  TempDir t;
  convoy::ManualClock clock;
  auto w = FileWriter::Open((t.dir / "x.log").string(), kDaily, env::MapLookup({}), &clock);
  ASSERT_TRUE(w);
  fs::path timed = timedFilename((t.dir / "x.log").string(), clock.Now());
  ASSERT_FALSE((*w)->Write(std::string(99, 'a')));  // 100 bytes buffered with the line end
  EXPECT_EQ(fs::file_size(timed), 0u);
  ASSERT_FALSE((*w)->Write(std::string(5000, 'b') + "\n"));  // the 100 go out first
  EXPECT_EQ(fs::file_size(timed), 100u);
  ASSERT_FALSE((*w)->Write(""));  // an empty line
  ASSERT_FALSE((*w)->Flush());
  EXPECT_EQ(fs::file_size(timed), 100u + 5001 + 1);
  EXPECT_EQ(fs::status(timed).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ComponentLogger c(std::shared_ptr<Writer>(std::move(*w)), {"level", "Info"});
  EXPECT_EQ(c.Log({"k"}).Text(), "the size of key-value list is odd");
}

}  // namespace
}  // namespace metrics::v3::diag
