// The kinds of events a call records into its statistics: an index (its
// slot) and the detail level at which it is recorded. The twelve predefined
// events exist from start-up on; the registry closes when the first
// statistics record is made.
#pragma once

#include <cstdint>

namespace brisk::stats {

// The detail at which events are recorded: 0 nothing, 1 base, 2 detailed.
enum class Level : int { Disabled = 0, Base = 1, Detailed = 2 };

// What qualifies a recorded event.
enum class Status : int8_t { Info = 1, Error = 3 };

using EventIndex = int;

class Event {
 public:
  constexpr Event(EventIndex idx, Level level) : idx_(idx), level_(level) {}
  EventIndex Index() const { return idx_; }
  stats::Level Level() const { return level_; }

 private:
  EventIndex idx_;
  stats::Level level_;
};

extern const Event ServerHandleStart;
extern const Event ServerHandleFinish;
extern const Event ClientConnStart;
extern const Event ClientConnFinish;
extern const Event RPCStart;
extern const Event RPCFinish;
extern const Event ReadStart;
extern const Event ReadFinish;
extern const Event WaitReadStart;
extern const Event WaitReadFinish;
extern const Event WriteStart;
extern const Event WriteFinish;

// The number of event slots (13: index 0 belongs to no event).
int MaxEventNum();
// Closes the registry; the set of events is final afterwards.
void FinishInitialization();
bool RegistryClosed();

}  // namespace brisk::stats
