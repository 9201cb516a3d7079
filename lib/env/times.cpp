#include "lib/env/times.h"

namespace env::times {

std::string Format(convoy::TimePoint t, std::string_view layout, const convoy::TimeZone& zone) {
  return convoy::FormatTime(t, layout, zone);
}

convoy::Result<ValueRange> genSimpleValidInt64ValueRange(int64_t min, int64_t max) {
  if (max < min) return convoy::Unexpected(convoy::Error::New("Minimum value must be less than maximum value"));
  return ValueRange{min, max};
}

convoy::Result<ValueRange> genSimpleValidIntValueRange(int min, int max) {
  return genSimpleValidInt64ValueRange(min, max);
}

convoy::Result<ValueRange> genValidIntValueRange(int smallestMin, int largestMin, int smallestMax, int largestMax) {
  if (largestMin < smallestMin) {
    return convoy::Unexpected(convoy::Error::New("Smallest minimum value must be less than largest minimum value"));
  }
  if (largestMax < smallestMax) {
    return convoy::Unexpected(convoy::Error::New("Smallest maximum value must be less than largest maximum value"));
  }
  if (largestMax < largestMin) {
    return convoy::Unexpected(convoy::Error::New("Minimum value must be less than maximum value"));
  }
  return ValueRange{smallestMin, largestMax};
}

const ValueRange& Range(ChronoField f) {
  static const std::map<ChronoField, ValueRange> kRanges = {
      {ChronoField::kNanoOfSecond, *genSimpleValidIntValueRange(0, 999999999)},
      {ChronoField::kSecondOfMinute, *genSimpleValidIntValueRange(0, 59)},
      {ChronoField::kMinuteOfHour, *genSimpleValidIntValueRange(0, 59)},
      {ChronoField::kHourOfDay, *genSimpleValidIntValueRange(0, 23)},
      {ChronoField::kDayOfMonth, *genValidIntValueRange(1, 1, 28, 31)},
      {ChronoField::kMonthOfYear, *genSimpleValidIntValueRange(1, 12)},
      {ChronoField::kYear, *genSimpleValidIntValueRange(1, 999999999)},
      {ChronoField::kEpochDay, *genSimpleValidInt64ValueRange(-719162, 365241780471)},
  };
  static const ValueRange kNone{1, 0};  // an unknown code accepts nothing
  auto it = kRanges.find(f);
  return it == kRanges.end() ? kNone : it->second;
}

const std::set<int>& MonthsOf30Days() {
  static const std::set<int> k = {4, 6, 9, 11};
  return k;
}

const std::map<int, int>& MonthFirstDay() {
  static const std::map<int, int> k = {{1, 1},    {2, 32},   {3, 60},   {4, 91},   {5, 121},  {6, 152},
                                       {7, 182},  {8, 213},  {9, 244},  {10, 274}, {11, 305}, {12, 335}};
  return k;
}

const convoy::TimeZone* FixedZone(std::string_view name) {
  static const std::map<std::string, convoy::TimeZone, std::less<>> k = {
      {"America/Los_Angeles", convoy::TimeZone::Fixed("America/Los_Angeles", -28800)},
      {"Asia/Shanghai", convoy::TimeZone::Fixed("Asia/Shanghai", 28800)},
      {"Asia/Tokyo", convoy::TimeZone::Fixed("Asia/Tokyo", 32400)},
  };
  auto it = k.find(name);
  return it == k.end() ? nullptr : &it->second;
}

}  // namespace env::times
