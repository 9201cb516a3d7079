// Time texts written by example: a layout is the reference instant
// Mon Jan 2 15:04:05 MST 2006 (offset -0700) written the way a time should
// look, e.g. "2006-01-02T15:04:05Z07:00".
//
//   convoy::FormatTime(t, convoy::kRFC3339);                          // "2024-01-31T23:59:59Z"
//   convoy::FormatTime(t, convoy::kRFC3339, convoy::TimeZone::Local());
//   convoy::Result<convoy::TimePoint> p = convoy::ParseTime(convoy::kRFC1123, text);
//
// Tokens: 2006 06 | 01 1 Jan January | 02 2 _2 | 002 __2 (day of year) |
// Mon Monday | 15 03 3 | 04 4 | 05 5 | PM pm | MST | Z07:00 Z0700 Z07
// Z07:00:00 Z070000 -07:00 -0700 -07 -07:00:00 -070000 | .000 .999 ,000 ,999
// (fractional seconds; 9s drop trailing zeros). Anything else is literal.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "lib/platform/clock.h"
#include "lib/platform/error.h"

namespace convoy {

inline constexpr std::string_view kRFC3339 = "2006-01-02T15:04:05Z07:00";
inline constexpr std::string_view kRFC3339Nano = "2006-01-02T15:04:05.999999999Z07:00";
inline constexpr std::string_view kRFC1123 = "Mon, 02 Jan 2006 15:04:05 MST";
inline constexpr std::string_view kRFC1123Z = "Mon, 02 Jan 2006 15:04:05 -0700";
// The HTTP date form: RFC 1123 always in UTC, zone written "GMT".
inline constexpr std::string_view kHTTPTime = "Mon, 02 Jan 2006 15:04:05 GMT";
// ISO 8601 basic form with a literal Z; format it in UTC.
inline constexpr std::string_view kISO8601Basic = "20060102T150405Z";
inline constexpr std::string_view kDateTime = "2006-01-02 15:04:05";
inline constexpr std::string_view kDateOnly = "2006-01-02";
inline constexpr std::string_view kTimeOnly = "15:04:05";
// The default text of a time value.
inline constexpr std::string_view kTimeStringLayout = "2006-01-02 15:04:05.999999999 -0700 MST";

// Where a time is shown: UTC, a fixed offset, or the process's local zone.
class TimeZone {
 public:
  static TimeZone UTC() { return TimeZone(Kind::kFixed, 0, "UTC"); }
  // The zone of the process (TZ, /etc/localtime), through localtime_r.
  static TimeZone Local() { return TimeZone(Kind::kLocal, 0, ""); }
  // A fixed offset east of UTC in seconds; `name` is what MST prints ("" prints the offset).
  static TimeZone Fixed(std::string name, int offsetSeconds) {
    return TimeZone(Kind::kFixed, offsetSeconds, std::move(name));
  }

  // The offset east of UTC in seconds at `t`, and the zone's abbreviation there.
  int OffsetAt(TimePoint t, std::string* name = nullptr) const;

 private:
  enum class Kind { kFixed, kLocal };
  TimeZone(Kind kind, int offset, std::string name)
      : kind_(kind), offset_(offset), name_(std::move(name)) {}
  Kind kind_;
  int offset_;
  std::string name_;
};

// The text of `t` by `layout`, in `zone`.
std::string FormatTime(TimePoint t, std::string_view layout, const TimeZone& zone = TimeZone::UTC());
void AppendTime(std::string& out, TimePoint t, std::string_view layout,
                const TimeZone& zone = TimeZone::UTC());

// Reads `text` by `layout`. Without a zone in the text the time is UTC; a zone
// abbreviation other than UTC/GMT counts as the local zone's when it names it,
// otherwise as offset 0. Errors read like
// `parsing time "x" as "2006-01-02": cannot parse "x" as "2006"`.
// A layout without a year reads the text as a day of `kYearlessYear`, so
// `ParseTime(kTimeOnly, "12:00:00")` is 1970-01-01T12:00:00Z.
inline constexpr int64_t kYearlessYear = 1970;
Result<TimePoint> ParseTime(std::string_view layout, std::string_view text);

}  // namespace convoy
