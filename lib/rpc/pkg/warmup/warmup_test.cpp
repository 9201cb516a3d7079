#include "lib/rpc/pkg/warmup/warmup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>

#include "lib/platform/sync.h"
#include "lib/rpc/pkg/rpclog/logger.h"

namespace brisk::warmup {
namespace {

// A pool whose Get fails for the listed call numbers (from 1) and throws
// for the ones in `faults`; it counts what it hands out and gets back.
class fakePool final : public remote::ConnPool {
 public:
  std::set<int> failing, faults;
  // Other Gets wait until the warm-up cancels them, as a slow dial would.
  bool holdUntilCancelled = false;
  std::atomic<int> gets{0}, puts{0}, ok{0};
  std::mutex mu;
  std::set<std::string> addrs;

  convoy::Error Close() override { return {}; }
  convoy::Error Discard(const remote::ConnPtr&) override { return {}; }
  convoy::Result<remote::ConnPtr> Get(const convoy::Context& ctx, const std::string& network,
                                      const std::string& address, const remote::ConnOption&) override {
    int n = gets.fetch_add(1) + 1;
    {
      std::lock_guard lk(mu);
      addrs.insert(network + "/" + address);
    }
    if (faults.contains(n)) throw std::runtime_error("dial exploded");
    if (failing.contains(n)) return convoy::Unexpected(convoy::Errorf("refused #%d", n));
    if (holdUntilCancelled) {
      convoy::WaitGroup never;
      (void)never.Add(1);
      if (auto err = never.Wait(ctx)) return convoy::Unexpected(err);
    }
    ok.fetch_add(1);
    return remote::ConnPtr();
  }
  convoy::Error Put(const remote::ConnPtr&) override {
    puts.fetch_add(1);
    return {};
  }
};

class LogCapture {
 public:
  LogCapture() {
    rpclog::GetLogger()->SetOutput([this](std::string_view line) {
      std::lock_guard lk(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { rpclog::GetLogger()->SetOutput(nullptr); }
  std::vector<std::string> lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST(PoolWarmUp, EveryJobOpensItsOwnConnection) {
  struct Case {
    PoolOption po;
    int gets;
  } cases[] = {
      {{{{"tcp", {"a:1", "b:2"}}}, 3, 2}, 6},
      {{{{"tcp", {"a:1"}}, {"unix", {"/s"}}}, 2, 0}, 4},
      {{{{"tcp", {"a:1", "b:2"}}}, 1, 8}, 2},  // 6 workers find the queue closed
      {{{{"tcp", {"a:1"}}}, 0, 4}, 0},
      {{{}, 5, 4}, 0},
  };
  for (const auto& c : cases) {
    fakePool pool;
    EXPECT_FALSE(PoolHelper{LogOnError}.WarmUp(c.po, pool, {}));
    EXPECT_EQ(pool.gets.load(), c.gets);
    EXPECT_EQ(pool.puts.load(), c.gets);  // all handed to the pool once the workers stop
  }
}

TEST(PoolWarmUp, ModesReportTheFirstFailure) {
  PoolOption po{{{"tcp", {"a:1"}}}, 10, 3};
  {
    LogCapture logs;
    fakePool pool;
    for (int i = 1; i <= 10; ++i) pool.failing.insert(i);
    EXPECT_FALSE(PoolHelper{SilentErrors}.WarmUp(po, pool, {}));
    EXPECT_EQ(pool.gets.load(), 10);
    EXPECT_TRUE(logs.lines().empty());
  }
  for (auto mode : {WarnOnError, LogOnError}) {
    fakePool pool;
    pool.failing = {2, 5, 9};
    convoy::Error err = PoolHelper{mode}.WarmUp(po, pool, {});
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Text() == "refused #2" || err.Text() == "refused #5" || err.Text() == "refused #9") << err.Text();
    EXPECT_EQ(pool.gets.load(), 10);
    EXPECT_EQ(pool.puts.load(), 7);
  }
  // One worker: the order of failures is the order of the jobs.
  fakePool one;
  one.failing = {3, 4};
  EXPECT_EQ(PoolHelper{WarnOnError}.WarmUp(PoolOption{{{"tcp", {"a:1"}}}, 6, 1}, one, {}).Text(), "refused #3");
}

TEST(PoolWarmUp, AbortStopsAtTheFirstFailure) {
  for (int parallel : {1, 4}) {
    fakePool pool;
    pool.failing = {1};
    pool.holdUntilCancelled = true;
    PoolOption po{{{"tcp", {"a:1", "b:2", "c:3"}}}, 100, parallel};
    convoy::Error err = PoolHelper{AbortOnError}.WarmUp(po, pool, {});
    EXPECT_EQ(err.Text(), "refused #1");
    // Workers stop at their next wait; the jobs not taken are drained.
    EXPECT_LE(pool.gets.load(), parallel + 1);  // the failed worker may take one more job
    EXPECT_EQ(pool.puts.load(), pool.ok.load());
  }
}

TEST(PoolWarmUp, AFaultingWorkerIsLoggedOnceAndEndsAlone) {
  LogCapture logs;
  fakePool pool;
  pool.faults = {1};
  PoolOption po{{{"tcp", {"a:1"}}}, 5, 2};
  EXPECT_FALSE(PoolHelper{LogOnError}.WarmUp(po, pool, {}));
  EXPECT_EQ(pool.gets.load(), 5);  // the other worker did the rest
  EXPECT_EQ(pool.puts.load(), 4);
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("BRISK: warmup: unexpected error: dial exploded"), std::string::npos) << lines[0];
  // Every worker faulting: the warm-up still returns, and the producer of
  // the jobs left over does not wait for good.
  fakePool all;
  all.faults = {1, 2};
  EXPECT_FALSE(PoolHelper{LogOnError}.WarmUp(PoolOption{{{"tcp", {"a:1"}}}, 50, 2}, all, {}));
  EXPECT_EQ(all.gets.load(), 2);
}

}  // namespace
}  // namespace brisk::warmup
