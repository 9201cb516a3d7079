#include "lib/platform/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace convoy::fmttest {

struct Color {
  int c = 0;
  std::string String() const { return c == 0 ? "red" : "blue"; }
};

struct Throws {
  std::string String() const { throw std::runtime_error("bad state"); }
};

struct Req {
  std::string Bucket;
  int64_t Size = 0;
  void FormatFields(auto& f) const { f("Bucket", Bucket)("Size", Size); }
};

struct Outer {
  Req In;
  std::vector<int> L;
  const Req* Ptr = nullptr;
  void FormatFields(auto& f) const { f("In", In)("L", L)("Ptr", Ptr); }
};

enum class Mode { kA = 3 };

struct Case {
  std::string got;
  std::string_view want;
  int line;
};

#define CASE(want, ...) Case{Sprintf(__VA_ARGS__), want, __LINE__}

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << "case at line " << c.line;
}

TEST(SprintfTest, Integers) {
  check({
      CASE("42", "%d", 42),
      CASE("   42", "%5d", 42),
      CASE("42   |", "%-5d|", 42),
      CASE("-0042", "%05d", -42),
      CASE("42   |", "%-05d|", 42),
      CASE("+5 |  5", "%+d | % d", 5, 5),
      CASE("ff FF 0xff 0XFF", "%x %X %#x %#X", 255, 255, 255, 255),
      CASE("-ff", "%x", -255),
      CASE("10 010 0o10", "%o %#o %O", 8, 8, 8),
      CASE("101 0b101", "%b %#b", 5, 5),
      CASE("007|   007|     007", "%.3d|%6.3d|%08.3d", 7, 7, 7),
      CASE("||     |", "|%.0d|%5.0d|", 0, 0),
      CASE("+0042", "%+05d", 42),
      CASE("18446744073709551615", "%v", std::numeric_limits<uint64_t>::max()),
      CASE("-9223372036854775808", "%d", std::numeric_limits<int64_t>::min()),
      CASE("-80", "%x", int8_t{-128}),
      CASE("A 世", "%c %c", 65, 0x4E16),
      CASE("'x' '☺' '\\u263a' '\\n' '\\''", "%q %q %+q %q %q", 'x', 0x263A, 0x263A, '\n', '\''),
      CASE("U+1F600 U+0041 U+0078 'x'", "%U %U %#U", 0x1F600, 0x41, 'x'),
      CASE("00000000deadbeef 0f 0a0b", "%016x %02x %02x%02x", uint64_t{0xdeadbeef}, uint8_t{15}, 10, 11),
      CASE("97", "%v", 'a'),
      CASE("3", "%v", Mode::kA),
      CASE("�", "%c", -1),
  });
}

TEST(SprintfTest, Strings) {
  check({
      CASE("hi \"hi\"", "%s %q", "hi", std::string("hi")),
      CASE(R"("a\"b\\c\n\t")", "%q", "a\"b\\c\n\t"),
      CASE(R"("\x01\x7f\xff")", "%q", "\x01\x7f\xff"),
      CASE(R"("日本" "\u65e5\u672c")", "%q %+q", "日本", "日本"),
      CASE(R"("\u00a0" "😀" "\u200b")", "%q %q %q", "\u00a0", "\U0001F600", "\u200b"),
      CASE("`abc` \"a`b\"", "%#q %#q", "abc", "a`b"),
      CASE("6869 6869 68 69 0x6869 0x68 0x69", "%x %X % x %#x %# x", "hi", "hi", "hi", "hi", "hi"),
      CASE("   6869|6869   |", "%7x|%-7x|", "hi", "hi"),
      CASE("||     |", "|%x|%5x|", "", ""),
      CASE("日|   日本|ab   |", "%.1s|%5s|%-5s|", "日本", "日本", "ab"),
      CASE("\"ab\"|       \"a\"", "%.2q|%10q", "abc", "a"),
      CASE("008 1234", "%03s %03s", "8", "1234"),
      CASE("%!s(<nil>) <nil>", "%s %v", static_cast<const char*>(nullptr), static_cast<const char*>(nullptr)),
      CASE("x", "%s", std::string_view("xyz", 1)),
  });
  // A char array without a terminator prints only what it holds.
  const char unterminated[3] = {'a', 'b', 'c'};
  const char terminated[8] = "ab";
  EXPECT_EQ(Sprintf("%s|%s", unterminated, terminated), "abc|ab");
}

TEST(SprintfTest, BoolsAndFloats) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  check({
      CASE("true false  true", "%t %v %5t", true, false, true),
      CASE("3 0.1 1e+21 1e+06 123456 1.234567e+06", "%v %v %v %v %v %v", 3.0, 0.1, 1e21, 1e6, 123456.0,
           1234567.0),
      CASE("0.0001 1e-05 0.30000000000000004 -0 0", "%v %v %v %v %v", 0.0001, 0.00001, 0.1 + 0.2, -0.0, 0.0),
      CASE("0.1 1.6777216e+07", "%v %v", 0.1f, 16777216.0f),
      CASE("+Inf -Inf NaN +NaN 5", "%v %v %v %+f %+v", inf, -inf, nan, nan, 5),
      CASE("  +Inf|  +Inf|NaN", "%6.2f|%06.2f|%.1f", inf, inf, nan),
      CASE("3.141590 3.14  3.14|3.14    |", "%f %.2f %5.2f|%-8.2f|", 3.14159, 3.14159, 3.14159, 3.14159),
      CASE("-0003.14 003.1 +3.0  3.0", "%08.2f %05.1f %+.1f % .1f", -3.14159, 3.14159, 3.0, 3.0),
      CASE("2 4 0.1 2.67", "%.0f %.0f %.1f %.2f", 2.5, 3.5, 0.05, 2.675),
      CASE("1.500 1.50", "%.03f %0.2f", 1.5, 1.5),
      CASE("1.234568e+03 1.234568E+03 0.00e+00  1.234e+03", "%e %E %.2e %10.3e", 1234.5678, 1234.5678, 0.0,
           1234.5),
      CASE("1234.5678 1.234e-05 1.23e+03 1 1.00 1E-10", "%g %g %.3g %.3g %#.3g %G", 1234.5678, 0.00001234,
           1234.5678, 1.0, 1.0, 1e-10),
      CASE("4503599627370496p-52 0x1p+00 0x1.8p+01", "%b %x %x", 1.0, 1.0, 3.0),
      CASE("%!d(float64=3.5)", "%d", 3.5),
  });
}

TEST(SprintfTest, PointersAndTypes) {
  const int* p = reinterpret_cast<const int*>(0x1234);
  const int* null = nullptr;
  Error base = Error::New("boom");
  Color red;
  Req req{"b", 10};
  check({
      CASE("0x1234 0x1234 1234 1234", "%p %v %#p %x", p, p, p, p),
      CASE("<nil> 0x0", "%v %p", null, null),
      CASE("int int64 uint8 uint float64 float32 bool string string int32", "%T %T %T %T %T %T %T %T %T %T", 1,
           int64_t{1}, uint8_t{1}, 1u, 1.0, 1.0f, true, std::string("s"), "lit", 'c'),
      CASE("time.Duration time.Time []int map[string]int []uint8 *int", "%T %T %T %T %T %T",
           Duration(1), TimePoint{}, std::vector<int>{}, std::map<std::string, int>{},
           std::vector<uint8_t>{}, p),
      CASE("*errors.errorString *fmt.wrapError <nil>", "%T %T %T", base, Errorf("x: %w", base), Error{}),
      CASE("fmttest.Color *fmttest.Color fmttest.Req fmttest.Mode", "%T %T %T %T", red, &red, req, Mode::kA),
      CASE("*monitor.BucketInfo   int", "%T %5T", Typed(req, "*monitor.BucketInfo"), 1),
      CASE("%!d(*monitor.BucketInfo=red)", "%d", Typed(red, "*monitor.BucketInfo")),
  });
}

TEST(SprintfTest, BadArgumentsNeverCrash) {
  check({
      CASE("%!d(string=hi)", "%d", "hi"),
      CASE("%!s(int=42)", "%s", 42),
      CASE("%!z(int=3) %!z(int=    3)", "%z %5z", 3, 3),
      CASE("%!t(int=1)", "%t", 1),
      CASE("%!d(<nil>) %!s(<nil>) <nil> <nil>", "%d %s %v %T", Error{}, nullptr, Error{}, nullptr),
      CASE("1 %!d(MISSING)", "%d %d", 1),
      CASE("%!s(MISSING)", "%s"),
      CASE("x%!(EXTRA int=3, string=x)", "x", 3, "x"),
      CASE("1%!(EXTRA int=2)", "%d", 1, 2),
      CASE("%!(EXTRA <nil>)", "", Error{}),
      CASE("%!(NOVERB)", "%"),
      CASE("abc%!(NOVERB)", "abc%"),
      CASE("%!(NOVERB)", "%-"),
      CASE("% 5% x", "%% 5%5% %s", "x"),
      CASE("   42|42   |42   |3.14", "%*d|%-*d|%*d|%.*f", 5, 42, 5, 42, -5, 42, 2, 3.14159),
      CASE("%!(BADWIDTH)42 %!(BADPREC)42", "%*d %.*d", "x", 42, "y", 42),
      CASE("%!(BADWIDTH)%!d(MISSING)", "%*d"),
      CASE("2 1 %!d(BADINDEX)", "%[2]d %[1]d %[3]d", 1, 2),
      CASE("&{%!d(string=boom)}", "%d", Error::New("boom")),
      CASE("%!d(fmttest.Color=red)", "%d", Color{}),
      CASE("x %!v(PANIC=String method: bad state) y", "x %v y", Throws{}),
  });
}

TEST(SprintfTest, ContainersRecordsAndStringers) {
  Error base = Error::New("boom");
  Color red, blue{1};
  const Color* nullColor = nullptr;
  Req req{"b", 10};
  Outer outer{req, {1, 2}, nullptr};
  std::vector<Error> errs{base, Error{}};
  check({
      CASE("[1 2 3] [1 2 3] [a ff] [001 002]", "%v %d %x %03d", std::vector<int>{1, 2, 3}, std::vector<int>{1, 2, 3},
           std::vector<int>{10, 255}, std::vector<int>{1, 2}),
      CASE(R"(["a" "b"] [] [[1] [2 3]])", "%q %v %v", std::vector<std::string>{"a", "b"}, std::vector<int>{},
           std::vector<std::vector<int>>{{1}, {2, 3}}),
      CASE("map[a:1 b:2] map[1:a 3:c]", "%v %v", std::map<std::string, int>{{"b", 2}, {"a", 1}},
           std::unordered_map<int, std::string>{{3, "c"}, {1, "a"}}),
      CASE(R"([]string{"a"} map[string]int{"a":1})", "%#v %#v", std::vector<std::string>{"a"},
           std::map<std::string, int>{{"a", 1}}),
      CASE("[1 2] hi dead \"hi\" [%!z(uint8=1)]", "%v %s %x %q %z", std::vector<uint8_t>{1, 2},
           std::vector<uint8_t>{'h', 'i'}, std::vector<uint8_t>{0xde, 0xad}, std::vector<uint8_t>{'h', 'i'},
           std::vector<uint8_t>{1}),
      CASE("[boom <nil>] [%!d(string=a)]", "%v %d", errs, std::vector<std::string>{"a"}),
      CASE("5 <nil> [true false] []bool", "%v %v %v %T", std::optional<int>(5), std::optional<int>(),
           std::vector<bool>{true, false}, std::vector<bool>{}),
      CASE("red blue \"red\" 726564   red red <nil>", "%v %s %q %x %5s %v %v", red, blue, red, red, red, &red,
           nullColor),
      CASE("<nil> <nil> %!p(fmttest.Color=red)", "%s %q %p", nullColor, nullColor, red),
      CASE("hi [104 105] []uint8 /tmp/a string", "%s %v %T %v %T", std::vector<char>{'h', 'i'},
           std::vector<char>{'h', 'i'}, std::vector<char>{}, std::filesystem::path("/tmp/a"),
           std::filesystem::path()),
      CASE("{b 10} {Bucket:b Size:10} &{b 10} &{Bucket:b Size:10}", "%v %+v %v %+v", req, req, &req, &req),
      CASE(R"(fmttest.Req{Bucket:"b", Size:10})", "%#v", req),
      CASE("{In:{Bucket:b Size:10} L:[1 2] Ptr:<nil>}", "%+v", outer),
  });
}

TEST(SprintfTest, DurationsAndTimes) {
  using namespace std::chrono_literals;
  TimePoint t = TimePoint(std::chrono::sys_days(std::chrono::year(2024) / 1 / 31)) + 23h + 59min + 59s + 500ms;
  check({
      CASE("1.5s 1m30s 2s 800µs", "%v %s %v %v", Duration(1500ms), Duration(90s), 2s, 800us),
      CASE("1000000000 \"1s\" 3173", "%d %q %x", Duration(1s), Duration(1s), Duration(1s)),
      CASE("2024-01-31 23:59:59.5 +0000 UTC", "%v", t),
  });
}

TEST(ErrorfTest, WrapsTheErrorGivenToW) {
  Error base = Error::WithKind("boom", "io", 5);
  Error other = Error::New("other");

  Error e = Errorf("open %q: %w", "f", base);
  EXPECT_EQ(e.Text(), "open \"f\": boom");
  EXPECT_TRUE(Is(e, base));
  EXPECT_EQ(e.Cause(), base);
  EXPECT_EQ(e.Kind(), "io");
  EXPECT_EQ(e.Code(), 5);

  // Wrapping twice keeps the chain; two %w keep the first as the cause.
  Error twice = Errorf("outer: %w", e);
  EXPECT_TRUE(Is(twice, base));
  Error two = Errorf("%w; %w", other, base);
  EXPECT_EQ(two.Text(), "other; boom");
  EXPECT_TRUE(Is(two, other));

  // %v formats but does not wrap; %w of a non-error is a bad verb.
  Error plain = Errorf("%v", base);
  EXPECT_EQ(plain.Text(), "boom");
  EXPECT_FALSE(Is(plain, base));
  EXPECT_TRUE(plain.Kind().empty());
  EXPECT_EQ(Errorf("x %w", 3).Text(), "x %!w(int=3)");
  EXPECT_EQ(Errorf("x %w", Error{}).Text(), "x %!w(<nil>)");
  EXPECT_FALSE(Errorf("x %w", Error{}).Cause());

  // Outside Errorf, %w prints like %v.
  EXPECT_EQ(Sprintf("%w", base), "boom");
  EXPECT_EQ(Errorf("no args").Text(), "no args");
}

}  // namespace convoy::fmttest

namespace convoy {
namespace {

TEST(SprintlnTest, OperandsJoinedByBlanksWithALineEnd) {
  EXPECT_EQ(Sprintln(), "\n");
  EXPECT_EQ(Sprintln("a", "b"), "a b\n");
  EXPECT_EQ(Sprintln("copied", 3, "objects", 2.5, true, std::vector<int>{1, 2}), "copied 3 objects 2.5 true [1 2]\n");
  EXPECT_EQ(Sprintln(Error(), std::chrono::seconds(90)), "<nil> 1m30s\n");
}

}  // namespace
}  // namespace convoy
