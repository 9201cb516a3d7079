// Whether looking for work (yielding in a loop instead of sleeping) pays
// right now. On a machine whose processors are all taken, a yield hands the
// processor to another thread for a whole time slice, and work that arrives
// meanwhile waits for the looker to come back instead of waking a sleeper
// at once. A looker that sees one yield last as long as a time slice closes
// the gate for a while, and until then readers and workers sleep at once.
//
//   if (LookingPays()) { ... auto t0 = now; yield(); YieldTook(now - t0); ... }
#pragma once

#include <chrono>

namespace tidewheel {

// False while the gate is closed.
bool LookingPays();

// Closes the gate for a while when one yield took a time slice or longer.
void YieldTook(std::chrono::nanoseconds took);

}  // namespace tidewheel
