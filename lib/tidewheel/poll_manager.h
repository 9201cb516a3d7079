// The process-wide set of pollers and the picker that spreads descriptors
// over them (round robin by default). Made on first use with one poller per
// twenty processors the process may run on, plus one.
//
//   tidewheel::Poll* p = tidewheel::PollManager().Pick();
//   FDOperator* op = p->Alloc();
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/tidewheel/poll.h"

namespace tidewheel {

enum LoadBalance : int { Random = 0, RoundRobin = 1 };

class Manager {
 public:
  Manager() = default;
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  convoy::Error SetNumLoops(int n);
  convoy::Error SetLoadBalance(LoadBalance kind);
  convoy::Error Run();
  convoy::Error Close();
  // A poller; nullptr only when no poller could be opened.
  Poll* Pick();

  int NumLoops() const { return numLoops_; }
  size_t Size() const { return polls_.size(); }
  Poll* At(size_t i) const { return polls_[i]; }

 private:
  int numLoops_ = 0;
  LoadBalance balance_ = RoundRobin;
  bool hasBalance_ = false;
  std::atomic<uint64_t> accepted_{0};
  std::vector<Poll*> polls_;
  // Pollers are never deleted: operators and connections may still point at
  // a closed one. Their threads are joined on Close.
  std::vector<std::unique_ptr<DefaultPoll>> owned_;
  std::vector<std::jthread> threads_;
};

// The process-wide manager.
Manager& PollManager();

// Processors this process may run on.
int availableProcessors();

}  // namespace tidewheel
