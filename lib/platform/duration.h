// Duration texts in the system's form: "0s", "1ns", "800µs", "250ms", "1.5s",
// "1m30s", "2h0m0s", and their parser ("300ms", "-1.5h", "2h45m", "1us").
//
//   convoy::FormatDuration(std::chrono::milliseconds(1500));   // "1.5s"
//   convoy::Result<convoy::Duration> d = convoy::ParseDuration("2h45m");
#pragma once

#include <string>
#include <string_view>

#include "lib/platform/clock.h"
#include "lib/platform/error.h"

namespace convoy {

// The text of `d`: the largest units first, fractions of a second trimmed of
// trailing zeros; below one second the unit is ns, µs (U+00B5) or ms.
std::string FormatDuration(Duration d);
// Appends the text of `d` to `out` (no allocation beyond the append).
void AppendDuration(std::string& out, Duration d);

// Parses a signed sequence of decimal numbers, each with an optional fraction
// and a unit (ns, us, µs, μs, ms, s, m, h). "0" needs no unit.
Result<Duration> ParseDuration(std::string_view text);

}  // namespace convoy
