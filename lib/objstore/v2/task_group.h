// Runs a fixed list of independent tasks (the parts of one transfer) on a
// bounded number of worker threads; results, errors, checkpoint updates and
// events are handled on the thread that waits. A task answered 403, 404 or 405
// aborts the whole group.
//
//   auto g = nox::newTaskGroup(cancel, nox::min(4, n), cp, events, true, tasks);
//   g->RunWorker();
//   g->Scheduler();
//   auto [succeeded, err] = g->Wait();
//
// Once Wait has returned early (cancel, abort) no worker or feeder stays
// blocked, and destroying the group closes its queues and joins its threads.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/platform/chan.h"
#include "lib/platform/error.h"

namespace nox {

using convoy::Error;

// Closing a signal channel tells every waiter.
struct Signal {};
using SignalChan = convoy::Chan<Signal>;

class task {
 public:
  virtual ~task() = default;
  // The result (may be empty) and the error (may be empty).
  virtual std::pair<std::any, Error> Do() = 0;
  virtual std::any getBaseInput() const { return {}; }
};

class checkPoint {
 public:
  virtual ~checkPoint() = default;
  virtual std::string GetCheckPointFilePath() const = 0;
  virtual void UpdatePartsInfo(const std::any& result) = 0;
  virtual Error WriteToFile() = 0;
};

inline constexpr int kEventPartSucceed = 3;
inline constexpr int kEventPartFailed = 4;
inline constexpr int kEventPartAborted = 5;

class postEvent {
 public:
  virtual ~postEvent() = default;
  virtual void PostEvent(int code, const std::any& result, const Error& err) = 0;
};

class taskGroup {
 public:
  virtual ~taskGroup() = default;
  virtual void RunWorker() = 0;
  virtual void Scheduler() = 0;
  // The number of tasks that succeeded, and an error only when the group aborted itself.
  virtual std::pair<int64_t, Error> Wait() = 0;
};

class taskGroupImpl final : public taskGroup {
 public:
  taskGroupImpl(SignalChan cancelHandle, int routinesNum, std::shared_ptr<checkPoint> cp,
                std::shared_ptr<postEvent> events, bool enableCheckPoint, std::vector<std::shared_ptr<task>> tasks);
  ~taskGroupImpl() override;
  void RunWorker() override;
  void Scheduler() override;
  std::pair<int64_t, Error> Wait() override;

  size_t taskQueueCapacity() const { return tasksCh_.Cap(); }

 private:
  void worker();
  void feed();
  template <typename T>
  bool handOver(const convoy::Chan<T>& ch, T value);

  SignalChan cancelHandle_;
  SignalChan abortHandle_;
  SignalChan stop_;  // closed when the group is destroyed
  convoy::Chan<Error> errCh_;
  convoy::Chan<std::any> resultsCh_;
  convoy::Chan<std::shared_ptr<task>> tasksCh_;
  int routinesNum_;
  std::vector<std::shared_ptr<task>> tasks_;
  std::shared_ptr<checkPoint> checkPoint_;
  bool enableCheckPoint_;
  std::shared_ptr<postEvent> postEvent_;
  std::vector<std::jthread> threads_;
};

std::unique_ptr<taskGroup> newTaskGroup(SignalChan cancelHandle, int routinesNum, std::shared_ptr<checkPoint> cp,
                                        std::shared_ptr<postEvent> events, bool enableCheckPoint,
                                        std::vector<std::shared_ptr<task>> tasks);

inline int64_t min(int64_t a, int64_t b) { return a < b ? a : b; }

}  // namespace nox
