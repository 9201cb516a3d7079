// A bandwidth window of a task: between two hours of the day, at most
// `Bandwidth` bytes per second. Kept as a JSON list in time_bandwidths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/error.h"

namespace convoy::server::model {

struct RangeBandwidth {
  int32_t Start = 0;      // start (hour)
  int32_t End = 0;        // end (hour)
  int64_t Bandwidth = 0;  // bandwidth (bytes per second)
  bool operator==(const RangeBandwidth&) const = default;
};

std::string MarshalRangeBandwidths(const std::vector<RangeBandwidth>& v);
Result<std::vector<RangeBandwidth>> UnmarshalRangeBandwidths(std::string_view text);

}  // namespace convoy::server::model
