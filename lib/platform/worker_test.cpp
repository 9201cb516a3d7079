#include "lib/platform/worker.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace convoy {
namespace {

using namespace std::chrono_literals;

// Collects fault reports for the test's lifetime.
class FaultCapture {
 public:
  FaultCapture() {
    SetFaultSink([this](std::string_view t) {
      std::lock_guard lk(mu_);
      texts_.emplace_back(t);
    });
  }
  ~FaultCapture() { SetFaultSink(nullptr); }
  std::vector<std::string> texts() {
    std::lock_guard lk(mu_);
    return texts_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> texts_;
};

[[gnu::noinline]] void deepThrowSite() { ThrowFault("index out of range"); }
[[gnu::noinline]] void throwLogicError() { throw std::logic_error("escaped"); }

TEST(WorkerTest, RunGuardedTurnsThrowsIntoErrors) {
  FaultCapture cap;
  const Error mine = Error::New("mine");
  EXPECT_TRUE(RunGuarded("ok", [] {}).ok());
  EXPECT_EQ(RunGuarded("own", [&] { return mine; }), mine);  // errors pass through untouched

  struct Case {
    const char* name;
    std::function<void()> fn;
    std::string text;
    bool atThrow;
  };
  const std::vector<Case> cases = {
      {"std", [] { throw std::out_of_range("vector::at"); }, "stage: fault: std::out_of_range: vector::at",
       false},
      {"int", [] { throw 42; }, "stage: fault: int", false},
      {"fault", [] { deepThrowSite(); }, "stage: fault: convoy::Fault: index out of range", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error err = RunGuarded("stage", c.fn);
    ASSERT_TRUE(Is(err, ErrFault));
    EXPECT_EQ(err.Text(), c.text);
    auto* d = As<FaultDetail>(err);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->stackAtThrow, c.atThrow);
    EXPECT_FALSE(d->stack.empty());
  }
  auto texts = cap.texts();
  ASSERT_EQ(texts.size(), cases.size());
  EXPECT_NE(texts[0].find("stage: fault: std::out_of_range: vector::at\nstack (at catch):\n"),
            std::string::npos);
  EXPECT_NE(texts[2].find("stack (at throw):"), std::string::npos);
}

TEST(WorkerTest, ThrowOnWorkerThreadFailsThatWorkerOnly) {
  FaultCapture cap;
  Worker bad("bad", Background(), [](const Context&) -> Error { throw std::runtime_error("boom"); });
  Worker good("good", Background(), [](const Context& ctx) -> Error {
    ctx.Wait();
    return ctx.Err();
  });
  Error err = bad.Join();
  EXPECT_TRUE(Is(err, ErrFault));
  EXPECT_EQ(err.Text(), "bad: fault: std::runtime_error: boom");
  EXPECT_EQ(bad.Join(), err);  // stays

  EXPECT_FALSE(good.Finished());
  auto [short_ctx, cancel] = WithTimeout(Background(), 10ms);
  EXPECT_TRUE(Is(good.Wait(short_ctx), ErrDeadlineExceeded));
  good.RequestStop();
  EXPECT_TRUE(Is(good.Join(), ErrCanceled));
  EXPECT_EQ(cap.texts().size(), 1u);
}

TEST(WorkerTest, DestructorStopsAndJoins) {
  std::atomic<bool> exited{false};
  {
    Worker w("loop", Background(), [&](const Context& ctx) -> Error {
      ctx.Wait();
      exited = true;
      return {};
    });
  }
  EXPECT_TRUE(exited.load());
}

TEST(WorkerDeathTest, TerminateIsReportedWithItsException) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        InstallTerminateReporter();
        std::thread([]() noexcept { throwLogicError(); }).join();
      },
      "process: fault: std::logic_error: escaped \\(terminating\\)");
}

}  // namespace
}  // namespace convoy
