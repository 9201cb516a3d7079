#include "lib/platform/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace convoy {
namespace {

using namespace std::chrono_literals;

TEST(DurationTest, Format) {
  struct {
    Duration d;
    std::string_view want;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {1100ns, "1.1µs"},
      {800us, "800µs"},
      {1ms, "1ms"},
      {1001us, "1.001ms"},
      {999999999ns, "999.999999ms"},
      {250ms, "250ms"},
      {1500ms, "1.5s"},
      {90s, "1m30s"},
      {2h, "2h0m0s"},
      {-90s, "-1m30s"},
      {-1ns, "-1ns"},
      {1s + 1ns, "1.000000001s"},
      {1h + 1min + 1500ms, "1h1m1.5s"},
      {Duration(std::numeric_limits<int64_t>::max()), "2562047h47m16.854775807s"},
      {Duration(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
}

TEST(DurationTest, Parse) {
  struct {
    std::string_view text;
    Duration want;
  } cases[] = {
      {"0", 0ns},
      {"-0", 0ns},
      {"+5s", 5s},
      {"300ms", 300ms},
      {"-1.5h", -90min},
      {"2h45m", 2h + 45min},
      {"1µs", 1us},           // micro sign
      {"1\xCE\xBCs", 1us},    // Greek mu
      {"1us", 1us},
      {".5s", 500ms},
      {"5.s", 5s},
      {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
      {"1.0000000001s", 1s},  // digits past nanoseconds are dropped
      {"0.3333333333333333333h", 1200s},
      {"9223372036854775807ns", Duration(std::numeric_limits<int64_t>::max())},
      {"-9223372036854775808ns", Duration(std::numeric_limits<int64_t>::min())},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(DurationTest, ParseRoundTripsFormat) {
  for (Duration d : {Duration(1ns), Duration(1100ns), Duration(1500ms), Duration(-90s), Duration(2h + 3ns)}) {
    auto got = ParseDuration(FormatDuration(d));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, d);
  }
}

TEST(DurationTest, ParseErrors) {
  struct {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {"", R"(time: invalid duration "")"},
      {"abc", R"(time: invalid duration "abc")"},
      {"-", R"(time: invalid duration "-")"},
      {".", R"(time: invalid duration ".")"},
      {".s", R"(time: invalid duration ".s")"},
      {"1", R"(time: missing unit in duration "1")"},
      {"1.2.3s", R"(time: missing unit in duration "1.2.3s")"},
      {"1x", R"(time: unknown unit "x" in duration "1x")"},
      {"1 s", R"(time: unknown unit " s" in duration "1 s")"},
      {"1\xC3\xA4", R"(time: unknown unit "\xc3\xa4" in duration "1\xc3\xa4")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"99999999999999999999ns", R"(time: invalid duration "99999999999999999999ns")"},
      // Two terms that each fit but whose sum wraps an unsigned 64-bit total.
      {"9223372036854775808ns9223372036854775808ns",
       R"(time: invalid duration "9223372036854775808ns9223372036854775808ns")"},
      {"-9223372036854775808ns1ns", R"(time: invalid duration "-9223372036854775808ns1ns")"},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

}  // namespace
}  // namespace convoy
