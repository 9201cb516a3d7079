// FDOperator: the binding of one descriptor to one poller, carrying the
// callbacks the poller calls for its events. The atomic state is the only
// guard between the poller and everyone else: 0 unused, 1 in use, 2 being
// processed by the poller.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "lib/platform/error.h"

namespace tidewheel {

class Poll;

enum PollEvent : int {
  PollRegisterRead = 1,
  PollRegisterWrite = 2,
  PollUnregister = 3,
  PollSwitchToRead = 4,
  PollWatchWrite = 5,
  PollUnwatchWrite = 6,
};

struct FDOperator {
  int FD = 0;
  // Readable: when set, called instead of a buffer read (a listener accepts here).
  std::function<convoy::Error(Poll*)> OnRead;
  // Writable: when set, called instead of a buffer send (a dial learns of its connect).
  std::function<convoy::Error(Poll*)> OnWrite;
  // Hang-up or failure: queued and run after the batch on a task of its own.
  std::function<convoy::Error(Poll*)> OnHup;
  // Fills the scratch list with the spans to read into; returns how many.
  std::function<size_t(std::span<std::span<uint8_t>>)> Inputs;
  std::function<convoy::Error(ssize_t)> InputAck;
  // Fills the scratch list with the spans to send; returns {count, zero-copy}.
  std::function<std::pair<size_t, bool>(std::span<std::span<uint8_t>>)> Outputs;
  std::function<convoy::Error(ssize_t)> OutputAck;

  Poll* poll = nullptr;
  FDOperator* next = nullptr;
  std::atomic<int32_t> state{0};
  int32_t index = 0;

  // Waits out processing, then marks the operator in use.
  void inuse();
  // Waits out processing, then marks it unused.
  void unused();
  // Claims the operator for one event; false when unused or already claimed.
  bool claim() {
    int32_t one = 1;
    return state.compare_exchange_strong(one, 2, std::memory_order_acq_rel);
  }
  void done() { state.store(1, std::memory_order_release); }
  bool isUnused() const { return state.load(std::memory_order_acquire) == 0; }
  // Clears the descriptor, the callbacks and the poller.
  void reset();

  convoy::Error Control(PollEvent event);
  // Gives the operator back to its poller (waits while it is being processed).
  void Free();
};

// Scratch of one event slot: spans and iovecs reused for every event.
struct Barrier {
  explicit Barrier(size_t caps) : bs(caps), ivs(caps) {}
  std::vector<std::span<uint8_t>> bs;
  std::vector<iovec> ivs;
};

}  // namespace tidewheel
