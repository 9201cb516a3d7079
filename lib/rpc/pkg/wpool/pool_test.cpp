#include "lib/rpc/pkg/wpool/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "lib/platform/worker.h"
#include "lib/rpc/pkg/rpclog/logger.h"

namespace brisk::wpool {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 400; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return cond();
}

class LogCapture {
 public:
  LogCapture() {
    auto l = std::make_shared<rpclog::DefaultLogger>();
    l->SetOutput([this](std::string_view s) {
      std::lock_guard lock(mu);
      lines.emplace_back(s);
    });
    rpclog::SetLogger(l);
  }
  ~LogCapture() { rpclog::SetLogger(std::make_shared<rpclog::DefaultLogger>()); }
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return lines;
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST(Pool, FaultIsLoggedAndThePoolKeepsServing) {
  LogCapture cap;
  Pool pool(4, 10s);
  std::promise<void> thrown;
  pool.HostCtx(convoy::Background(), [&] {
    thrown.set_value();
    throw std::runtime_error("task blew up");
  });
  thrown.get_future().wait();
  ASSERT_TRUE(eventually([&] { return pool.Size() == 0; }));  // that worker ended
  ASSERT_TRUE(eventually([&] { return !cap.take().empty(); }));
  auto lines = cap.take();
  EXPECT_NE(lines[0].find("[Error] panic in wpool: error=task blew up: stack="), std::string::npos) << lines[0];

  std::atomic<int> done{0};
  for (int i = 0; i < 20; ++i) pool.HostCtx(convoy::Background(), [&] { done.fetch_add(1); });
  ASSERT_TRUE(eventually([&] { return done == 20; }));
}

TEST(Pool, IdleWorkersAreReusedAndExpire) {
  {
    // Idle long enough that no worker expires while the hand-over is tried.
    Pool pool(2, 30s);
    std::atomic<int> ran{0};
    pool.HostCtx(convoy::Background(), [&] { ran.fetch_add(1); });
    ASSERT_TRUE(eventually([&] { return ran == 1 && pool.Size() == 1; }));
    // A task handed to an idle worker runs without a new worker. Until a
    // worker has reached its wait a submission starts a new one instead, so
    // submit until one is handed over (a hold keeps the task running while
    // the pool's size is read).
    bool handedOver = false;
    for (int attempt = 0; attempt < 1000 && !handedOver; ++attempt) {
      const int32_t before = pool.Size();
      auto running = std::make_shared<std::promise<void>>();
      std::promise<void> release;
      std::future<void> isRunning = running->get_future();
      std::shared_future<void> released = release.get_future().share();
      pool.HostCtx(convoy::Background(), [running, released] {
        running->set_value();
        released.wait();
      });
      isRunning.wait();
      handedOver = before >= 1 && pool.Size() == before;
      release.set_value();
    }
    EXPECT_TRUE(handedOver);
  }
  Pool pool(2, 100ms);
  std::atomic<int> ran{0};
  pool.HostCtx(convoy::Background(), [&] { ran.fetch_add(1); });
  ASSERT_TRUE(eventually([&] { return ran == 1; }));
  ASSERT_TRUE(eventually([&] { return pool.Size() == 0; }));  // idle time passed
}

TEST(Pool, NoIdleWorkersWithMaxIdleZeroAndNoUpperBound) {
  Pool pool(0, 10s);
  std::atomic<bool> release{false};
  std::atomic<int> running{0};
  for (int i = 0; i < 8; ++i) {
    pool.HostCtx(convoy::Background(), [&] {
      running.fetch_add(1);
      while (!release) std::this_thread::sleep_for(1ms);
    });
  }
  ASSERT_TRUE(eventually([&] { return running == 8; }));  // all at once: a worker each
  EXPECT_EQ(pool.Size(), 8);
  release = true;
  ASSERT_TRUE(eventually([&] { return pool.Size() == 0; }));  // each ends after its task
}

TEST(Pool, DestructionWaitsForWorkers) {
  std::atomic<int> done{0};
  {
    Pool pool(8, 10s);
    for (int i = 0; i < 4; ++i) {
      pool.HostCtx(convoy::Background(), [&] {
        std::this_thread::sleep_for(10ms);
        done.fetch_add(1);
      });
    }
  }
  EXPECT_EQ(done, 4);
}

}  // namespace
}  // namespace brisk::wpool
