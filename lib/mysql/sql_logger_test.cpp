#include "lib/mysql/sql_logger.h"

#include <gtest/gtest.h>

#include "lib/logging/logs/test_support_test.h"
#include "lib/mysql/orm_proxy.h"
#include "tests/harness/process.h"

namespace convoy::mysql {
namespace {

class SqlLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    leveled = logs::NewLogger(1024, &clock);
    capture = std::make_shared<logs::testing::CaptureProvider>();
    leveled->AddProvider(capture);
    leveled->StartLogger();
  }
  void TearDown() override { leveled->Stop(); }
  std::vector<std::string> lines() {
    leveled->Flush();
    return capture->Lines();
  }

  ManualClock clock;
  std::shared_ptr<logs::Logger> leveled;
  std::shared_ptr<logs::testing::CaptureProvider> capture;
};

TEST_F(SqlLoggerTest, CostIsTruncatedToHundredths) {
  EXPECT_DOUBLE_EQ(Logger::CostMillis(1234567), 1.23);
  EXPECT_DOUBLE_EQ(Logger::CostMillis(1239999), 1.23);
  EXPECT_DOUBLE_EQ(Logger::CostMillis(9999), 0);
  Logger l(sql::LogInfo, false, leveled);
  l.clock = &clock;
  TimePoint begin = clock.Now();
  clock.Advance(std::chrono::nanoseconds(1234567));
  l.Trace(Background(), begin, [] { return std::make_pair(std::string("SELECT 1"), int64_t{1}); }, {});
  auto got = lines();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find("ORM LOG SQL:SELECT 1 Cost:1.23ms"), std::string::npos) << got[0];
}

TEST_F(SqlLoggerTest, LevelsAndNotFound) {
  auto fc = [] { return std::make_pair(std::string("SELECT * FROM t WHERE k = ?"), int64_t{0}); };
  Error failed = Error::New("boom");
  struct Case {
    const char* what;
    int level;
    bool ignoreNotFound;
    Error err;
    size_t wantLines;
  } cases[] = {
      {"error level, success", sql::LogError, false, {}, 0},
      {"error level, failure", sql::LogError, false, failed, 1},
      {"error level, not found", sql::LogError, false, sql::ErrRecordNotFound, 1},
      {"ignoring not found", sql::LogError, true, Wrap(sql::ErrRecordNotFound, "first"), 0},
      {"silent", sql::LogSilent, false, failed, 0},
      {"info, success", sql::LogInfo, false, {}, 1},
  };
  size_t seen = 0;
  for (auto& c : cases) {
    Logger l(c.level, c.ignoreNotFound, leveled);
    l.Trace(Background(), clock.Now(), fc, c.err);
    auto got = lines();
    EXPECT_EQ(got.size() - seen, c.wantLines) << c.what;
    if (c.wantLines && c.err) {
      EXPECT_NE(got.back().find("ORM LOG SELECT * FROM t WHERE k = ?, Error: "), std::string::npos) << got.back();
    }
    seen = got.size();
  }
}

TEST_F(SqlLoggerTest, ProxyLogsStatementsWithPlaceholdersOnly) {
  tests::harness::TempDir dir;
  auto orm = sql::Orm::Open(sql::SqliteDialector(dir.file("t.db")));
  ASSERT_TRUE(orm);
  auto proxy = POpenWithConn(*orm);
  EXPECT_NE(proxy->db->Logger(), sql::DefaultOrmLogger());
  proxy->WithLogger(leveled);
  auto s = proxy->NewRequest(Background());
  ASSERT_TRUE(s.Exec("CREATE TABLE k (v text UNIQUE)"));
  ASSERT_TRUE(s.Exec("INSERT INTO k VALUES (?)", {"s3cr3t-value"}));
  ASSERT_FALSE(s.Exec("INSERT INTO k VALUES (?)", {"s3cr3t-value"}));
  auto got = lines();
  ASSERT_GE(got.size(), 3u);
  for (const auto& line : got) EXPECT_EQ(line.find("s3cr3t-value"), std::string::npos) << line;
  EXPECT_NE(got.back().find("INSERT INTO k VALUES (?), Error: UNIQUE constraint failed"), std::string::npos)
      << got.back();
  // LogMode(false) keeps the instance and drops to error level.
  proxy->LogMode(false);
  ASSERT_TRUE(s.Exec("INSERT INTO k VALUES (?)", {"other"}));
  EXPECT_EQ(lines().size(), got.size());
}

}  // namespace
}  // namespace convoy::mysql
