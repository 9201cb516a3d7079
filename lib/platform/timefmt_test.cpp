#include "lib/platform/timefmt.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

namespace convoy {
namespace {

using namespace std::chrono_literals;

TimePoint at(int y, unsigned m, unsigned d, Duration sinceMidnight = 0ns) {
  return TimePoint(std::chrono::sys_days(std::chrono::year(y) / m / d)) + sinceMidnight;
}

// 2024-01-31 23:59:59.5 UTC, a Wednesday.
const TimePoint kT = at(2024, 1, 31, 23h + 59min + 59s + 500ms);

TEST(TimeFormatTest, Layouts) {
  const TimeZone plus8 = TimeZone::Fixed("CST", 8 * 3600);
  const TimeZone minus530 = TimeZone::Fixed("", -(5 * 3600 + 30 * 60));
  const TimeZone plus530 = TimeZone::Fixed("", 5 * 3600 + 30 * 60);
  struct {
    std::string_view layout;
    TimeZone zone;
    std::string_view want;
  } cases[] = {
      {kRFC3339, TimeZone::UTC(), "2024-01-31T23:59:59Z"},
      {kRFC3339Nano, TimeZone::UTC(), "2024-01-31T23:59:59.5Z"},
      {kRFC3339, plus8, "2024-02-01T07:59:59+08:00"},
      {kRFC3339, minus530, "2024-01-31T18:29:59-05:30"},
      {kRFC1123, TimeZone::UTC(), "Wed, 31 Jan 2024 23:59:59 UTC"},
      {kRFC1123, plus8, "Thu, 01 Feb 2024 07:59:59 CST"},
      {kRFC1123Z, plus8, "Thu, 01 Feb 2024 07:59:59 +0800"},
      {kHTTPTime, TimeZone::UTC(), "Wed, 31 Jan 2024 23:59:59 GMT"},
      {kISO8601Basic, TimeZone::UTC(), "20240131T235959Z"},
      {kDateTime, TimeZone::UTC(), "2024-01-31 23:59:59"},
      {kTimeStringLayout, TimeZone::UTC(), "2024-01-31 23:59:59.5 +0000 UTC"},
      {"Jan _2 3:04PM .000", TimeZone::UTC(), "Jan 31 11:59PM .500"},
      {"Monday January 2 2006 15h 03 pm", TimeZone::UTC(), "Wednesday January 31 2024 23h 11 pm"},
      {"06 002 __2 1/2", TimeZone::UTC(), "24 031  31 1/31"},
      {"2006-01-02T15:04:05.000000Z0700", plus530, "2024-02-01T05:29:59.500000+0530"},
      {"MST|-07|Z07:00:00|-07:00:00|,999", TimeZone::Fixed("", 3600), "+0100|+01|+01:00:00|+01:00:00|,5"},
      {"Z07|Z070000|-070000", TimeZone::UTC(), "Z|Z|+000000"},
      {"_2006 Jane Monk Mondays", TimeZone::UTC(), "_2024 Jane Monk Wednesdays"},
      {"3:4:5 .9 .99", TimeZone::UTC(), "11:59:59 .5 .5"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatTime(kT, c.layout, c.zone), c.want) << c.layout;

  EXPECT_EQ(FormatTime(TimePoint(-100ms), kRFC3339Nano), "1969-12-31T23:59:59.9Z");
  EXPECT_EQ(FormatTime(at(2024, 2, 29, 1h + 2s), "Jan _2 __2 2 03:04:05AM"), "Feb 29  60 29 01:00:02AM");
}

TEST(TimeFormatTest, LocalZone) {
  const char* old = getenv("TZ");
  std::string saved = old != nullptr ? old : "";
  setenv("TZ", "CST-8", 1);
  tzset();
  EXPECT_EQ(FormatTime(kT, kRFC1123, TimeZone::Local()), "Thu, 01 Feb 2024 07:59:59 CST");
  EXPECT_EQ(FormatTime(kT, kRFC3339, TimeZone::Local()), "2024-02-01T07:59:59+08:00");
  // A zone name the local zone uses takes its offset when reading.
  auto parsed = ParseTime(kRFC1123, "Thu, 01 Feb 2024 07:59:59 CST");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
  EXPECT_EQ(*parsed, kT - 500ms);
  if (old != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(TimeParseTest, Layouts) {
  const TimePoint whole = kT - 500ms;
  struct {
    std::string_view layout;
    std::string_view text;
    TimePoint want;
  } cases[] = {
      {kRFC3339, "2024-01-31T23:59:59Z", whole},
      {kRFC3339, "2024-02-01T07:59:59+08:00", whole},
      {kRFC3339, "2024-01-31T18:29:59-05:30", whole},
      {kRFC3339, "2024-01-31T23:59:59.5Z", kT},  // a fraction is read even when not in the layout
      {kRFC3339Nano, "2024-01-31T23:59:59.123456789-01:00", at(2024, 2, 1, 59min + 59s + 123456789ns)},
      {kRFC3339Nano, "2024-01-31T23:59:59.1234567891Z", whole + 123456789ns},
      {kRFC3339Nano, "2024-01-31T23:59:59Z", whole},
      {kRFC1123, "Wed, 31 Jan 2024 23:59:59 GMT", whole},
      {kRFC1123, "Wed, 31 Jan 2024 23:59:59 UTC", whole},
      {kRFC1123, "wed, 31 JAN 2024 23:59:59 UTC", whole},
      {kRFC1123Z, "Thu, 01 Feb 2024 07:59:59 +0800", whole},
      {kISO8601Basic, "20240131T235959Z", whole},
      {kDateTime, "2024-01-31 23:59:59", whole},
      {"2006-01-02T15:04:05.000Z", "2024-01-31T23:59:59.500Z", kT},
      {"Jan _2 2006", "Feb  3 2024", at(2024, 2, 3)},
      {"Jan _2 2006", "Feb 13 2024", at(2024, 2, 13)},
      {"January 2, 2006 3:04 PM", "March 5, 2024 12:30 AM", at(2024, 3, 5, 30min)},
      {"2006-01-02 3pm", "2024-03-05 1pm", at(2024, 3, 5, 13h)},
      {"06-002", "24-060", at(2024, 2, 29)},
      {"2006  01", "2024 01", at(2024, 1, 1)},  // spaces match any run of spaces
      {"02/01/06 15:04:05 -07", "31/01/24 23:59:59 +03", whole - 3h},
      {"2006-01-02 15:04:05 Z07:00:00", "2024-01-31 23:59:59 +01:02:03", whole - 1h - 2min - 3s},
  };
  for (const auto& c : cases) {
    auto got = ParseTime(c.layout, c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.text << " got " << FormatTime(*got, kRFC3339Nano);
  }
}

TEST(TimeParseTest, FormatThenParseRoundTrips) {
  const TimeZone offset = TimeZone::Fixed("", -(3 * 3600 + 15 * 60));
  // The default time text names its zone, so only UTC reads back as the same instant.
  for (std::string_view layout : {kRFC3339Nano, kRFC1123Z, kTimeStringLayout}) {
    const TimeZone zone = layout == kTimeStringLayout ? TimeZone::UTC() : offset;
    for (TimePoint t : {kT + 123ns, at(1970, 1, 1), at(2000, 2, 29, 12h), TimePoint(-1ns)}) {
      auto got = ParseTime(layout, FormatTime(t, layout, zone));
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      if (layout == kRFC1123Z) t = std::chrono::floor<std::chrono::seconds>(t);
      EXPECT_EQ(*got, t) << layout;
    }
  }
}

// Both ends of what a time point holds survive a format and a parse; near the
// bottom the nanosecond part used to overflow while formatting.
TEST(TimeParseTest, RoundTripsAtTheEndsOfTheRange) {
  const TimePoint points[] = {
      TimePoint::min(),
      TimePoint::min() + Duration(1),
      TimePoint::min() + std::chrono::milliseconds(850),
      TimePoint::max(),
      TimePoint::max() - Duration(1),
      TimePoint(Duration(-1)),
  };
  for (TimePoint t : points) {
    std::string text = FormatTime(t, kRFC3339Nano);
    auto back = ParseTime(kRFC3339Nano, text);
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error().Text();
    EXPECT_EQ(*back, t) << text;
  }
  EXPECT_EQ(FormatTime(TimePoint::max(), kRFC3339Nano), "2262-04-11T23:47:16.854775807Z");
  EXPECT_EQ(FormatTime(TimePoint::min(), kRFC3339Nano), "1677-09-21T00:12:43.145224192Z");
}

// Layouts without a year read as a day of 1970, keeping the fields given.
TEST(TimeParseTest, LayoutsWithoutAYear) {
  struct {
    std::string_view layout, text, want;
  } cases[] = {
      {kTimeOnly, "12:00:00", "1970-01-01T12:00:00Z"},
      {"3:04", "10:30", "1970-01-01T10:30:00Z"},
      {"Jan _2", "Feb  3", "1970-02-03T00:00:00Z"},
      {"Jan _2 15:04", "Dec 31 23:59", "1970-12-31T23:59:00Z"},
  };
  for (const auto& c : cases) {
    auto got = ParseTime(c.layout, c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().Text();
    EXPECT_EQ(FormatTime(*got, kRFC3339), c.want);
  }
  // An explicit year 0 is still out of range.
  EXPECT_FALSE(ParseTime(kDateOnly, "0000-01-01").has_value());
}

TEST(TimeParseTest, Errors) {
  struct {
    std::string_view layout;
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {kRFC3339, "abc", R"(parsing time "abc" as "2006-01-02T15:04:05Z07:00": cannot parse "abc" as "2006")"},
      {kRFC3339, "2024-01-31T23:59:59",
       R"(parsing time "2024-01-31T23:59:59" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {kRFC3339, "2024-13-01T00:00:00Z", R"(parsing time "2024-13-01T00:00:00Z": month out of range)"},
      {kRFC3339, "2024-02-30T00:00:00Z", R"(parsing time "2024-02-30T00:00:00Z": day out of range)"},
      {kRFC3339, "2023-02-29T00:00:00Z", R"(parsing time "2023-02-29T00:00:00Z": day out of range)"},
      {kDateTime, "2024-01-31 25:00:00", R"(parsing time "2024-01-31 25:00:00": hour out of range)"},
      {kDateTime, "2024-01-31 23:60:00", R"(parsing time "2024-01-31 23:60:00": minute out of range)"},
      {kDateOnly, "2024-01-31x", R"(parsing time "2024-01-31x": extra text: "x")"},
      {kDateOnly, "2024/01/31", R"(parsing time "2024/01/31" as "2006-01-02": cannot parse "/01/31" as "-")"},
      {kRFC1123, "Wed, 31 Foo 2024 23:59:59 GMT",
       R"(parsing time "Wed, 31 Foo 2024 23:59:59 GMT" as "Mon, 02 Jan 2006 15:04:05 MST": cannot parse "Foo 2024 23:59:59 GMT" as "Jan")"},
      {kRFC3339, "2024-01-31T23:59:59+0800",
       R"(parsing time "2024-01-31T23:59:59+0800" as "2006-01-02T15:04:05Z07:00": cannot parse "+0800" as "Z07:00")"},
      {"2006-01-02T15:04:05.000Z", "2024-01-31T23:59:59.5Z",
       R"(parsing time "2024-01-31T23:59:59.5Z" as "2006-01-02T15:04:05.000Z": cannot parse ".5Z" as ".000")"},
      {"06-002", "23-366", R"(parsing time "23-366": day-of-year out of range)"},
      {kRFC3339Nano, "2262-04-11T23:47:16.854775808Z",
       R"(parsing time "2262-04-11T23:47:16.854775808Z": time out of range)"},
      {kRFC3339Nano, "1677-09-21T00:12:43.145224191Z",
       R"(parsing time "1677-09-21T00:12:43.145224191Z": time out of range)"},
  };
  for (const auto& c : cases) {
    auto got = ParseTime(c.layout, c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

}  // namespace
}  // namespace convoy
