#include "lib/logging/logs/logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "lib/logging/logs/context_values.h"
#include "lib/logging/logs/default_logger.h"
#include "lib/logging/logs/span_context.h"
#include "lib/logging/logs/test_support_test.h"

namespace logs {
namespace {

using testing::CaptureProvider;

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::UseUtcAndFixedEnv();
    logger = NewLogger(1024, &clock);
    capture = std::make_shared<CaptureProvider>();
    logger->AddProvider(capture);
  }
  void TearDown() override { SetEnvironment(nullptr); }

  convoy::ManualClock clock;
  std::shared_ptr<Logger> logger;
  std::shared_ptr<CaptureProvider> capture;
};

// Counts how often it is printed, to see whether formatting happened.
struct Counted {
  int* n;
  std::string String() const {
    ++*n;
    return "counted";
  }
};

TEST_F(LoggerTest, LineCarriesEveryColumnInOrder) {
  logger->StartLogger();
  clock.Advance(std::chrono::milliseconds(7));
  convoy::Context ctx = convoy::WithValue(convoy::Background(), "K_LOGID", std::string("02abc"));
  SpanContext span;
  span.spanId.bytes = {0, 0, 0, 0, 0, 0, 0x0a, 0xbc};
  ctx = ContextWithSpan(ctx, span);
  ctx = CtxAddKVs(ctx, {{"task", "42"}, {"stage", "copy"}});

  int line = __LINE__ + 1;
  logger->CtxInfo(ctx, "copied %d objects\n", 7);
  logger->CtxWarnfl("given.cpp:9", convoy::Background(), "no context values");
  logger->Flush();

  auto lines = capture->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Info 2024-01-01 00:00:00,007 v1(7) logger_test.cpp:" + std::to_string(line) +
                          " 10.1.2.3 svc.mig 02abc c1 canary abc task=42 stage=copy copied 7 objects\n");
  EXPECT_EQ(lines[1],
            "Warn 2024-01-01 00:00:00,007 v1(7) given.cpp:9 10.1.2.3 svc.mig - c1 canary 0 "
            "no context values\n");
}

TEST_F(LoggerTest, FormatsOnlyWhenArgumentsAreGivenAndOnlyAboveTheLevel) {
  logger->SetLevel(LevelWarn);
  logger->StartLogger();
  int printed = 0;
  logger->Info("%v", Counted{&printed});
  logger->Debug("%v", Counted{&printed});
  EXPECT_EQ(printed, 0) << "a record below the level must not be formatted";
  logger->Warn("%v", Counted{&printed});
  logger->Warn("100% done");
  logger->Error("%d%%", 5);
  logger->Fatal("still running");  // writes at Fatal and returns
  logger->Flush();
  EXPECT_EQ(printed, 1);
  auto lines = capture->Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].ends_with(" counted\n")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" 100% done\n")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(" 5%\n")) << lines[2];
  EXPECT_TRUE(lines[3].starts_with("Fatal ")) << lines[3];

  // Level changes take effect at once.
  logger->SetLevel(LevelTrace);
  logger->Trace("now visible");
  logger->Flush();
  EXPECT_EQ(capture->Lines().size(), 5u);
}

struct Throwing {
  std::string String() const { throw std::runtime_error("no text form"); }
};

TEST_F(LoggerTest, AValueThatCannotBePrintedCostsOnlyItsRecord) {
  logger->StartLogger();
  EXPECT_NO_THROW(logger->Info("%v", Throwing{}));
  logger->Info("next");
  logger->Flush();
  auto lines = capture->Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().ends_with(" next\n")) << lines.back();
  if (lines.size() == 2) {
    // The formatter may show the failure in place of the value.
    EXPECT_NE(lines[0].find("no text form"), std::string::npos) << lines[0];
  }
}

TEST_F(LoggerTest, RecordsOutsideTheRunningTimeAreLostAndStopWritesWhatIsQueued) {
  logger->Info("before start");
  logger->StartLogger();
  logger->StartLogger();  // a second start does nothing
  for (int i = 0; i < 500; ++i) logger->Info("line %d", i);
  logger->Stop();  // no Flush: stopping must write everything queued
  logger->Info("after stop");
  auto lines = capture->Lines();
  ASSERT_EQ(lines.size(), 500u);
  for (int i = 0; i < 500; ++i) {
    EXPECT_TRUE(lines[i].ends_with(" line " + std::to_string(i) + "\n")) << lines[i];
  }

  // A stopped logger starts again.
  logger->StartLogger();
  logger->Info("restarted");
  logger->Flush();
  EXPECT_EQ(capture->Lines().size(), 501u);
}

// Holds every line until released, so the queue fills.
class BlockingProvider final : public Provider {
 public:
  BlockingProvider() : Provider(0) {}
  convoy::Error Init() override { return {}; }
  convoy::Error WriteMsg(std::string_view, int) override {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return released; });
    ++written;
    return {};
  }
  convoy::Error Flush() override { return {}; }
  convoy::Error Destroy() override { return {}; }
  void Release() {
    std::lock_guard lk(mu);
    released = true;
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  int written = 0;
};

TEST(LoggerQueue, FullQueueDropsWithoutWaiting) {
  auto logger = NewLogger(4);
  auto blocking = std::make_shared<BlockingProvider>();
  logger->AddProvider(blocking);
  logger->StartLogger();
  for (int i = 0; i < 100; ++i) logger->Info("line %d", i);  // would hang if it waited
  blocking->Release();
  logger->Stop();
  EXPECT_GE(blocking->written, 1);
  EXPECT_LE(blocking->written, 5);  // the queue's 4 and the one being written
}

TEST_F(LoggerTest, ProcessorsRewriteOrDropRecords) {
  logger->AddProcessor([](std::string& msg, ArgList& args) {
    for (auto& a : args.Args()) {
      if (a.kind == convoy::internal::FmtKind::kString && std::string_view(a.v.s, a.n) == "secret") {
        a = args.Own("***");
      }
    }
    msg += "!";
    return true;
  });
  logger->AddProcessor([](std::string& msg, ArgList&) { return msg.find("drop") == std::string::npos; });
  logger->StartLogger();
  logger->Info("key %s", std::string("secret"));
  logger->Info("drop me");
  logger->Flush();
  auto lines = capture->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" key ***!\n")) << lines[0];
}

TEST_F(LoggerTest, ContextChoosesLocationLevelAndStack) {
  logger->SetLevel(LevelError);
  logger->EnableDynamicLogLevel();
  logger->StartLogger();
  convoy::Context ctx = CtxWithLogLevel(convoy::Background(), LevelDebug);
  ctx = convoy::WithValue(ctx, LocationCtxKey, std::string("tracer.cpp:88"));
  logger->CtxDebug(ctx, "admitted by the context's level");
  logger->Debug("filtered by the logger's level");
  logger->CtxError(CtxStackInfo(convoy::Background(), StackCaller), "with stack");
  logger->Flush();
  auto lines = capture->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" tracer.cpp:88 "), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("with stack\n"), std::string::npos) << lines[1];
  EXPECT_GT(std::count(lines[1].begin(), lines[1].end(), '\n'), 1) << "stack dump appended";
}

TEST_F(LoggerTest, ProviderLevelsFilterEachProvider) {
  auto warnOnly = std::make_shared<CaptureProvider>();
  warnOnly->SetLevel(LevelWarn);
  logger->AddProvider(warnOnly);
  logger->StartLogger();
  logger->Info("info");
  logger->Warn("warn");
  logger->Flush();
  EXPECT_EQ(capture->Lines().size(), 2u);
  EXPECT_EQ(warnOnly->Lines().size(), 1u);
}

class ThrowingProvider final : public Provider {
 public:
  ThrowingProvider() : Provider(0) {}
  convoy::Error Init() override { return {}; }
  convoy::Error WriteMsg(std::string_view line, int) override {
    if (line.find("boom") != std::string_view::npos) throw std::runtime_error("disk on fire");
    return {};
  }
  convoy::Error Flush() override { return {}; }
  convoy::Error Destroy() override { return {}; }
};

TEST_F(LoggerTest, WorkerSurvivesAFaultyProvider) {
  auto bad = std::make_shared<ThrowingProvider>();
  auto after = std::make_shared<CaptureProvider>();
  logger->AddProvider(bad);
  logger->AddProvider(after);
  logger->StartLogger();
  ::testing::internal::CaptureStderr();
  logger->Info("boom");
  logger->Info("fine");
  logger->Flush();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("log SDK worker panic: disk on fire"), std::string::npos) << err;
  EXPECT_EQ(capture->Lines().size(), 2u);
  EXPECT_EQ(after->Lines().size(), 2u) << "a fault costs only the faulty provider its line";
}

TEST(LoggerStart, WithoutProvidersSaysSoAndWritesNothing) {
  auto logger = NewLogger(16);
  ::testing::internal::CaptureStderr();
  logger->StartLogger();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "logger's providers is nil.\n");
  EXPECT_FALSE(logger->Enabled(LevelFatal));
  logger->Info("nowhere");
  logger->Flush();
  logger->Stop();
}

TEST_F(LoggerTest, ManyThreadsLoseNothingAndKeepEachThreadsOrder) {
  logger = NewLogger(8192, &clock);
  capture = std::make_shared<CaptureProvider>();
  logger->AddProvider(capture);
  logger->StartLogger();
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) logger->Info("t%d n%d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  logger->Stop();
  auto lines = capture->Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  for (const auto& l : lines) {
    int t = -1, n = -1;
    auto at = l.rfind(" t");
    ASSERT_EQ(std::sscanf(l.c_str() + at, " t%d n%d", &t, &n), 2) << l;
    EXPECT_EQ(n, next[t]++) << "thread " << t;
  }
}

TEST_F(LoggerTest, FlushReturnsWhileOtherThreadsKeepTheQueueFull) {
  // Without a bound on each pass over the queue the worker never looked at
  // flush requests under load: with this timeout the test would hang.
  logger->SetFlushTimeout(std::chrono::minutes(10));
  logger->StartLogger();
  std::atomic<bool> done{false};
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&] {
      while (!done.load()) logger->Debug("busy");
    });
  }
  for (int i = 0; i < 5; ++i) logger->Flush();
  done = true;
  for (auto& p : producers) p.join();
  // A full queue refuses records by design; the producers may have left it
  // full, so empty it before the record whose delivery is checked.
  logger->Flush();
  logger->Info("last");
  logger->Flush();
  EXPECT_TRUE(capture->Lines().back().ends_with(" last\n"));
}

TEST_F(LoggerTest, PackageLevelCallsGoThroughTheInstalledLogger) {
  InitLogger(logger);
  EXPECT_EQ(DefaultLogger(), logger);
  EXPECT_EQ(logger->CallDepth(), 3);
  int line = __LINE__ + 1;
  Infof("through %s", "the default");
  Warnf("warned");
  CtxError(convoy::Background(), "ctx error");
  Flush();
  auto lines = capture->Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(" logger_test.cpp:" + std::to_string(line) + " "), std::string::npos)
      << lines[0];
  EXPECT_TRUE(lines[0].ends_with("through the default\n"));
  EXPECT_TRUE(lines[1].starts_with("Warn "));
  EXPECT_TRUE(lines[2].starts_with("Error "));
  InitLogger(NewLogger(16));  // leave a logger of no consequence installed
}

}  // namespace
}  // namespace logs
