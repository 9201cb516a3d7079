// SharedTicker: one periodic timer per interval that runs any number of
// periodic tasks. Each tick starts every registered task through TaskStarter
// and waits for all of them before the next tick; a tick that falls due
// meanwhile is kept once, further ones are dropped.
//
//   auto ticker = std::make_shared<brisk::utils::SharedTicker>(std::chrono::seconds(1));
//   ticker->Add(pool);      // pool implements TickerTask
//   ...
//   ticker->Delete(pool);   // the last delete stops the ticking worker
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "lib/platform/chan.h"
#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/ticker.h"

namespace brisk::utils {

class TickerTask {
 public:
  virtual ~TickerTask() = default;
  virtual void Tick() = 0;
};

class SharedTicker {
 public:
  // `clock` (default the real clock) must outlive the ticker.
  explicit SharedTicker(convoy::Duration interval, convoy::Clock* clock = nullptr);
  SharedTicker(const SharedTicker&) = delete;
  SharedTicker& operator=(const SharedTicker&) = delete;
  // Stops every ticking worker and waits for it.
  ~SharedTicker();

  // Registers a task (once per identity); the first one starts the ticking worker.
  void Add(const std::shared_ptr<TickerTask>& task);
  // Unregisters a task; removing the last one stops the ticking worker.
  void Delete(const std::shared_ptr<TickerTask>& task);
  // True when no ticking worker is running (or one is told to stop).
  bool Closed();

  const convoy::Duration Interval;

 private:
  void tick(const convoy::Ticker& ticker);

  convoy::Clock& clock_;
  std::mutex mu_;
  bool started_ = false;
  std::set<std::shared_ptr<TickerTask>> tasks_;
  convoy::Chan<int> stopChan_{1};
  convoy::ContextWithCancel life_;      // ends every worker on destruction
  struct Worker {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::vector<Worker> workers_;  // joined on destruction; finished ones pruned on start
};

}  // namespace brisk::utils
