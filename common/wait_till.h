// Polls a condition on a fixed interval until it holds or the context ends.
//
//   bool up = WaitTill(ctx, std::chrono::seconds(1), [&] { return server.Ready(); });
#pragma once

#include <functional>

#include "lib/platform/clock.h"
#include "lib/platform/context.h"

namespace convoy::common {

// Checks `condition` one interval after the start and on every interval after
// that (on the context's clock; missed ticks are dropped). True as soon as it
// holds, false as soon as the context ends.
bool WaitTill(const Context& ctx, Duration interval, const std::function<bool()>& condition);

}  // namespace convoy::common
