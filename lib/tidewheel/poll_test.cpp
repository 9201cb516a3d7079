#include "lib/tidewheel/poll.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "lib/tidewheel/poll_manager.h"
#include "lib/tidewheel/sys_calls.h"

namespace tidewheel {
namespace {

using namespace std::chrono_literals;

TEST(TidewheelPoll, FreedOperatorWaitsForTheNextBatch) {
  OperatorCache cache;
  FDOperator* a = cache.alloc();
  a->FD = 42;
  a->state = 1;
  cache.freeable(a);
  EXPECT_EQ(a->FD, 0);
  EXPECT_TRUE(a->isUnused());
  for (int i = 0; i < 100; ++i) EXPECT_NE(cache.alloc(), a) << "handed out before the batch ended";
  cache.free();
  EXPECT_EQ(cache.alloc(), a);
}

TEST(TidewheelPoll, TriggersCoalesceAndCloseWordEndsTheLoop) {
  auto p = DefaultPoll::Open();
  ASSERT_TRUE(p.has_value());
  DefaultPoll& poll = **p;
  // Before the loop runs, two triggers write the eventfd once.
  EXPECT_TRUE(poll.Trigger().ok());
  EXPECT_TRUE(poll.Trigger().ok());
  // The close word still closes with a wake-up pending.
  EXPECT_TRUE(poll.Close().ok());
  int epfd = poll.epollFd();
  std::thread loop([&] { EXPECT_TRUE(poll.Wait().ok()); });
  loop.join();
  EXPECT_EQ(::fcntl(epfd, F_GETFD), -1) << "the loop closed its epoll descriptor";
}

TEST(TidewheelPoll, FullBatchDoublesTheEventArray) {
  auto p = DefaultPoll::Open();
  ASSERT_TRUE(p.has_value());
  DefaultPoll& poll = **p;
  std::thread loop([&] { (void)poll.Wait(); });
  std::vector<int> fds;
  std::vector<FDOperator*> ops;
  std::atomic<int> reads{0};
  for (int i = 0; i < 140; ++i) {
    int fd = ::eventfd(1, EFD_CLOEXEC);  // always readable (level-triggered)
    FDOperator* op = poll.Alloc();
    op->FD = fd;
    op->OnRead = [&reads](Poll*) -> convoy::Error {
      ++reads;
      return {};
    };
    ASSERT_TRUE(op->Control(PollRegisterRead).ok());
    fds.push_back(fd);
    ops.push_back(op);
  }
  // The array doubles after a full batch, before the next wait: only a batch
  // handled after that lifts the count past the first full one.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((poll.slots() < 256 || reads.load() <= 128) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(poll.slots(), 256u);
  for (FDOperator* op : ops) {
    (void)op->Control(PollUnregister);
    op->Free();
  }
  EXPECT_TRUE(poll.Close().ok());
  loop.join();
  for (int fd : fds) ::close(fd);
  EXPECT_GT(reads.load(), 128);
}

TEST(TidewheelPoll, ManagerLoopsAndRoundRobin) {
  Manager m;
  EXPECT_EQ(m.SetNumLoops(0).Text(), "set invalid numLoops[0]");
  ASSERT_TRUE(m.SetLoadBalance(RoundRobin).ok());
  ASSERT_TRUE(m.SetNumLoops(3).ok());
  EXPECT_EQ(m.Size(), 3u);
  EXPECT_EQ(m.Pick(), m.At(1));
  EXPECT_EQ(m.Pick(), m.At(2));
  EXPECT_EQ(m.Pick(), m.At(0));
  ASSERT_TRUE(m.SetNumLoops(1).ok());
  EXPECT_EQ(m.Size(), 1u);
  EXPECT_EQ(m.Pick(), m.At(0));
  m.SetLoadBalance(Random);
  EXPECT_EQ(m.Pick(), m.At(0));
  EXPECT_TRUE(m.Close().ok());
  EXPECT_EQ(m.Pick(), nullptr);
}

TEST(TidewheelPoll, IovecsNeverCoverMoreThanTheLimit) {
  static uint8_t dummy[1];
  std::vector<std::span<uint8_t>> spans = {
      std::span<uint8_t>(dummy, size_t{1} << 30), {}, std::span<uint8_t>(dummy, size_t{1} << 30),
      std::span<uint8_t>(dummy, size_t{1} << 30), std::span<uint8_t>(dummy, 10)};
  std::vector<iovec> iov(8);
  size_t n = fillIovecs(spans, iov);
  ASSERT_EQ(n, 2u) << "the second span is cut, later ones ignored";
  size_t total = 0;
  for (size_t i = 0; i < n; ++i) total += iov[i].iov_len;
  EXPECT_EQ(total, 0x7FFFFFFFu);
  // Only empty spans: no system call at all (a bad descriptor would fail).
  std::vector<std::span<uint8_t>> empty(3);
  auto [rn, rerr] = sysReadv(-1, empty, iov);
  EXPECT_EQ(rn, 0);
  EXPECT_TRUE(rerr.ok());
  auto [sn, serr] = sysSendmsg(-1, empty, iov, false);
  EXPECT_EQ(sn, 0);
  EXPECT_TRUE(serr.ok());
}

}  // namespace
}  // namespace tidewheel

namespace tidewheel {
namespace {

// A poller whose wait fails for good must not stall its connections silently.
TEST(TidewheelPollDeathTest, BrokenWaitFailsLoudly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto p = DefaultPoll::Open();
        int notEpoll = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::dup2(notEpoll, (*p)->epollFd());
        (void)(*p)->Wait();
      },
      "TIDEWHEEL: poller wait failed");
}

}  // namespace
}  // namespace tidewheel
