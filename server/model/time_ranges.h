// The periods in which a task actually migrated (one per run between a start
// and a stop), with what each achieved; kept as JSON in migrate_times.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/platform/clock.h"
#include "lib/platform/error.h"

namespace convoy::server::model {

struct IncreasesProgress {
  int64_t ObjOK = 0;       // obj_ok
  int64_t ObjFailed = 0;   // obj_failed
  int64_t ObjTotal = 0;    // obj_total
  int64_t ByteOK = 0;      // byte_ok
  int64_t ByteFailed = 0;  // byte_failed
  int64_t ByteTotal = 0;   // byte_total
  bool operator==(const IncreasesProgress&) const = default;
};

struct TimeRange {
  std::optional<TimePoint> StartTime;         // start_time (unset: the zero time)
  std::optional<TimePoint> EndTime;           // end_time (unset while the range is open)
  std::optional<IncreasesProgress> Progress;  // progress
  bool operator==(const TimeRange&) const = default;
};

class TimeRanges {
 public:
  std::vector<TimeRange> Ranges;

  // Replaces the ranges by those of `text`; "" is ignored. A failure is
  // logged ("unmarshal time ranges failed, err = %s") and returned.
  Error Deserialize(std::string_view text);
  std::string Serialize() const;

  // Opens a range at now unless the last one is still open.
  void AddStartTime(Clock& clock = RealClock());
  // Closes the last range at now with `progress`. Without an open range it
  // logs and changes nothing.
  void AddEndTime(const IncreasesProgress& progress, Clock& clock = RealClock());

  bool operator==(const TimeRanges&) const = default;
};

nlohmann::ordered_json IncreasesProgressToJson(const IncreasesProgress& p);

// Times as the stored JSON writes them: RFC 3339 with nanoseconds, UTC; the
// unset time as "0001-01-01T00:00:00Z".
std::string FormatJsonTime(const std::optional<TimePoint>& t);
Result<std::optional<TimePoint>> ParseJsonTime(std::string_view text);

}  // namespace convoy::server::model
