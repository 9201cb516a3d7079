// The process's signal hub for SIGHUP, SIGINT and SIGTERM: the signals are
// blocked in every thread and one owned thread receives them and tells each
// subscriber (a callback or a channel).
//
//   int main() {
//     if (convoy::Error err = convoy::StartSignalHub()) ...   // before any thread starts
//     convoy::Chan<int> sigs(1);
//     auto sub = convoy::NotifySignals({SIGINT, SIGTERM}, sigs);
//     auto hup = convoy::OnSignal({SIGHUP}, [&](int) { reload(); });
//     ...
//   }
//
// Start it before any other thread exists: threads inherit the blocked set
// from their creator, and a thread without it would take the signal's default
// action instead. A signal that arrives while nobody subscribes to it gets its
// default action (so an early Ctrl-C still stops the process).
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <initializer_list>

#include "lib/platform/chan.h"
#include "lib/platform/error.h"

namespace convoy {

// Ends a subscription when destroyed or on Release; once Release returns the
// callback is not running and will not run again.
class SignalSubscription {
 public:
  SignalSubscription() = default;
  explicit SignalSubscription(uint64_t id) : id_(id) {}
  SignalSubscription(SignalSubscription&& o) noexcept : id_(o.id_) { o.id_ = 0; }
  SignalSubscription& operator=(SignalSubscription&& o) noexcept;
  ~SignalSubscription() { Release(); }
  void Release();

 private:
  uint64_t id_ = 0;
};

// Blocks SIGHUP, SIGINT and SIGTERM in the calling thread and starts the
// hub's thread. Call first thing in main; later calls do nothing.
Error StartSignalHub();

// Calls `fn(signal)` on the hub's thread for each of `signals` that arrives.
// Only SIGHUP, SIGINT and SIGTERM can be subscribed; the callback must be short.
Result<SignalSubscription> OnSignal(std::initializer_list<int> signals, std::function<void(int)> fn);

// Sends each arriving signal to `ch` without waiting: when the channel is
// full the signal is dropped for this subscriber (give it room, e.g. capacity 1).
Result<SignalSubscription> NotifySignals(std::initializer_list<int> signals, Chan<int> ch);

// Sends `signal` to this process (as `kill` from outside would).
Error RaiseSignal(int signal);

}  // namespace convoy
