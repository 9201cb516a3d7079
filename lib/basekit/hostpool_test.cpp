#include "lib/basekit/hostpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "lib/basekit/klog.h"

namespace basekit {
namespace {

using namespace std::chrono_literals;

// Collects the default logger's lines for one test.
class CapturedLog {
 public:
  CapturedLog() {
    klog::DefaultLogger().SetSink([this](std::string_view line) {
      std::lock_guard lk(mu_);
      lines_.emplace_back(line);
    });
  }
  ~CapturedLog() { klog::DefaultLogger().SetSink(nullptr); }
  std::vector<std::string> lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

template <typename F>
bool eventually(F&& cond) {
  for (int i = 0; i < 2000; i++) {
    if (cond()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return cond();
}

TEST(Hostpool, FirstSubmissionAlwaysStartsAWorker) {
  for (int32_t cap : {0, 1}) {
    auto cfg = hostpool::NewConfig();
    cfg->ScaleThreshold = 100;
    auto pool = hostpool::NewPool("p", cap, cfg);
    std::atomic<bool> ran{false};
    pool->Host([&] { ran = true; });
    EXPECT_TRUE(eventually([&] { return ran.load(); })) << cap;
  }
}

TEST(Hostpool, ScaleThresholdAndCapGovernWorkers) {
  auto cfg = hostpool::NewConfig();
  cfg->ScaleThreshold = 10;
  auto pool = hostpool::NewPool("scaled", 2, cfg);
  std::latch gate(1);
  std::atomic<int> started{0}, done{0};
  auto blocked = [&] {
    started++;
    gate.wait();
    done++;
  };
  pool->Host(blocked);
  ASSERT_TRUE(eventually([&] { return started.load() == 1; }));
  for (int i = 0; i < 9; i++) pool->Host(blocked);  // 9 queued: below the threshold
  EXPECT_EQ(pool->WorkerCount(), 1);
  pool->Host(blocked);  // the 10th queued task starts a second worker
  EXPECT_EQ(pool->WorkerCount(), 2);
  ASSERT_TRUE(eventually([&] { return started.load() == 2; }));
  for (int i = 0; i < 20; i++) pool->Host(blocked);  // at the cap: tasks only queue
  EXPECT_EQ(pool->WorkerCount(), 2);
  gate.count_down();
  ASSERT_TRUE(eventually([&] { return done.load() == 31; }));
  EXPECT_TRUE(eventually([&] { return pool->WorkerCount() == 0; }));
}

TEST(Hostpool, DefaultPoolIsCappedAndQueues) {
  EXPECT_EQ(hostpool::DefaultPool().Name(), "hostpool.DefaultPool");
  const int n = hostpool::DefaultPoolCap() + 50;
  std::latch gate(1);
  std::atomic<int> done{0};
  for (int i = 0; i < n; i++) {
    hostpool::Host([&] {
      gate.wait();
      done++;
    });
  }
  EXPECT_LE(hostpool::DefaultPool().WorkerCount(), hostpool::DefaultPoolCap());
  gate.count_down();
  EXPECT_TRUE(eventually([&] { return done.load() == n; }));
}

TEST(Hostpool, FaultIsLoggedOnceAndTheWorkerGoesOn) {
  CapturedLog log;
  auto cfg = hostpool::NewConfig();
  cfg->ScaleThreshold = 1000;
  auto pool = hostpool::NewPool("faulty", 1, cfg);
  std::latch gate(1);
  std::vector<int> order;
  std::mutex mu;
  std::thread::id faultThread, nextThread;
  pool->Host([&] {
    gate.wait();
    faultThread = std::this_thread::get_id();
    throw std::runtime_error("disk 100% full");
  });
  for (int i = 0; i < 5; i++) {
    pool->Host([&, i] {
      std::lock_guard lk(mu);
      order.push_back(i);
      nextThread = std::this_thread::get_id();
    });
  }
  gate.count_down();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(mu);
    return order.size() == 5;
  }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));  // one worker: first in, first out
  EXPECT_EQ(faultThread, nextThread);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[Error] HOSTPOOL: panic in pool: faulty: disk 100% full: "), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("hostpool"), std::string::npos);
}

TEST(Hostpool, PanicHandlerGetsTheContextAndFault) {
  CapturedLog log;
  auto pool = hostpool::NewPool("handled", 4, hostpool::NewConfig());
  static const convoy::ContextKey<std::string> kTag{"tag"};
  std::atomic<bool> called{false};
  std::string seenTag, seenFault;
  pool->SetPanicHandler([&](const convoy::Context& ctx, std::exception_ptr f) {
    seenTag = *ctx.Value(kTag);
    seenFault = hostpool::FaultText(f);
    called = true;
  });
  pool->CtxHost(convoy::WithValue(convoy::Background(), kTag, std::string("job-7")),
                [] { throw std::logic_error("bad state"); });
  ASSERT_TRUE(eventually([&] { return called.load(); }));
  EXPECT_EQ(seenTag, "job-7");
  EXPECT_EQ(seenFault, "bad state");
  EXPECT_TRUE(log.lines().empty());
}

TEST(Klog, LineFormatAndOperandSpacing) {
  CapturedLog log;
  klog::LocalLogger& l = klog::DefaultLogger();
  l.Debug("a", "b");
  l.Debug(1, 2);
  l.Info("n=", 3, 4, "x");
  l.Warnf("%d%% of %s", 50, "disk");
  l.CtxNoticef(convoy::Background(), "done\n");
  klog::Debug("pkg", 1);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 6u);
  const std::regex head(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} hostpool_test\.cpp:\d+: )");
  for (size_t i = 0; i < 5; i++) EXPECT_TRUE(std::regex_search(lines[i], head)) << lines[i];
  auto msg = [&](size_t i) { return lines[i].substr(lines[i].find(": [") + 2); };
  EXPECT_EQ(msg(0), "[Debug] ab\n");
  EXPECT_EQ(msg(1), "[Debug] 1 2\n");
  EXPECT_EQ(msg(2), "[Info] n=3 4x\n");
  EXPECT_EQ(msg(3), "[Warn] 50% of disk\n");
  EXPECT_EQ(msg(4), "[Notice] done\n");  // no second newline
  EXPECT_NE(lines[5].find(" klog.h:"), std::string::npos) << lines[5];
  EXPECT_EQ(msg(5), "[Debug] pkg1\n");
  EXPECT_EQ(klog::toString(static_cast<klog::Level>(9)), "[?9] ");
}

TEST(KlogDeathTest, FatalEndsTheProcessWithStatusOne) {
  EXPECT_EXIT(klog::DefaultLogger().Fatalf("cannot go on: %s", "x"), testing::ExitedWithCode(1),
              "\\[Fatal\\] cannot go on: x");
}

}  // namespace
}  // namespace basekit
