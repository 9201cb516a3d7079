#include "lib/logging/logs/v2/logger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <thread>

#include "lib/logging/logs/test_support_test.h"
#include "lib/logging/logs/v2/async_writer.h"
#include "lib/logging/logs/v2/compat_logger.h"
#include "lib/logging/logs/v2/console_writer.h"
#include "lib/logging/logs/v2/file_writer.h"

namespace logs::v2 {
namespace {

namespace fs = std::filesystem;

class CaptureWriter final : public Writer {
 public:
  convoy::Error Write(const Record&, std::string_view line) override {
    std::lock_guard lk(mu);
    lines.emplace_back(line);
    return {};
  }
  convoy::Error Flush() override { return flushErr; }
  convoy::Error Close() override {
    closed = true;
    return {};
  }
  std::vector<std::string> Lines() {
    std::lock_guard lk(mu);
    return lines;
  }
  std::mutex mu;
  std::vector<std::string> lines;
  convoy::Error flushErr;
  bool closed = false;
};

class V2Test : public ::testing::Test {
 protected:
  void SetUp() override { testing::UseUtcAndFixedEnv(); }
  void TearDown() override { SetEnvironment(nullptr); }
  convoy::ManualClock clock;
};

TEST_F(V2Test, ChainedRecordsRenderTheLineAndEmptyRecordsDoNothing) {
  auto all = std::make_shared<CaptureWriter>();
  auto errors = std::make_shared<CaptureWriter>();
  Logger logger({SetWriter(LevelInfo, {all}), SetClock(clock)});
  Logger errorsOnly({SetWriter(LevelError, {errors}), SetClock(clock)});

  convoy::Context ctx = convoy::WithValue(convoy::Background(), "K_LOGID", std::string("02ff"));
  ctx = CtxAddKVs(ctx, {{"bot", "b1"}});
  int line = __LINE__ + 1;
  logger.Info().With(ctx).Str("bot ", "started").CallDepth(1).Emit();
  logger.Debug().Str("below").Emit();                  // no record: below the level
  EXPECT_FALSE(errorsOnly.Warn());
  errorsOnly.Error({{"k", "v"}}).Str("failed").Emit();
  logger.Close();
  logger.Warn().Str("after close").Emit();

  ASSERT_EQ(all->Lines().size(), 1u);
  EXPECT_EQ(all->Lines()[0], "Info 2024-01-01 00:00:00,000 v2(7) logger_test.cpp:" +
                                 std::to_string(line) +
                                 " 10.1.2.3 svc.mig 02ff c1 canary 0 bot=b1 bot started\n");
  EXPECT_TRUE(all->closed);
  ASSERT_EQ(errors->Lines().size(), 1u);
  EXPECT_TRUE(errors->Lines()[0].ends_with(" - c1 canary 0 k=v failed\n")) << errors->Lines()[0];
}

TEST_F(V2Test, FileWriterRotatesKeepsAndFailsWhenTheFirstFileCannotOpen) {
  testing::TempDir dir;
  std::ofstream(dir.path + "/app.log.old-notes") << "x";  // shares "app.log." : a segment by name
  std::ofstream(dir.path + "/app.logs") << "x";           // not ours
  auto w = NewFileWriter(dir.path + "/app.log", WindowHourly, {SetKeepFiles(2), SetFileClock(clock)});
  ASSERT_TRUE(w.has_value()) << w.error().Text();
  auto fw = *w;
  Logger logger({SetWriter(LevelDebug, {fw}), SetClock(clock)});
  for (int h = 0; h < 3; ++h) {
    logger.Info().Str("h").Emit();
    clock.Advance(std::chrono::hours(1));
  }
  logger.Close();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"app.log", "app.log.2024-01-01_01",
                                             "app.log.2024-01-01_02", "app.logs"}));
  EXPECT_EQ(fs::read_symlink(dir.path + "/app.log"), "./app.log.2024-01-01_02");

  std::ofstream(dir.path + "/file") << "x";
  auto bad = NewFileWriter(dir.path + "/file/x.log", WindowDaily);
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().Text().find("mkdir"), std::string::npos) << bad.error().Text();
}

TEST_F(V2Test, AsyncWriterDeliversEverythingOrDropsWhenToldTo) {
  auto inner = std::make_shared<CaptureWriter>();
  auto async = NewAsyncWriter(inner, false);
  Logger logger({SetWriter(LevelDebug, {async}), SetClock(clock)});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) logger.Info().Str("x").Emit();
    });
  }
  for (auto& th : threads) th.join();
  logger.Flush();
  EXPECT_EQ(inner->Lines().size(), 4000u) << "without omit nothing is lost";
  logger.Close();
  EXPECT_TRUE(inner->closed);
  async->Write(Record{}, "after close");
  EXPECT_EQ(inner->Lines().size(), 4000u);
}

// Holds every record until released.
class GateWriter final : public Writer {
 public:
  convoy::Error Write(const Record&, std::string_view) override {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return open; });
    ++written;
    return {};
  }
  convoy::Error Flush() override { return {}; }
  convoy::Error Close() override { return {}; }
  void Open() {
    std::lock_guard lk(mu);
    open = true;
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int written = 0;
};

TEST_F(V2Test, AsyncWriterWithOmitDropsWhenFull) {
  auto gate = std::make_shared<GateWriter>();
  auto async = NewAsyncWriter(gate, true);
  for (int i = 0; i < 3000; ++i) async->Write(Record{}, "x");  // would hang without omit
  gate->Open();
  async->Close();
  EXPECT_GE(gate->written, 1024);
  EXPECT_LE(gate->written, 1025);
}

TEST_F(V2Test, CompatLoggerFormatsAndReportsFlushFailures) {
  auto w = std::make_shared<CaptureWriter>();
  w->flushErr = convoy::Error::New("disk full");
  auto compat = NewCompatLogger({SetWriter(LevelDebug, {w}), SetClock(clock)});
  compat->Info("%d%% of %s", 50, "b");
  compat->Warn("100% literal");
  compat->CtxError(convoy::WithValue(convoy::Background(), "K_LOGID", std::string("id9")), "ctx");
  compat->Fatal("logged and returned");
  compat->Trace("below Debug");
  ::testing::internal::CaptureStderr();
  compat->Flush();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "logs v2 client flush error: disk full\n");
  auto lines = w->Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].ends_with(" 50% of b\n")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" 100% literal\n")) << lines[1];
  EXPECT_NE(lines[2].find(" id9 "), std::string::npos) << lines[2];
  EXPECT_TRUE(lines[3].starts_with("Fatal ")) << lines[3];
}

TEST_F(V2Test, SetDefaultLoggerReplacesTheProcessWideOnes) {
  auto before = DefaultCompatLogger();
  auto w = std::make_shared<CaptureWriter>();
  SetDefaultLogger({SetWriter(LevelWarn, {w}), SetClock(clock)});
  EXPECT_NE(DefaultCompatLogger(), before);
  Info().Str("filtered").Emit();
  Warn().Str("package warn").Emit();
  DefaultCompatLogger()->Error("compat %s", "error");
  auto lines = w->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(" package warn\n")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" compat error\n")) << lines[1];
}

TEST_F(V2Test, FatalRecordIsWrittenAndEndsTheProcess) {
  // Re-run the binary for the child: other tests' threads must not be forked.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto console = NewConsoleWriter(ConsoleWriterOptions{stderr});
        Logger logger({SetWriter(LevelDebug, {NewAsyncWriter(console, false)})});
        logger.Fatal().Str("last words").Emit();  // queued, then flushed before the end
      },
      ::testing::ExitedWithCode(1), "Fatal .* last words");
}

}  // namespace
}  // namespace logs::v2
