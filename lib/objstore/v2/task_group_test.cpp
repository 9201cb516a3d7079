#include "lib/objstore/v2/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "lib/objstore/v2/errors.h"

namespace nox {
namespace {

struct FnTask : task {
  std::function<std::pair<std::any, Error>()> fn;
  explicit FnTask(std::function<std::pair<std::any, Error>()> f) : fn(std::move(f)) {}
  std::pair<std::any, Error> Do() override { return fn(); }
};

struct Events : postEvent {
  std::mutex mu;
  std::vector<int> codes;
  void PostEvent(int code, const std::any&, const Error&) override {
    std::lock_guard lk(mu);
    codes.push_back(code);
  }
};

struct FileCheckPoint : checkPoint {
  std::string path;
  int updates = 0, writes = 0;
  std::string GetCheckPointFilePath() const override { return path; }
  void UpdatePartsInfo(const std::any&) override { ++updates; }
  Error WriteToFile() override {
    ++writes;
    std::ofstream(path) << updates;
    return {};
  }
};

Error statusError(int status) { return newNoxServerError("status " + std::to_string(status), RequestInfo{"", "", status, {}}); }

std::shared_ptr<task> ok(int v) {
  return std::make_shared<FnTask>([v] { return std::pair<std::any, Error>{v, {}}; });
}
std::shared_ptr<task> fail(int status) {
  return std::make_shared<FnTask>([status] { return std::pair<std::any, Error>{{}, statusError(status)}; });
}

std::string tempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / (name + std::to_string(::getpid()))).string();
}

TEST(TaskGroup, EmptyList) {
  auto g = newTaskGroup(SignalChan{}, 4, nullptr, nullptr, false, {});
  g->RunWorker();
  g->Scheduler();
  auto [n, err] = g->Wait();
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(err);
}

TEST(TaskGroup, FailuresCountAndTheRestGoesOn) {
  auto cp = std::make_shared<FileCheckPoint>();
  cp->path = tempPath("nox-tg-cp-");
  auto events = std::make_shared<Events>();
  auto g = newTaskGroup(SignalChan{}, 2, cp, events, true, {ok(1), fail(500), ok(2)});
  g->RunWorker();
  g->Scheduler();
  auto [n, err] = g->Wait();
  EXPECT_EQ(n, 2);
  EXPECT_FALSE(err);
  std::sort(events->codes.begin(), events->codes.end());
  EXPECT_EQ(events->codes, (std::vector<int>{3, 3, 4}));
  EXPECT_EQ(cp->updates, 2);
  EXPECT_EQ(cp->writes, 2);
  std::filesystem::remove(cp->path);
}

TEST(TaskGroup, ForbiddenStatusesAbort) {
  for (int status : {403, 404, 405}) {
    auto cp = std::make_shared<FileCheckPoint>();
    cp->path = tempPath("nox-tg-abort-");
    std::ofstream(cp->path) << "x";
    auto events = std::make_shared<Events>();
    std::atomic<int> ran{0};
    std::vector<std::shared_ptr<task>> tasks = {fail(status)};
    for (int i = 0; i < 50; ++i) {
      tasks.push_back(std::make_shared<FnTask>([&ran] {
        ++ran;
        return std::pair<std::any, Error>{1, {}};
      }));
    }
    auto g = newTaskGroup(SignalChan{}, 1, cp, events, false, tasks);
    g->RunWorker();
    g->Scheduler();
    auto [n, err] = g->Wait();
    EXPECT_EQ(err.Text(), "status code not service error, err:status " + std::to_string(status) + ". ");
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(std::filesystem::exists(cp->path));
    EXPECT_EQ(events->codes.back(), 5);
    g.reset();  // joins every thread: none stays blocked
    EXPECT_LT(ran.load(), 50);
  }
}

TEST(TaskGroup, CancelWhileRunning) {
  SignalChan cancel;
  std::atomic<int> started{0};
  SignalChan release;
  std::vector<std::shared_ptr<task>> tasks;
  for (int i = 0; i < 20; ++i) {
    tasks.push_back(std::make_shared<FnTask>([&] {
      ++started;
      (void)release.Recv(convoy::Background());  // held until the test lets go
      return std::pair<std::any, Error>{1, statusError(500)};
    }));
  }
  auto g = newTaskGroup(cancel, 3, nullptr, nullptr, false, tasks);
  g->RunWorker();
  g->Scheduler();
  std::jthread canceller([&] {
    while (started.load() < 3) std::this_thread::yield();
    cancel.Close();
  });
  auto [n, err] = g->Wait();
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(err);
  release.Close();
  g.reset();  // workers holding a result and an error, and the feeder, all end
}

TEST(TaskGroup, DestroyWithoutWaitReleasesEveryThread) {
  std::vector<std::shared_ptr<task>> tasks;
  for (int i = 0; i < 30; ++i) tasks.push_back(i % 2 ? ok(i) : fail(500));
  auto g = newTaskGroup(SignalChan{}, 4, nullptr, nullptr, false, tasks);
  g->RunWorker();
  g->Scheduler();
  g.reset();
}

TEST(TaskGroup, QueueCapacity) {
  EXPECT_EQ(taskGroupImpl(SignalChan{}, 500, nullptr, nullptr, false, {}).taskQueueCapacity(), 100u);
  EXPECT_EQ(taskGroupImpl(SignalChan{}, 4, nullptr, nullptr, false, {}).taskQueueCapacity(), 4u);
  EXPECT_EQ(min(3, -2), -2);
}

}  // namespace
}  // namespace nox
