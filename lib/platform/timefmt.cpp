#include "lib/platform/timefmt.h"

#include <time.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#include "lib/platform/quote.h"

namespace convoy {
namespace {

// The local zone's rules and names are loaded once while the process starts,
// before any of our threads run; later conversions on any thread then only
// read what the C library has kept, and a zone name copied on one thread is
// never being written on another.
const bool kLocalZoneLoaded = [] {
  ::tzset();
  time_t epoch = 0;
  struct tm tm {};
  ::localtime_r(&epoch, &tm);
  return true;
}();

enum Std : int {
  kNone = 0,
  kLongMonth,        // "January"
  kMonth,            // "Jan"
  kNumMonth,         // "1"
  kZeroMonth,        // "01"
  kLongWeekDay,      // "Monday"
  kWeekDay,          // "Mon"
  kDay,              // "2"
  kUnderDay,         // "_2"
  kZeroDay,          // "02"
  kUnderYearDay,     // "__2"
  kZeroYearDay,      // "002"
  kHour,             // "15"
  kHour12,           // "3"
  kZeroHour12,       // "03"
  kMinute,           // "4"
  kZeroMinute,       // "04"
  kSecond,           // "5"
  kZeroSecond,       // "05"
  kLongYear,         // "2006"
  kYear,             // "06"
  kPM,               // "PM"
  kpm,               // "pm"
  kTZ,               // "MST"
  kISO8601TZ,        // "Z0700"
  kISO8601SecondsTZ, // "Z070000"
  kISO8601ShortTZ,   // "Z07"
  kISO8601ColonTZ,   // "Z07:00"
  kISO8601ColonSecondsTZ,  // "Z07:00:00"
  kNumTZ,            // "-0700"
  kNumSecondsTz,     // "-070000"
  kNumShortTZ,       // "-07"
  kNumColonTZ,       // "-07:00"
  kNumColonSecondsTZ,  // "-07:00:00"
  kFracSecond0,      // ".0", ".00", ... fixed digits
  kFracSecond9,      // ".9", ".99", ... trailing zeros dropped
};

struct Chunk {
  std::string_view prefix;
  int std = kNone;
  int digits = 0;   // fractional second digits
  char sep = '.';   // fractional second separator
  std::string_view stdText;
  std::string_view suffix;
};

bool startsWithLower(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }
bool isDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Splits the layout at its first token.
Chunk nextChunk(std::string_view layout) {
  auto make = [&](size_t i, size_t len, int std) {
    Chunk c;
    c.prefix = layout.substr(0, i);
    c.std = std;
    c.stdText = layout.substr(i, len);
    c.suffix = layout.substr(i + len);
    return c;
  };
  auto has = [&](size_t i, std::string_view tok) { return layout.substr(i, tok.size()) == tok; };
  for (size_t i = 0; i < layout.size(); ++i) {
    switch (layout[i]) {
      case 'J':
        if (has(i, "Jan")) {
          if (has(i, "January")) return make(i, 7, kLongMonth);
          if (!startsWithLower(layout.substr(i + 3))) return make(i, 3, kMonth);
        }
        break;
      case 'M':
        if (has(i, "Mon")) {
          if (has(i, "Monday")) return make(i, 6, kLongWeekDay);
          if (!startsWithLower(layout.substr(i + 3))) return make(i, 3, kWeekDay);
        }
        if (has(i, "MST")) return make(i, 3, kTZ);
        break;
      case '0':
        if (i + 1 < layout.size() && layout[i + 1] >= '1' && layout[i + 1] <= '6') {
          static constexpr int kStd0x[] = {kZeroMonth, kZeroDay, kZeroHour12, kZeroMinute, kZeroSecond, kYear};
          return make(i, 2, kStd0x[layout[i + 1] - '1']);
        }
        if (has(i, "002")) return make(i, 3, kZeroYearDay);
        break;
      case '1':
        if (i + 1 < layout.size() && layout[i + 1] == '5') return make(i, 2, kHour);
        return make(i, 1, kNumMonth);
      case '2':
        if (has(i, "2006")) return make(i, 4, kLongYear);
        return make(i, 1, kDay);
      case '_':
        if (i + 1 < layout.size() && layout[i + 1] == '2') {
          // "_2006" is a literal underscore before the year.
          if (has(i + 1, "2006")) return make(i + 1, 4, kLongYear);
          return make(i, 2, kUnderDay);
        }
        if (has(i, "__2")) return make(i, 3, kUnderYearDay);
        break;
      case '3': return make(i, 1, kHour12);
      case '4': return make(i, 1, kMinute);
      case '5': return make(i, 1, kSecond);
      case 'P':
        if (has(i, "PM")) return make(i, 2, kPM);
        break;
      case 'p':
        if (has(i, "pm")) return make(i, 2, kpm);
        break;
      case '-':
        if (has(i, "-070000")) return make(i, 7, kNumSecondsTz);
        if (has(i, "-07:00:00")) return make(i, 9, kNumColonSecondsTZ);
        if (has(i, "-0700")) return make(i, 5, kNumTZ);
        if (has(i, "-07:00")) return make(i, 6, kNumColonTZ);
        if (has(i, "-07")) return make(i, 3, kNumShortTZ);
        break;
      case 'Z':
        if (has(i, "Z070000")) return make(i, 7, kISO8601SecondsTZ);
        if (has(i, "Z07:00:00")) return make(i, 9, kISO8601ColonSecondsTZ);
        if (has(i, "Z0700")) return make(i, 5, kISO8601TZ);
        if (has(i, "Z07:00")) return make(i, 6, kISO8601ColonTZ);
        if (has(i, "Z07")) return make(i, 3, kISO8601ShortTZ);
        break;
      case '.':
      case ',':
        if (i + 1 < layout.size() && (layout[i + 1] == '0' || layout[i + 1] == '9')) {
          char ch = layout[i + 1];
          size_t j = i + 1;
          while (j < layout.size() && layout[j] == ch) ++j;
          // Only a run of one digit not followed by another digit is a fraction.
          if (!isDigitAt(layout, j)) {
            Chunk c = make(i, j - i, ch == '0' ? kFracSecond0 : kFracSecond9);
            c.digits = static_cast<int>(j - (i + 1));
            c.sep = layout[i];
            return c;
          }
        }
        break;
      default: break;
    }
  }
  Chunk c;
  c.prefix = layout;
  return c;
}

constexpr std::string_view kLongMonths[] = {"January", "February", "March",     "April",
                                            "May",     "June",     "July",      "August",
                                            "September", "October", "November", "December"};
constexpr std::string_view kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  int64_t era = floorDiv(y, 400);
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  int64_t era = floorDiv(z, 146097);
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y += m <= 2;
}

bool isLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int daysIn(int m, int64_t y) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && isLeap(y)) return 29;
  return kDays[m - 1];
}

// Appends x zero-padded to `width` digits ('-' before a negative value).
void appendInt(std::string& out, int64_t x, int width) {
  uint64_t u = static_cast<uint64_t>(x);
  if (x < 0) {
    out += '-';
    u = -u;
  }
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof(buf), u);
  for (int n = static_cast<int>(r.ptr - buf); n < width; ++n) out += '0';
  out.append(buf, r.ptr);
}

}  // namespace

int TimeZone::OffsetAt(TimePoint t, std::string* name) const {
  if (kind_ == Kind::kFixed) {
    if (name != nullptr) *name = name_;
    return offset_;
  }
  int64_t ns = t.time_since_epoch().count();
  time_t secs = static_cast<time_t>(floorDiv(ns, 1000000000));
  struct tm tm {};
  if (localtime_r(&secs, &tm) == nullptr) {
    if (name != nullptr) *name = "UTC";
    return 0;
  }
  if (name != nullptr) *name = tm.tm_zone != nullptr ? tm.tm_zone : "";
  return static_cast<int>(tm.tm_gmtoff);
}

void AppendTime(std::string& out, TimePoint t, std::string_view layout, const TimeZone& zone) {
  std::string zoneName;
  int offset = zone.OffsetAt(t, &zoneName);
  int64_t ns = t.time_since_epoch().count();
  int64_t secs = floorDiv(ns, 1000000000);
  // From the remainder, not secs * 1e9, which overflows near the bottom of the range.
  int64_t nsec = ns % 1000000000;
  if (nsec < 0) nsec += 1000000000;
  int64_t local = secs + offset;
  int64_t days = floorDiv(local, 86400);
  int64_t sod = local - days * 86400;
  int64_t year;
  int month, day;
  civilFromDays(days, year, month, day);
  int hour = static_cast<int>(sod / 3600);
  int min = static_cast<int>(sod / 60 % 60);
  int sec = static_cast<int>(sod % 60);
  int wday = static_cast<int>(floorDiv(days + 4, 7) * -7 + days + 4);
  int yday = static_cast<int>(days - daysFromCivil(year, 1, 1) + 1);

  while (!layout.empty()) {
    Chunk c = nextChunk(layout);
    out += c.prefix;
    if (c.std == kNone) break;
    layout = c.suffix;
    switch (c.std) {
      case kYear: appendInt(out, ((year % 100) + 100) % 100, 2); break;
      case kLongYear: appendInt(out, year, 4); break;
      case kMonth: out += kLongMonths[month - 1].substr(0, 3); break;
      case kLongMonth: out += kLongMonths[month - 1]; break;
      case kNumMonth: appendInt(out, month, 0); break;
      case kZeroMonth: appendInt(out, month, 2); break;
      case kWeekDay: out += kLongDays[wday].substr(0, 3); break;
      case kLongWeekDay: out += kLongDays[wday]; break;
      case kDay: appendInt(out, day, 0); break;
      case kUnderDay:
        if (day < 10) out += ' ';
        appendInt(out, day, 0);
        break;
      case kZeroDay: appendInt(out, day, 2); break;
      case kUnderYearDay:
        if (yday < 100) {
          out += ' ';
          if (yday < 10) out += ' ';
        }
        appendInt(out, yday, 0);
        break;
      case kZeroYearDay: appendInt(out, yday, 3); break;
      case kHour: appendInt(out, hour, 2); break;
      case kHour12: appendInt(out, hour % 12 == 0 ? 12 : hour % 12, 0); break;
      case kZeroHour12: appendInt(out, hour % 12 == 0 ? 12 : hour % 12, 2); break;
      case kMinute: appendInt(out, min, 0); break;
      case kZeroMinute: appendInt(out, min, 2); break;
      case kSecond: appendInt(out, sec, 0); break;
      case kZeroSecond: appendInt(out, sec, 2); break;
      case kPM: out += hour >= 12 ? "PM" : "AM"; break;
      case kpm: out += hour >= 12 ? "pm" : "am"; break;
      case kISO8601TZ:
      case kISO8601ColonTZ:
      case kISO8601SecondsTZ:
      case kISO8601ShortTZ:
      case kISO8601ColonSecondsTZ:
      case kNumTZ:
      case kNumColonTZ:
      case kNumSecondsTz:
      case kNumShortTZ:
      case kNumColonSecondsTZ: {
        bool iso = c.std == kISO8601TZ || c.std == kISO8601ColonTZ || c.std == kISO8601SecondsTZ ||
                   c.std == kISO8601ShortTZ || c.std == kISO8601ColonSecondsTZ;
        // The Z forms write UTC as "Z".
        if (offset == 0 && iso) {
          out += 'Z';
          break;
        }
        int zone = offset / 60;
        int absoffset = offset;
        if (zone < 0) {
          out += '-';
          zone = -zone;
          absoffset = -absoffset;
        } else {
          out += '+';
        }
        appendInt(out, zone / 60, 2);
        if (c.std == kISO8601ColonTZ || c.std == kNumColonTZ || c.std == kISO8601ColonSecondsTZ ||
            c.std == kNumColonSecondsTZ) {
          out += ':';
        }
        if (c.std != kNumShortTZ && c.std != kISO8601ShortTZ) appendInt(out, zone % 60, 2);
        if (c.std == kISO8601SecondsTZ || c.std == kNumSecondsTz || c.std == kNumColonSecondsTZ ||
            c.std == kISO8601ColonSecondsTZ) {
          if (c.std == kNumColonSecondsTZ || c.std == kISO8601ColonSecondsTZ) out += ':';
          appendInt(out, absoffset % 60, 2);
        }
        break;
      }
      case kTZ:
        if (!zoneName.empty()) {
          out += zoneName;
        } else {
          // A zone without a name shows its offset.
          int zone = offset / 60;
          if (zone < 0) {
            out += '-';
            zone = -zone;
          } else {
            out += '+';
          }
          appendInt(out, zone / 60, 2);
          appendInt(out, zone % 60, 2);
        }
        break;
      case kFracSecond0:
      case kFracSecond9: {
        bool trim = c.std == kFracSecond9;
        if (trim && (c.digits == 0 || nsec == 0)) break;
        size_t start = out.size();
        out += c.sep;
        appendInt(out, nsec, 9);
        if (c.digits < 9) out.resize(out.size() - 9 + static_cast<size_t>(c.digits));
        if (trim) {
          while (out.size() > start && out.back() == '0') out.pop_back();
          if (out.size() > start && out.back() == c.sep) out.pop_back();
        }
        break;
      }
    }
  }
}

std::string FormatTime(TimePoint t, std::string_view layout, const TimeZone& zone) {
  std::string out;
  out.reserve(layout.size() + 10);
  AppendTime(out, t, layout, zone);
  return out;
}

namespace {

struct ParseFail {};

bool getnum(std::string_view& s, bool fixed, int& out) {
  if (!isDigitAt(s, 0)) return false;
  if (!isDigitAt(s, 1)) {
    if (fixed) return false;
    out = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  out = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

bool getnum3(std::string_view& s, bool fixed, int& out) {
  int n = 0;
  size_t i = 0;
  for (; i < 3 && isDigitAt(s, i); ++i) n = n * 10 + (s[i] - '0');
  if (i == 0 || (fixed && i != 3)) return false;
  out = n;
  s.remove_prefix(i);
  return true;
}

std::string_view cutSpace(std::string_view s) {
  while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
  return s;
}

// Matches the literal `prefix` of the layout; a space matches any run of spaces.
bool skip(std::string_view& value, std::string_view prefix) {
  while (!prefix.empty()) {
    if (prefix[0] == ' ') {
      if (!value.empty() && value[0] != ' ') return false;
      prefix = cutSpace(prefix);
      value = cutSpace(value);
      continue;
    }
    if (value.empty() || value[0] != prefix[0]) return false;
    prefix.remove_prefix(1);
    value.remove_prefix(1);
  }
  return true;
}

bool lookup(const std::string_view* tab, size_t n, size_t len, std::string_view& val, int& index) {
  for (size_t i = 0; i < n; ++i) {
    std::string_view v = len == 0 ? tab[i] : tab[i].substr(0, len);
    if (val.size() < v.size()) continue;
    bool ok = true;
    for (size_t k = 0; k < v.size(); ++k) {
      char a = val[k], b = v[k];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
      if (a != b) {
        ok = false;
        break;
      }
    }
    if (ok) {
      index = static_cast<int>(i);
      val.remove_prefix(v.size());
      return true;
    }
  }
  return false;
}

bool atoiAll(std::string_view s, int64_t& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  uint64_t x = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), x);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || x > (uint64_t{1} << 62)) return false;
  out = neg ? -static_cast<int64_t>(x) : static_cast<int64_t>(x);
  return true;
}

bool commaOrPeriod(char c) { return c == '.' || c == ','; }

// Reads value[1..n) as fractional second digits after a separator.
bool parseNanoseconds(std::string_view value, size_t nbytes, int& ns, std::string& rangeErr) {
  if (!commaOrPeriod(value[0])) return false;
  if (nbytes > 10) nbytes = 10;
  int64_t x = 0;
  if (!atoiAll(value.substr(1, nbytes - 1), x)) return false;
  if (x < 0) {
    rangeErr = "fractional second";
    return true;
  }
  for (size_t i = 0; i < 10 - nbytes; ++i) x *= 10;
  ns = static_cast<int>(x);
  return true;
}

// Length of a signed hour offset ("+3", "-10") or 0.
size_t parseSignedOffset(std::string_view value) {
  if (value.empty() || (value[0] != '-' && value[0] != '+')) return 0;
  size_t i = 1;
  uint64_t x = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    x = x * 10 + static_cast<uint64_t>(value[i] - '0');
    if (x > 1000) return 0;
  }
  if (i == 1 || x > 23) return 0;
  return i;
}

// Length of something that looks like a zone abbreviation, or 0.
size_t parseTimeZone(std::string_view value) {
  if (value.size() < 3) return 0;
  if (value.substr(0, 4) == "ChST" || value.substr(0, 4) == "MeST") return 4;
  if (value.substr(0, 3) == "GMT") return 3 + parseSignedOffset(value.substr(3));
  if (value[0] == '+' || value[0] == '-') return parseSignedOffset(value);
  size_t nUpper = 0;
  for (; nUpper < 6 && nUpper < value.size(); ++nUpper) {
    if (value[nUpper] < 'A' || value[nUpper] > 'Z') break;
  }
  switch (nUpper) {
    case 5:
      if (value[4] == 'T') return 5;
      return 0;
    case 4:
      if (value[3] == 'T' || value.substr(0, 4) == "WITA") return 4;
      return 0;
    case 3: return 3;
    default: return 0;
  }
}

}  // namespace

Result<TimePoint> ParseTime(std::string_view layout, std::string_view text) {
  const std::string_view alayout = layout;
  const std::string_view avalue = text;
  std::string_view value = text;
  std::string rangeErr;
  bool amSet = false, pmSet = false;
  int64_t year = 0;
  bool yearSet = false;
  int month = -1, day = -1, yday = -1, hour = 0, min = 0, sec = 0, nsec = 0;
  bool utc = false;
  int zoneOffset = -1;
  std::string_view zoneName;

  auto cannot = [&](std::string_view valueElem, std::string_view layoutElem) {
    return Unexpected(Error::New("parsing time " + QuoteHexBytes(avalue) + " as " + QuoteHexBytes(alayout) +
                                 ": cannot parse " + QuoteHexBytes(valueElem) + " as " + QuoteHexBytes(layoutElem)));
  };
  auto message = [&](const std::string& msg) {
    return Unexpected(Error::New("parsing time " + QuoteHexBytes(avalue) + msg));
  };

  for (;;) {
    Chunk c = nextChunk(layout);
    if (!skip(value, c.prefix)) return cannot(value, c.prefix);
    if (c.std == kNone) {
      if (!value.empty()) return message(": extra text: " + QuoteHexBytes(value));
      break;
    }
    layout = c.suffix;
    std::string_view hold = value;
    bool ok = true;
    switch (c.std) {
      case kYear: {
        int64_t y = 0;
        if (value.size() < 2 || !atoiAll(value.substr(0, 2), y)) {
          ok = false;
          break;
        }
        value.remove_prefix(2);
        year = y >= 69 ? y + 1900 : y + 2000;
        yearSet = true;
        break;
      }
      case kLongYear:
        if (value.size() < 4 || !isDigitAt(value, 0) || !atoiAll(value.substr(0, 4), year)) {
          ok = false;
          break;
        }
        value.remove_prefix(4);
        yearSet = true;
        break;
      case kMonth:
      case kLongMonth:
        ok = lookup(kLongMonths, 12, c.std == kMonth ? 3 : 0, value, month);
        ++month;
        break;
      case kNumMonth:
      case kZeroMonth:
        ok = getnum(value, c.std == kZeroMonth, month);
        if (ok && (month <= 0 || month > 12)) rangeErr = "month";
        break;
      case kWeekDay:
      case kLongWeekDay: {
        int ignored;
        ok = lookup(kLongDays, 7, c.std == kWeekDay ? 3 : 0, value, ignored);
        break;
      }
      case kDay:
      case kUnderDay:
      case kZeroDay:
        if (c.std == kUnderDay && !value.empty() && value[0] == ' ') value.remove_prefix(1);
        ok = getnum(value, c.std == kZeroDay, day);
        break;
      case kUnderYearDay:
      case kZeroYearDay:
        for (int i = 0; i < 2; ++i) {
          if (c.std == kUnderYearDay && !value.empty() && value[0] == ' ') value.remove_prefix(1);
        }
        ok = getnum3(value, c.std == kZeroYearDay, yday);
        break;
      case kHour:
        ok = getnum(value, false, hour);
        if (hour < 0 || hour >= 24) rangeErr = "hour";
        break;
      case kHour12:
      case kZeroHour12:
        ok = getnum(value, c.std == kZeroHour12, hour);
        if (hour < 0 || hour > 12) rangeErr = "hour";
        break;
      case kMinute:
      case kZeroMinute:
        ok = getnum(value, c.std == kZeroMinute, min);
        if (min < 0 || min >= 60) rangeErr = "minute";
        break;
      case kSecond:
      case kZeroSecond: {
        ok = getnum(value, c.std == kZeroSecond, sec);
        if (!ok) break;
        if (sec < 0 || sec >= 60) {
          rangeErr = "second";
          break;
        }
        // A fraction in the text that the layout does not ask for is read anyway.
        if (value.size() >= 2 && commaOrPeriod(value[0]) && isDigitAt(value, 1)) {
          Chunk next = nextChunk(layout);
          if (next.std == kFracSecond0 || next.std == kFracSecond9) break;
          size_t n = 2;
          while (n < value.size() && isDigitAt(value, n)) ++n;
          ok = parseNanoseconds(value, n, nsec, rangeErr);
          value.remove_prefix(n);
        }
        break;
      }
      case kPM:
      case kpm: {
        if (value.size() < 2) {
          ok = false;
          break;
        }
        std::string_view p = value.substr(0, 2);
        value.remove_prefix(2);
        if (p == (c.std == kPM ? "PM" : "pm")) pmSet = true;
        else if (p == (c.std == kPM ? "AM" : "am")) amSet = true;
        else ok = false;
        break;
      }
      case kISO8601TZ:
      case kISO8601ShortTZ:
      case kISO8601ColonTZ:
      case kISO8601SecondsTZ:
      case kISO8601ColonSecondsTZ:
        if (!value.empty() && value[0] == 'Z') {
          value.remove_prefix(1);
          utc = true;
          break;
        }
        [[fallthrough]];
      case kNumTZ:
      case kNumShortTZ:
      case kNumColonTZ:
      case kNumSecondsTz:
      case kNumColonSecondsTZ: {
        std::string_view sign, hh, mm, ss = "00";
        int s = c.std;
        if (s == kISO8601ColonTZ || s == kNumColonTZ) {
          if (value.size() < 6 || value[3] != ':') {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(4, 2);
          value.remove_prefix(6);
        } else if (s == kNumShortTZ || s == kISO8601ShortTZ) {
          if (value.size() < 3) {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = "00";
          value.remove_prefix(3);
        } else if (s == kISO8601ColonSecondsTZ || s == kNumColonSecondsTZ) {
          if (value.size() < 9 || value[3] != ':' || value[6] != ':') {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(4, 2), ss = value.substr(7, 2);
          value.remove_prefix(9);
        } else if (s == kISO8601SecondsTZ || s == kNumSecondsTz) {
          if (value.size() < 7) {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(3, 2), ss = value.substr(5, 2);
          value.remove_prefix(7);
        } else {
          if (value.size() < 5) {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(3, 2);
          value.remove_prefix(5);
        }
        int hr = 0, mi = 0, se = 0;
        ok = getnum(hh, true, hr) && getnum(mm, true, mi) && getnum(ss, true, se);
        // Offsets of 24 hours or 60 minutes do occur and are accepted.
        if (hr > 24) rangeErr = "time zone offset hour";
        if (mi > 60) rangeErr = "time zone offset minute";
        if (se > 60) rangeErr = "time zone offset second";
        zoneOffset = (hr * 60 + mi) * 60 + se;
        if (sign[0] == '-') zoneOffset = -zoneOffset;
        else if (sign[0] != '+') ok = false;
        break;
      }
      case kTZ: {
        if (value.substr(0, 3) == "UTC") {
          utc = true;
          value.remove_prefix(3);
          break;
        }
        size_t n = parseTimeZone(value);
        if (n == 0) {
          ok = false;
          break;
        }
        zoneName = value.substr(0, n);
        value.remove_prefix(n);
        break;
      }
      case kFracSecond0: {
        size_t ndigit = 1 + static_cast<size_t>(c.digits);
        if (value.size() < ndigit) {
          ok = false;
          break;
        }
        ok = parseNanoseconds(value, ndigit, nsec, rangeErr);
        value.remove_prefix(ndigit);
        break;
      }
      case kFracSecond9: {
        if (value.size() < 2 || !commaOrPeriod(value[0]) || value[1] < '0' || value[1] > '9') break;
        size_t i = 0;
        while (i + 1 < value.size() && value[i + 1] >= '0' && value[i + 1] <= '9') ++i;
        ok = parseNanoseconds(value, 1 + i, nsec, rangeErr);
        value.remove_prefix(1 + i);
        break;
      }
    }
    if (!rangeErr.empty()) return message(": " + rangeErr + " out of range");
    if (!ok) return cannot(hold, c.stdText);
  }
  // A layout without a year (a time of day, "Jan _2") reads as a day of
  // kYearlessYear: year 0 lies outside what a time point can hold, and the
  // callers of such layouts only use the fields the text gave.
  if (!yearSet) year = kYearlessYear;
  if (pmSet && hour < 12) {
    hour += 12;
  } else if (amSet && hour == 12) {
    hour = 0;
  }
  int64_t days;
  if (yday >= 0) {
    int maxDay = isLeap(year) ? 366 : 365;
    if (yday < 1 || yday > maxDay) return message(": day-of-year out of range");
    days = daysFromCivil(year, 1, 1) + yday - 1;
    int64_t y;
    int m, d;
    civilFromDays(days, y, m, d);
    if (month >= 0 && month != m) return message(": day-of-year does not match month");
    if (day >= 0 && day != d) return message(": day-of-year does not match day");
  } else {
    if (month < 0) month = 1;
    if (day < 0) day = 1;
    if (day < 1 || day > daysIn(month, year)) return message(": day out of range");
    days = daysFromCivil(year, month, day);
  }
  // A time point holds nanoseconds since 1970 in 64 bits (1677-09-21 to
  // 2262-04-11); the exact bound is checked on the sum below.
  constexpr int64_t kMaxDays = 106752;
  if (days < -kMaxDays || days > kMaxDays) return message(": time out of range");
  int64_t secs = days * 86400 + hour * 3600 + min * 60 + sec;
  if (!utc) {
    if (zoneOffset != -1) {
      secs -= zoneOffset;
    } else if (!zoneName.empty()) {
      // A name the local zone uses at that time takes its offset; any other
      // name is read as offset 0.
      std::string localName;
      TimePoint guess{std::chrono::seconds(secs)};
      int off = TimeZone::Local().OffsetAt(guess, &localName);
      if (localName == zoneName) {
        secs -= off;
      } else {
        int off2 = TimeZone::Local().OffsetAt(guess - std::chrono::seconds(off), &localName);
        if (localName == zoneName) secs -= off2;
      }
    }
  }
  __int128 total = static_cast<__int128>(secs) * 1000000000 + nsec;
  if (total < std::numeric_limits<int64_t>::min() || total > std::numeric_limits<int64_t>::max()) {
    return message(": time out of range");
  }
  return TimePoint(Duration(static_cast<int64_t>(total)));
}

}  // namespace convoy
