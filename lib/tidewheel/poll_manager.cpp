#include "lib/tidewheel/poll_manager.h"

#include <sched.h>

#include "lib/basekit/fastrand.h"
#include "lib/basekit/hostpool.h"
#include "lib/platform/format.h"
#include "lib/tidewheel/logger.h"

namespace tidewheel {

Manager::~Manager() { Close(); }

convoy::Error Manager::SetNumLoops(int n) {
  if (n < 1) return convoy::Errorf("set invalid numLoops[%d]", n);
  if (n < numLoops_) {
    for (size_t i = static_cast<size_t>(n); i < polls_.size(); ++i) {
      if (convoy::Error err = polls_[i]->Close()) Logf("TIDEWHEEL: poller close failed: %v\n", err);
    }
    numLoops_ = n;
    polls_.resize(static_cast<size_t>(n));
    return {};
  }
  numLoops_ = n;
  return Run();
}

convoy::Error Manager::Run() {
  convoy::Error err;
  for (int i = static_cast<int>(polls_.size()); i < numLoops_; ++i) {
    auto p = DefaultPoll::Open();
    if (!p) {
      err = p.error();
      break;
    }
    DefaultPoll* raw = p->get();
    owned_.push_back(std::move(*p));
    polls_.push_back(raw);
    threads_.emplace_back([raw] { (void)raw->Wait(); });
  }
  if (err) Close();
  return err;
}

convoy::Error Manager::SetLoadBalance(LoadBalance kind) {
  if (hasBalance_ && balance_ == kind) return {};
  balance_ = kind == Random ? Random : RoundRobin;
  hasBalance_ = true;
  return {};
}

convoy::Error Manager::Close() {
  for (Poll* p : polls_) (void)p->Close();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
  numLoops_ = 0;
  hasBalance_ = false;
  polls_.clear();
  return {};
}

Poll* Manager::Pick() {
  size_t n = polls_.size();
  if (n == 0) return nullptr;
  if (balance_ == Random) return polls_[static_cast<size_t>(basekit::fastrand::Intn(static_cast<int64_t>(n)))];
  uint64_t v = accepted_.fetch_add(1, std::memory_order_relaxed) + 1;
  return polls_[v % n];
}

int availableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return 1;
}

Manager& PollManager() {
  // The task pool the pollers hand hang-ups to is made first.
  static bool poolFirst = (basekit::hostpool::DefaultPool(), true);
  (void)poolFirst;
  // Lives for the process, like the task pools: a pool worker that drops the
  // last reference to a connection while the process exits still finds the
  // connection's poller.
  static Manager& m = *new Manager;
  static bool started = [] {
    m.SetLoadBalance(RoundRobin);
    (void)m.SetNumLoops(availableProcessors() / 20 + 1);
    return true;
  }();
  (void)started;
  return m;
}

}  // namespace tidewheel
