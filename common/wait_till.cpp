#include "common/wait_till.h"

namespace convoy::common {

bool WaitTill(const Context& ctx, Duration interval, const std::function<bool()>& condition) {
  Clock& clock = ctx.GetClock();
  if (interval <= Duration::zero()) interval = Duration(1);
  TimePoint next = clock.Now() + interval;
  for (;;) {
    Duration wait = next - clock.Now();
    if (wait > Duration::zero() && !clock.SleepFor(ctx, wait)) return false;
    if (ctx.Done()) return false;
    if (condition()) return true;
    // The next tick after now; ticks missed while the condition ran are dropped.
    TimePoint now = clock.Now();
    next += interval;
    if (next <= now) next += ((now - next) / interval + 1) * interval;
  }
}

}  // namespace convoy::common
