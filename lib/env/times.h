// Time utilities: formatting by a layout in the time's own zone, and the
// valid ranges of date-time fields with a few calendar and zone tables.
//
//   env::times::Format(t, "2006-01-02 15:04", convoy::TimeZone::UTC());
//   env::times::Range(env::times::ChronoField::kDayOfMonth).IsValid(31);   // true
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "lib/platform/clock.h"
#include "lib/platform/error.h"
#include "lib/platform/timefmt.h"

namespace env::times {

std::string Format(convoy::TimePoint t, std::string_view layout, const convoy::TimeZone& zone);

enum class ChronoField : int {
  kNanoOfSecond = 1,
  kSecondOfMinute = 2,
  kMinuteOfHour = 3,
  kHourOfDay = 4,
  kDayOfMonth = 5,
  kMonthOfYear = 6,
  kYear = 7,
  kEpochDay = 8,
};

// An inclusive range check.
struct ValueRange {
  int64_t min = 0;
  int64_t max = 0;
  bool IsValid(int64_t v) const { return v >= min && v <= max; }
};

convoy::Result<ValueRange> genSimpleValidIntValueRange(int min, int max);
convoy::Result<ValueRange> genSimpleValidInt64ValueRange(int64_t min, int64_t max);
convoy::Result<ValueRange> genValidIntValueRange(int smallestMin, int largestMin, int smallestMax, int largestMax);

// The range of a field (codes 1 to 8).
const ValueRange& Range(ChronoField f);

const std::set<int>& MonthsOf30Days();
// Day of the year each month begins on in a common year (1 -> 1, 2 -> 32, ...).
const std::map<int, int>& MonthFirstDay();
// "America/Los_Angeles", "Asia/Shanghai", "Asia/Tokyo" at fixed offsets.
const convoy::TimeZone* FixedZone(std::string_view name);

}  // namespace env::times
