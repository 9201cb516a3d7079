// A poller: one epoll instance served by one thread that dispatches every
// event to the FDOperator registered for the descriptor, plus its operator
// cache and its eventfd wake-up and shutdown channel.
#pragma once

#include <sys/epoll.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/tidewheel/fd_operator.h"

namespace tidewheel {

class Poll {
 public:
  virtual ~Poll() = default;
  virtual FDOperator* Alloc() = 0;
  // Asks the loop to close its descriptors and end.
  virtual convoy::Error Close() = 0;
  virtual convoy::Error Control(FDOperator* op, PollEvent event) = 0;
  // Gives an operator back; it is handed out again only after this poller's next batch.
  virtual void Free(FDOperator* op) = 0;
  // Wakes the loop (at most one pending wake-up is written).
  virtual convoy::Error Trigger() = 0;
  // The loop; returns when the poller is closed.
  virtual convoy::Error Wait() = 0;
};

// Operator records, made 42 at a time and never returned to the system.
class OperatorCache {
 public:
  FDOperator* alloc();
  // Resets the operator and queues it for reuse.
  void freeable(FDOperator* op);
  // Makes the queued operators allocatable (the poller calls it after a batch).
  void free();

 private:
  std::mutex locked_;
  FDOperator* first_ = nullptr;
  std::vector<std::unique_ptr<FDOperator>> cache_;
  std::mutex freelocked_;
  std::vector<int32_t> freelist_;
};

class DefaultPoll final : public Poll {
 public:
  static convoy::Result<std::unique_ptr<DefaultPoll>> Open();
  ~DefaultPoll() override = default;

  FDOperator* Alloc() override;
  convoy::Error Close() override;
  convoy::Error Control(FDOperator* op, PollEvent event) override;
  void Free(FDOperator* op) override { opcache_.freeable(op); }
  convoy::Error Trigger() override;
  convoy::Error Wait() override;

  // Event slots of the current batch array (tests).
  size_t slots() const { return size_.load(std::memory_order_relaxed); }
  // The epoll descriptor (tests).
  int epollFd() const { return fd_; }

 private:
  DefaultPoll() = default;
  void reset(size_t size, size_t caps);
  // Dispatches one batch; true when the poller was closed.
  bool handler(int n);
  void appendHup(FDOperator* op);
  void onhups();
  convoy::Error readall(FDOperator* op, Barrier& b);

  int fd_ = -1;
  FDOperator wop_;
  uint64_t buf_ = 0;
  std::atomic<uint32_t> trigger_{0};
  OperatorCache opcache_;
  std::atomic<size_t> size_{0};
  size_t caps_ = 0;
  std::vector<epoll_event> events_;
  std::vector<Barrier> barriers_;
  std::vector<std::function<convoy::Error(Poll*)>> hups_;
};

}  // namespace tidewheel
