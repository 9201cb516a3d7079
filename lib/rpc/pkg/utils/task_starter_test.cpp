#include "lib/rpc/pkg/utils/task_starter.h"

#include <gtest/gtest.h>

#include <future>

#include "lib/platform/sync.h"
#include "lib/platform/worker.h"
#include "lib/rpc/pkg/rpclog/logger.h"
#include "lib/rpc/pkg/utils/worker_local.h"

namespace brisk::utils {
namespace {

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

// Runs `fn` through RecoverHostFuncWithInfo and waits until it has ended,
// fault or not.
void runAndWait(std::function<void()> fn, Info* info) {
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  RecoverHostFuncWithInfo(convoy::Background(), [fn, done] {
    struct Signal {
      std::shared_ptr<std::promise<void>> p;
      ~Signal() { p->set_value(); }
    } s{done};
    fn();
  }, info);
  fut.wait();
}

TEST(RecoverHostFuncWithInfo, FaultIsLoggedAndTasksGoOn) {
  LogCapture cap;
  // A fault's line is written after the task's own code ends; waiting for
  // each line keeps the two in the order the tasks ran.
  auto waitForLines = [&](size_t n) {
    for (int i = 0; i < 2000 && cap.take().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  runAndWait([] { throw std::runtime_error("boom"); }, EmptyInfo());
  waitForLines(1);
  runAndWait([] { convoy::ThrowFault("broken invariant"); }, NewBasicInfo("peer.svc", "10.0.0.2:80"));
  int ran = 0;
  runAndWait([&] { ran = 1; }, NewBasicInfo("a", "b"));
  EXPECT_EQ(ran, 1);

  waitForLines(2);
  auto lines = cap.take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[Error] BRISK: panic happened, remoteService=unknown remoteAddress=unknown error=boom\n"
                          "stack="),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("remoteService=peer.svc remoteAddress=10.0.0.2:80 error=broken invariant\nstack="),
            std::string::npos)
      << lines[1];
  EXPECT_GT(lines[1].size(), lines[1].find("stack=") + 10) << lines[1];  // a stack text follows
}

TEST(RecoverHostFuncWithInfo, InfoRecordsAreRecycledButNotTheSharedOne) {
  // Seed the pool first, so the test does not hang on what earlier tests left
  // behind (each test may run in a process of its own).
  // Records go back to the pool only after their tasks end, so wait until
  // the size has held still for a while (earlier tests' records included).
  runAndWait([] {}, NewBasicInfo("seed", "x"));
  size_t before = 0;
  for (int i = 0, still = 0; i < 400 && still < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    size_t n = internal::infoPoolSize();
    still = n == before && n >= 1 ? still + 1 : 0;
    before = n;
  }
  ASSERT_GE(before, 1u);
  Info* info = NewBasicInfo("s", "a");
  EXPECT_EQ(internal::infoPoolSize(), before - 1);
  runAndWait([] {}, info);
  for (int i = 0; i < 200 && internal::infoPoolSize() != before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(internal::infoPoolSize(), before);
  runAndWait([] {}, EmptyInfo());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(internal::infoPoolSize(), before);
  EXPECT_EQ(EmptyInfo()->RemoteService, "");
}

TEST(TaskStarter, HandsOverLabelsAsANewWorker) {
  SetCurrentLabels(std::make_shared<const Labels>(Labels{{"k", "v"}}));
  uint64_t mine = CurrentWorkerID();
  std::promise<std::pair<LabelSet, uint64_t>> seen;
  TaskStarter(convoy::Background(), [&] { seen.set_value({CurrentLabels(), CurrentWorkerID()}); });
  auto [labels, id] = seen.get_future().get();
  ASSERT_NE(labels, nullptr);
  EXPECT_EQ(labels->at("k"), "v");
  EXPECT_NE(id, mine);
  SetCurrentLabels(nullptr);
}

TEST(TaskStarter, ReplaceableHook) {
  int started = 0;
  SetTaskStarter([&](const convoy::Context&, Task t) {
    ++started;
    t();
  });
  int ran = 0;
  TaskStarter(convoy::Background(), [&] { ++ran; });
  SetTaskStarter(nullptr);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace brisk::utils
