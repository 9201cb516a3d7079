#include "lib/storagecore/log/logger.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <mutex>
#include <thread>

namespace storagecore::log {
namespace {

class captureWriter : public Writer {
 public:
  convoy::Error Write(std::string_view bytes) override {
    std::lock_guard lk(mu_);
    writes_.emplace_back(bytes);
    return {};
  }
  std::vector<std::string> writes() {
    std::lock_guard lk(mu_);
    return writes_;
  }
  std::string all() {
    std::string s;
    for (auto& w : writes()) s += w;
    return s;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> writes_;
};

// 2024-03-05 07:08:09.000123 UTC.
convoy::TimePoint when() {
  return convoy::TimePoint(std::chrono::seconds(1709622489) + std::chrono::microseconds(123));
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    clock_ = std::make_unique<convoy::ManualClock>(when());
    sink_ = std::make_shared<captureWriter>();
    logger_ = New(sink_, {WithClock(clock_.get())});
  }
  std::unique_ptr<convoy::ManualClock> clock_;
  std::shared_ptr<captureWriter> sink_;
  std::shared_ptr<Logger> logger_;
};

TEST_F(LoggerTest, LineCarriesDateTagCallerPositionAndText) {
  const int line = __LINE__ + 1;
  logger_->Warnf("disk %s", "slow");
  EXPECT_EQ(sink_->all(), "2024/03/05 07:08:09.000123 [WARN] logger_test.cpp:" + std::to_string(line) + " disk slow\n");

  sink_ = std::make_shared<captureWriter>();
  logger_->SetOutput(sink_);
  const int line2 = __LINE__ + 1;
  ASSERT_FALSE(logger_->Output("span-1", LevelWarn, 3, "disk slow"));
  EXPECT_EQ(sink_->all(),
            "2024/03/05 07:08:09.000123 [WARN] logger_test.cpp:" + std::to_string(line2) + " [span-1] disk slow\n");
}

TEST_F(LoggerTest, MessageShapes) {
  auto pos = [](int line) { return "2024/03/05 07:08:09.000123 [INFO] logger_test.cpp:" + std::to_string(line) + " "; };
  struct Case {
    std::function<void()> call;
    int line;
    std::string want;
  };
  const int l0 = __LINE__;
  std::vector<Case> cases = {
      {[&] { logger_->Infof("ends\n"); }, l0 + 2, "ends\n"},
      {[&] { logger_->Infof(""); }, l0 + 3, ""},
      {[&] { logger_->Info("a", "b"); }, l0 + 4, "a b\n"},
      {[&] { logger_->Println(1, 2.5, true); }, l0 + 5, "1 2.5 true\n"},
      {[&] { logger_->Printf("%d|%q", 7, "x"); }, l0 + 6, "7|\"x\"\n"},
  };
  for (auto& c : cases) {
    auto sink = std::make_shared<captureWriter>();
    logger_->SetOutput(sink);
    c.call();
    auto writes = sink->writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], pos(c.line) + c.want);
  }
}

TEST_F(LoggerTest, PrefixStandsAgainstTheYear) {
  logger_->SetPrefix("svc");
  logger_->Info("x");
  logger_->SetPrefix("svc ");
  logger_->Info("y");
  auto w = sink_->writes();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].rfind("svc2024/03/05 ", 0), 0u) << w[0];
  EXPECT_EQ(w[1].rfind("svc 2024/03/05 ", 0), 0u) << w[1];
}

TEST_F(LoggerTest, ThresholdsAndInvalidLevels) {
  logger_->SetOutputLevel(9);
  EXPECT_EQ(logger_->GetOutputLevel(), LevelFatal);
  logger_->Errorf("no");
  logger_->LogPrint(LevelPanic, "no");
  EXPECT_THROW(logger_->Panicf("boom %d", 1), PanicError);
  EXPECT_TRUE(sink_->writes().empty());
  try {
    logger_->Panic("p", 2);
  } catch (const PanicError& e) {
    EXPECT_STREQ(e.what(), "p 2\n");  // the operand form keeps its line end
  }

  logger_->SetOutputLevel(-1);
  logger_->Debugf("d");
  logger_->Info("i");
  logger_->Warning("w");
  logger_->Error("e");
  logger_->LogPrintf(LevelWarn, "%s", "lp");
  EXPECT_THROW(logger_->Panicf("boom"), PanicError);
  auto w = sink_->writes();
  ASSERT_EQ(w.size(), 6u);
  EXPECT_NE(w[0].find("[DEBUG]"), std::string::npos);
  EXPECT_NE(w[5].find("[PANIC]"), std::string::npos);
  EXPECT_NE(w[5].find("boom"), std::string::npos);

  EXPECT_FALSE(logger_->Output("", 6, 3, "x"));
  EXPECT_FALSE(logger_->Output("", -1, 3, "x"));
  logger_->LogPrint(6, "x");
  logger_->LogPrintf(-1, "x");
  EXPECT_EQ(sink_->writes().size(), 6u);
}

TEST_F(LoggerTest, FilteredMessagesAreNeverFormatted) {
  struct Loud {
    int* calls;
    std::string String() const {
      ++*calls;
      return "loud";
    }
  };
  int calls = 0;
  logger_->Debugf("%v", Loud{&calls});
  logger_->Debug(Loud{&calls});
  EXPECT_EQ(calls, 0);
  logger_->Infof("%v", Loud{&calls});
  EXPECT_EQ(calls, 1);
}

TEST_F(LoggerTest, WriteErrorsReachOnlyOutput) {
  struct failing : Writer {
    convoy::Error Write(std::string_view) override { return convoy::Errorf("disk full"); }
  };
  logger_->SetOutput(std::make_shared<failing>());
  logger_->Errorf("dropped");  // nothing to see, nothing thrown
  auto err = logger_->Output("", LevelError, 3, "x");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "disk full");
}

TEST_F(LoggerTest, LockedLinesFromManyThreadsStayWhole) {
  // A sink that writes byte by byte into one buffer: unserialised lines would interleave.
  struct byteSink : Writer {
    std::string out;
    convoy::Error Write(std::string_view b) override {
      for (char c : b) {
        out.push_back(c);
        std::this_thread::yield();
      }
      return {};
    }
  };
  auto sink = std::make_shared<byteSink>();
  logger_->SetOutput(sink);
  logger_->EnableLock();
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; i++) logger_->Infof("thread %d line %d", t, i);
    });
  }
  threads.clear();
  std::vector<int> next(8, 0);
  size_t start = 0, count = 0;
  while (start < sink->out.size()) {
    size_t end = sink->out.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::string line = sink->out.substr(start, end - start);
    int t = -1, i = -1;
    auto body = line.find("thread ");
    ASSERT_NE(body, std::string::npos) << line;
    ASSERT_EQ(sscanf(line.c_str() + body, "thread %d line %d", &t, &i), 2) << line;
    ASSERT_TRUE(line.rfind("2024/03/05 07:08:09.000123 [INFO] logger_test.cpp:", 0) == 0) << line;
    EXPECT_EQ(i, next[t]++);
    start = end + 1;
    count++;
  }
  EXPECT_EQ(count, 400u);
}

TEST(LevelTest, JsonAndYamlReading) {
  struct Case {
    std::string raw;
    int64_t want;  // -100: fails
    std::string err;
  };
  std::vector<Case> cases = {
      {"3", 3, ""},
      {"42", 42, ""},
      {"-2", -2, ""},
      {R"("Warn")", 2, ""},
      {R"("FATAL")", 5, ""},
      {R"("warning")", -100, R"(invalid log level: "warning")"},
      {"null", -100, "invalid log level: null"},
      {"{}", -100, "invalid log level: {}"},
  };
  for (auto& c : cases) {
    Level l = LevelInfo;
    auto err = l.UnmarshalJSON(c.raw);
    if (c.want == -100) {
      ASSERT_TRUE(err) << c.raw;
      EXPECT_EQ(err.Text(), c.err);
      EXPECT_EQ(l, LevelInfo);
    } else {
      ASSERT_FALSE(err) << c.raw;
      EXPECT_EQ(static_cast<int64_t>(l), c.want);
    }
  }
  Level forty = 42;
  EXPECT_FALSE(forty.Valid());
  EXPECT_EQ(forty.String(), "");
  EXPECT_EQ(LevelError.String(), "ERROR");

  Level y = LevelInfo;
  ASSERT_FALSE(y.UnmarshalYAML(YAML::Load("FATAL")));
  EXPECT_EQ(y, LevelFatal);
  auto err = y.UnmarshalYAML(YAML::Load("Verbose"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "invalid log level: Verbose");
  err = y.UnmarshalYAML(YAML::Load("[1, 2]"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "invalid log level: ");
}

TEST(ItoaTest, ZeroPadding) {
  std::string b;
  appendItoa(b, 0, -1);
  b += '|';
  appendItoa(b, 7, 2);
  b += '|';
  appendItoa(b, 123, 6);
  b += '|';
  appendItoa(b, 123456789, 2);
  EXPECT_EQ(b, "0|07|000123|123456789");
}

TEST(DefaultLoggerTest, PackageFunctionsUseTheDefaultLogger) {
  Init();
  Init();
  auto sink = std::make_shared<captureWriter>();
  Default().SetOutput(sink);
  Debugf("hidden");
  const int line = __LINE__ + 1;
  Errorf("shown %d", 1);
  auto w = sink->writes();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0].find("[ERROR] logger_test.cpp:" + std::to_string(line) + " shown 1\n"), std::string::npos) << w[0];
  Default().SetOutput(StderrWriter());
}

TEST(LoggerDeathTest, FatalEndsTheProcessWithStatusOne) {
  auto l = New(StderrWriter());
  EXPECT_EXIT(l->Fatal("bye", 1), ::testing::ExitedWithCode(1), "\\[FATAL\\] logger_test.cpp:[0-9]+ bye 1");
  EXPECT_EXIT(l->Fatalf("bye %d", 2), ::testing::ExitedWithCode(1), "bye 2");
}

}  // namespace
}  // namespace storagecore::log
