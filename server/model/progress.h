// Progress figures of a task: the speed kept in the task row (JSON with the
// field names as keys) and the detailed progress a task reports on request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/error.h"

namespace convoy::server::model {

struct ProgressSpeed {
  int64_t ObjCountIncSpeed = 0;  // objects per second
  int64_t BytesIncSpeed = 0;     // bytes per second
  bool operator==(const ProgressSpeed&) const = default;
};

std::string MarshalProgressSpeed(const ProgressSpeed& s);
// "" reads as zero speeds.
Result<ProgressSpeed> UnmarshalProgressSpeed(std::string_view text);

struct SubTaskProgress {
  int64_t Idx = 0;              // sub-task identifier
  int64_t ProgressPercent = 0;  // 0..100
  bool operator==(const SubTaskProgress&) const = default;
};

struct PackProgress {
  int64_t PackIndex = 0;
  int64_t ObjsCount = 0;
  int64_t ObjsSize = 0;
  int64_t CompletedOffset = 0;
  int64_t TransferOKBytes = 0;
  std::vector<SubTaskProgress> TransferringSubTasks;
  bool operator==(const PackProgress&) const = default;
};

struct DetailProgress {
  int64_t ListBytes = 0;
  int64_t ListObjs = 0;
  int64_t ProgressBytes = 0;
  int64_t ProgressObjs = 0;
  std::vector<PackProgress> TransferringProgress;
  bool operator==(const DetailProgress&) const = default;
};

}  // namespace convoy::server::model
