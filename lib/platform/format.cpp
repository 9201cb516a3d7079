#include "lib/platform/format.h"

#include <cxxabi.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "lib/platform/duration.h"
#include "lib/platform/quote.h"
#include "lib/platform/timefmt.h"
#include "lib/platform/utf8.h"

namespace convoy::internal {
namespace {

constexpr char kLower[] = "0123456789abcdefx";
constexpr char kUpper[] = "0123456789ABCDEFX";
// Decimal digits of a float: d[0..nd) with the point after dp digits.
struct Digits {
  char d[800];
  int nd = 0;
  int dp = 0;
};

// Parses a scientific to_chars text ("-1.2345e+06") into digits, trailing zeros dropped.
void digitsFromScientific(const char* first, const char* last, Digits& out) {
  out.nd = 0;
  const char* p = first;
  if (p < last && *p == '-') ++p;
  for (; p < last && *p != 'e'; ++p) {
    if (*p != '.') out.d[out.nd++] = *p;
  }
  int exp = 0;
  if (p < last) std::from_chars(p + (p[1] == '+' ? 2 : 1), last, exp);
  while (out.nd > 0 && out.d[out.nd - 1] == '0') --out.nd;
  out.dp = out.nd == 0 ? 0 : exp + 1;
}

void fmtE(std::string& dst, bool neg, const Digits& d, int prec, char fmt) {
  if (neg) dst += '-';
  dst += d.nd == 0 ? '0' : d.d[0];
  if (prec > 0) {
    dst += '.';
    int i = 1;
    int m = std::min(d.nd, prec + 1);
    if (i < m) {
      dst.append(d.d + i, d.d + m);
      i = m;
    }
    for (; i <= prec; ++i) dst += '0';
  }
  dst += fmt;
  int exp = d.dp - 1;
  if (d.nd == 0) exp = 0;
  if (exp < 0) {
    dst += '-';
    exp = -exp;
  } else {
    dst += '+';
  }
  if (exp < 10) {
    dst += '0';
    dst += static_cast<char>('0' + exp);
  } else if (exp < 100) {
    dst += static_cast<char>('0' + exp / 10);
    dst += static_cast<char>('0' + exp % 10);
  } else {
    dst += static_cast<char>('0' + exp / 100);
    dst += static_cast<char>('0' + exp / 10 % 10);
    dst += static_cast<char>('0' + exp % 10);
  }
}

void fmtF(std::string& dst, bool neg, const Digits& d, int prec) {
  size_t intLen = d.dp > 0 ? static_cast<size_t>(d.dp) : 1;
  size_t total = (neg ? 1 : 0) + intLen + (prec > 0 ? 1 + static_cast<size_t>(prec) : 0);
  size_t at = dst.size();
  dst.resize(at + total);
  char* p = dst.data() + at;
  if (neg) *p++ = '-';
  if (d.dp > 0) {
    int m = std::min(d.nd, d.dp);
    std::memcpy(p, d.d, static_cast<size_t>(m));
    p += m;
    std::memset(p, '0', static_cast<size_t>(d.dp - m));
    p += d.dp - m;
  } else {
    *p++ = '0';
  }
  if (prec > 0) {
    *p++ = '.';
    for (int i = 1; i <= prec; ++i) {
      int j = d.dp + i - 1;
      *p++ = (j >= 0 && j < d.nd) ? d.d[j] : '0';
    }
  }
}

void appendUint(std::string& dst, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof(buf), v);
  dst.append(buf, r.ptr);
}

// The float forms: %b (mantissa p exponent) and %x (hexadecimal mantissa).
void fmtBinaryFloat(std::string& dst, double v, int bits, int prec, char fmt) {
  int mantbits = bits == 32 ? 23 : 52;
  int bias = bits == 32 ? -127 : -1023;
  uint64_t mant;
  int exp;
  bool neg;
  if (bits == 32) {
    float f = static_cast<float>(v);
    uint32_t b;
    std::memcpy(&b, &f, 4);
    neg = b >> 31;
    exp = static_cast<int>((b >> 23) & 0xFF);
    mant = b & ((1u << 23) - 1);
  } else {
    uint64_t b;
    std::memcpy(&b, &v, 8);
    neg = b >> 63;
    exp = static_cast<int>((b >> 52) & 0x7FF);
    mant = b & ((uint64_t{1} << 52) - 1);
  }
  if (exp == 0) {
    ++exp;
  } else {
    mant |= uint64_t{1} << mantbits;
  }
  exp += bias;
  if (fmt == 'b') {
    if (neg) dst += '-';
    appendUint(dst, mant);
    dst += 'p';
    exp -= mantbits;
    if (exp >= 0) {
      dst += '+';
    } else {
      dst += '-';
      exp = -exp;
    }
    appendUint(dst, static_cast<uint64_t>(exp));
    return;
  }
  if (mant == 0) exp = 0;
  mant <<= 60 - mantbits;
  while (mant != 0 && (mant & (uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    --exp;
  }
  if (prec >= 0 && prec < 15) {
    unsigned shift = static_cast<unsigned>(prec * 4);
    uint64_t extra = (mant << shift) & ((uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    if ((extra | (mant & 1)) > (uint64_t{1} << 59)) ++mant;
    mant <<= 60 - shift;
    if (mant & (uint64_t{1} << 61)) {
      mant >>= 1;
      ++exp;
    }
  }
  const char* hex = fmt == 'X' ? kUpper : kLower;
  if (neg) dst += '-';
  dst += '0';
  dst += fmt;
  dst += static_cast<char>('0' + ((mant >> 60) & 1));
  mant <<= 4;
  if (prec < 0 && mant != 0) {
    dst += '.';
    while (mant != 0) {
      dst += hex[(mant >> 60) & 15];
      mant <<= 4;
    }
  } else if (prec > 0) {
    dst += '.';
    for (int i = 0; i < prec; ++i) {
      dst += hex[(mant >> 60) & 15];
      mant <<= 4;
    }
  }
  dst += fmt == 'X' ? 'P' : 'p';
  if (exp < 0) {
    dst += '-';
    exp = -exp;
  } else {
    dst += '+';
  }
  if (exp < 10) dst += '0';
  appendUint(dst, static_cast<uint64_t>(exp));
}

// The float text for fmt in e E f F g G b x X; prec < 0 is the
// shortest text that reads back as the same value.
void appendFloat(std::string& dst, double v, int bits, char fmt, int prec) {
  if (std::isnan(v)) {
    dst += "NaN";
    return;
  }
  if (std::isinf(v)) {
    dst += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  if (fmt == 'b' || fmt == 'x' || fmt == 'X') {
    fmtBinaryFloat(dst, v, bits, prec, fmt);
    return;
  }
  bool neg = std::signbit(v);
  double a = std::fabs(v);
  char buf[1100];
  if (prec >= 0 && (fmt == 'f' || fmt == 'F') && prec <= 700) {
    auto r = bits == 32 ? std::to_chars(buf, buf + sizeof(buf), static_cast<float>(v), std::chars_format::fixed, prec)
                        : std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed, prec);
    if (r.ec == std::errc()) {
      dst.append(buf, r.ptr);
      return;
    }
  }
  Digits d;
  bool shortest = prec < 0;
  std::to_chars_result r;
  if (shortest) {
    r = bits == 32 ? std::to_chars(buf, buf + sizeof(buf), static_cast<float>(a), std::chars_format::scientific)
                   : std::to_chars(buf, buf + sizeof(buf), a, std::chars_format::scientific);
  } else {
    int digits = 1;
    switch (fmt) {
      case 'e':
      case 'E': digits = prec + 1; break;
      case 'g':
      case 'G':
        if (prec == 0) prec = 1;
        digits = prec;
        break;
      default: digits = 1; break;  // 'f' with a huge precision: digits below
    }
    if (fmt == 'f' || fmt == 'F') {
      // Enough significant digits for every decimal the value has.
      digits = 767;
    }
    digits = std::min(digits, 767);
    r = std::to_chars(buf, buf + sizeof(buf), a, std::chars_format::scientific, digits - 1);
  }
  digitsFromScientific(buf, r.ptr, d);
  if (shortest) {
    switch (fmt) {
      case 'e':
      case 'E': prec = std::max(d.nd - 1, 0); break;
      case 'f':
      case 'F': prec = std::max(d.nd - d.dp, 0); break;
      case 'g':
      case 'G': prec = d.nd; break;
    }
  }
  switch (fmt) {
    case 'e':
    case 'E': fmtE(dst, neg, d, prec, fmt); return;
    case 'f':
    case 'F': fmtF(dst, neg, d, prec); return;
    case 'g':
    case 'G': {
      int eprec = prec;
      if (eprec > d.nd && d.nd >= d.dp) eprec = d.nd;
      // The shortest form switches to an exponent from 1e+06 up (and below 1e-04).
      if (shortest) eprec = 6;
      int exp = d.dp - 1;
      if (exp < -4 || exp >= eprec) {
        if (prec > d.nd) prec = d.nd;
        fmtE(dst, neg, d, prec - 1, static_cast<char>(fmt + 'e' - 'g'));
        return;
      }
      if (prec > d.dp) prec = d.nd;
      fmtF(dst, neg, d, std::max(prec - d.dp, 0));
      return;
    }
  }
}

bool tooLarge(int64_t x) {
  constexpr int64_t kMax = 1000000;
  return x > kMax || x < -kMax;
}

}  // namespace

class FmtPrinter {
 public:
  explicit FmtPrinter(std::string& out) : out_(out) {}

  void doPrintf(std::string_view format, const FmtArg* args, size_t count);

  // Errorf: %w records the wrapped error instead of being a bad verb.
  bool wrapErrs = false;
  const Error* wrapped = nullptr;

  void printArg(const FmtArg& a, char32_t verb);
  void listElem(const FmtArg& elem, size_t index) {
    if (index > 0) out_ += sharpV_ ? ", " : " ";
    printValue(elem);
  }
  void mapEntry(const FmtArg& key, const FmtArg& value, size_t index) {
    if (index > 0) out_ += sharpV_ ? ", " : " ";
    printValue(key);
    out_ += ':';
    printValue(value);
  }
  void field(std::string_view name, const FmtArg& value, size_t index) {
    if (index > 0) out_ += sharpV_ ? ", " : " ";
    if (plusV_ || sharpV_) {
      out_ += name;
      out_ += ':';
    }
    printValue(value);
  }

 private:
  void clearFlags() {
    minus_ = plus_ = sharp_ = space_ = zero_ = false;
    plusV_ = sharpV_ = false;
    widPresent_ = precPresent_ = false;
    wid_ = prec_ = 0;
  }

  // A nested value: elements, map entries and fields print with the verb of
  // the whole, one level deeper.
  void printValue(const FmtArg& a) {
    const FmtArg* saved = arg_;
    ++depth_;
    printArg(a, verb_);
    --depth_;
    arg_ = saved;
  }

  void typeString(const FmtArg& a, std::string& out) const;
  void writePadding(int64_t n);
  void pad(std::string_view s);
  void padString(std::string_view s) { pad(s); }
  std::string_view truncate(std::string_view s) const;
  void badVerb(char32_t verb);

  void fmtBool(bool v, char32_t verb);
  void fmtInteger(uint64_t v, bool isSigned, char32_t verb);
  void fmtIntegerBase(uint64_t u, int base, bool isSigned, char32_t verb, const char* digits);
  void fmt0x64(uint64_t v, bool leading0x);
  void fmtC(uint64_t c);
  void fmtQc(uint64_t c);
  void fmtUnicode(uint64_t u);
  void fmtFloat(double v, int bits, char32_t verb);
  void fmtFloatPrec(double v, int bits, char verb, int prec);
  void fmtString(std::string_view s, char32_t verb);
  void fmtS(std::string_view s) { pad(truncate(s)); }
  void fmtQ(std::string_view s);
  void fmtSbx(std::string_view s, const char* digits);
  void fmtBytes(const FmtArg& a, char32_t verb);
  void fmtPointer(const FmtArg& a, char32_t verb);
  void printTextValue(const FmtArg& a, std::string_view text, char32_t verb);
  void printComposite(const FmtArg& a, char32_t verb);
  void panicText(char32_t verb, std::string_view what) {
    out_ += "%!";
    AppendRune(out_, verb);
    out_ += "(PANIC=String method: ";
    out_ += what;
    out_ += ')';
  }
  int64_t intFromArg(const FmtArg* args, size_t count, size_t& argNum, bool& ok);

  std::string& out_;
  const FmtArg* arg_ = nullptr;
  char32_t verb_ = 'v';
  int depth_ = 0;
  bool erroring_ = false;
  bool minus_ = false, plus_ = false, sharp_ = false, space_ = false, zero_ = false;
  bool plusV_ = false, sharpV_ = false;
  bool widPresent_ = false, precPresent_ = false;
  int64_t wid_ = 0, prec_ = 0;
};

void FmtPrinter::typeString(const FmtArg& a, std::string& out) const {
  if (!a.typeName.empty()) {
    out += a.typeName;
    return;
  }
  if (a.typeFn != nullptr) {
    a.typeFn(out);
    return;
  }
  switch (a.kind) {
    case FmtKind::kNil: out += "<nil>"; return;
    case FmtKind::kBool: out += "bool"; return;
    case FmtKind::kInt:
    case FmtKind::kUint:
      out += a.kind == FmtKind::kInt ? "int" : "uint";
      if (a.bits != 0) appendUint(out, a.bits);
      return;
    case FmtKind::kFloat: out += a.bits == 32 ? "float32" : "float64"; return;
    case FmtKind::kString: out += "string"; return;
    case FmtKind::kBytes: out += "[]uint8"; return;
    case FmtKind::kError: {
      const Error& e = *static_cast<const Error*>(a.v.obj);
      out += e.Cause() ? "*fmt.wrapError" : "*errors.errorString";
      return;
    }
    case FmtKind::kDuration: out += "time.Duration"; return;
    case FmtKind::kTime: out += "time.Time"; return;
    default: out += "unknown"; return;
  }
}

void FmtPrinter::writePadding(int64_t n) {
  if (n <= 0) return;
  out_.append(static_cast<size_t>(n), zero_ && !minus_ ? '0' : ' ');
}

void FmtPrinter::pad(std::string_view s) {
  if (!widPresent_ || wid_ == 0) {
    out_ += s;
    return;
  }
  int64_t width = wid_ - static_cast<int64_t>(RuneCount(s));
  if (!minus_) {
    writePadding(width);
    out_ += s;
  } else {
    out_ += s;
    writePadding(width);
  }
}

std::string_view FmtPrinter::truncate(std::string_view s) const {
  if (!precPresent_) return s;
  int64_t n = prec_;
  for (size_t i = 0; i < s.size();) {
    if (--n < 0) return s.substr(0, i);
    size_t w = 1;
    if (static_cast<unsigned char>(s[i]) >= 0x80) w = DecodeRune(s.substr(i)).width;
    i += w;
  }
  return s;
}

void FmtPrinter::badVerb(char32_t verb) {
  erroring_ = true;
  out_ += "%!";
  AppendRune(out_, verb);
  out_ += '(';
  const FmtArg* a = arg_;
  if (a != nullptr && a->kind != FmtKind::kNil) {
    typeString(*a, out_);
    out_ += '=';
    printArg(*a, 'v');
    arg_ = a;
  } else {
    out_ += "<nil>";
  }
  out_ += ')';
  erroring_ = false;
}

void FmtPrinter::fmtBool(bool v, char32_t verb) {
  if (verb == 't' || verb == 'v') {
    padString(v ? "true" : "false");
  } else {
    badVerb(verb);
  }
}

void FmtPrinter::fmtIntegerBase(uint64_t u, int base, bool isSigned, char32_t verb, const char* digits) {
  bool negative = isSigned && static_cast<int64_t>(u) < 0;
  if (negative) u = -u;
  int64_t prec = 0;
  if (precPresent_) {
    prec = prec_;
    // Precision 0 and value 0 means "print nothing" but padding.
    if (prec == 0 && u == 0) {
      bool oldZero = zero_;
      zero_ = false;
      writePadding(wid_);
      zero_ = oldZero;
      return;
    }
  } else if (zero_ && !minus_ && widPresent_) {
    prec = wid_;
    if (negative || plus_ || space_) --prec;  // leave room for the sign
  }
  // Large precisions ask for many leading zeros: size the buffer by them.
  size_t size = 68 + static_cast<size_t>(std::max<int64_t>(prec, 0));
  char small[80];
  std::string big;
  char* buf = small;
  if (size > sizeof(small)) {
    big.resize(size);
    buf = big.data();
  }
  size_t i = size;
  switch (base) {
    case 10:
      while (u >= 10) {
        buf[--i] = static_cast<char>('0' + u % 10);
        u /= 10;
      }
      break;
    case 16:
      while (u >= 16) {
        buf[--i] = digits[u & 0xF];
        u >>= 4;
      }
      break;
    case 8:
      while (u >= 8) {
        buf[--i] = static_cast<char>('0' + (u & 7));
        u >>= 3;
      }
      break;
    case 2:
      while (u >= 2) {
        buf[--i] = static_cast<char>('0' + (u & 1));
        u >>= 1;
      }
      break;
  }
  buf[--i] = digits[u];
  while (i > 0 && prec > static_cast<int64_t>(size - i)) buf[--i] = '0';
  if (sharp_) {
    switch (base) {
      case 2:
        buf[--i] = 'b';
        buf[--i] = '0';
        break;
      case 8:
        if (buf[i] != '0') buf[--i] = '0';
        break;
      case 16:
        buf[--i] = digits[16];
        buf[--i] = '0';
        break;
    }
  }
  if (verb == 'O') {
    buf[--i] = 'o';
    buf[--i] = '0';
  }
  if (negative) {
    buf[--i] = '-';
  } else if (plus_) {
    buf[--i] = '+';
  } else if (space_) {
    buf[--i] = ' ';
  }
  // The zero flag was applied through the precision above.
  bool oldZero = zero_;
  zero_ = false;
  pad(std::string_view(buf + i, size - i));
  zero_ = oldZero;
}

void FmtPrinter::fmt0x64(uint64_t v, bool leading0x) {
  bool sharp = sharp_;
  sharp_ = leading0x;
  fmtIntegerBase(v, 16, false, 'v', kLower);
  sharp_ = sharp;
}

void FmtPrinter::fmtC(uint64_t c) {
  char32_t r = c > kMaxRune ? kRuneError : static_cast<char32_t>(c);
  std::string s;  // at most four bytes: no allocation
  AppendRune(s, r);
  pad(s);
}

void FmtPrinter::fmtQc(uint64_t c) {
  char32_t r = c > kMaxRune ? kRuneError : static_cast<char32_t>(c);
  std::string q;
  if (sharp_ && IsPrint(r)) {
    q += '\'';
    AppendRune(q, r);
    q += '\'';
  } else if (plus_) {
    AppendQuoteRuneToASCII(q, r);
  } else {
    AppendQuoteRune(q, r);
  }
  pad(q);
}

void FmtPrinter::fmtUnicode(uint64_t u) {
  std::string s;
  int64_t prec = 4;
  if (precPresent_ && prec_ > 4) prec = prec_;
  char hex[20];
  int n = 0;
  uint64_t x = u;
  do {
    hex[n++] = kUpper[x & 0xF];
    x >>= 4;
  } while (x != 0);
  s += "U+";
  for (int64_t i = n; i < prec; ++i) s += '0';
  while (n > 0) s += hex[--n];
  if (sharp_ && u <= kMaxRune && IsPrint(static_cast<char32_t>(u))) {
    s += " '";
    AppendRune(s, static_cast<char32_t>(u));
    s += '\'';
  }
  bool oldZero = zero_;
  zero_ = false;
  pad(s);
  zero_ = oldZero;
}

void FmtPrinter::fmtInteger(uint64_t v, bool isSigned, char32_t verb) {
  switch (verb) {
    case 'v':
      if (sharpV_ && !isSigned) {
        fmt0x64(v, true);
      } else {
        fmtIntegerBase(v, 10, isSigned, verb, kLower);
      }
      break;
    case 'd': fmtIntegerBase(v, 10, isSigned, verb, kLower); break;
    case 'b': fmtIntegerBase(v, 2, isSigned, verb, kLower); break;
    case 'o':
    case 'O': fmtIntegerBase(v, 8, isSigned, verb, kLower); break;
    case 'x': fmtIntegerBase(v, 16, isSigned, verb, kLower); break;
    case 'X': fmtIntegerBase(v, 16, isSigned, verb, kUpper); break;
    case 'c': fmtC(v); break;
    case 'q': fmtQc(v); break;
    case 'U': fmtUnicode(v); break;
    default: badVerb(verb); break;
  }
}

void FmtPrinter::fmtFloatPrec(double v, int bits, char verb, int prec) {
  if (precPresent_) prec = static_cast<int>(prec_);
  // One buffer per thread: float texts cost no allocation once it has grown.
  // Nothing below calls out to user code, so the buffer is never in use twice.
  static thread_local std::string scratch;
  std::string& num = scratch;
  num.clear();
  num += '+';
  appendFloat(num, v, bits, verb, prec);
  if (num[1] == '-' || num[1] == '+') {
    num.erase(0, 1);
  }
  if (space_ && num[0] == '+' && !plus_) num[0] = ' ';
  // Infinities and NaN are not numbers to pad with zeros.
  if (num[1] == 'I' || num[1] == 'N') {
    bool oldZero = zero_;
    zero_ = false;
    std::string_view s = num;
    if (num[1] == 'N' && !space_ && !plus_) s.remove_prefix(1);
    pad(s);
    zero_ = oldZero;
    return;
  }
  // The sharp flag keeps the point and the trailing zeros of %g.
  if (sharp_ && verb != 'b') {
    int digits = 0;
    if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') {
      digits = prec;
      if (digits == -1) digits = 6;
    }
    std::string tail;
    bool hasPoint = false;
    bool sawNonzero = false;
    for (size_t i = 1; i < num.size(); ++i) {
      char c = num[i];
      if (c == '.') {
        hasPoint = true;
      } else if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
        tail.assign(num, i);
        num.resize(i);
        break;
      } else {
        if (c != '0') sawNonzero = true;
        if (sawNonzero) --digits;
      }
    }
    if (!hasPoint) {
      if (num.size() == 2 && num[1] == '0') --digits;
      num += '.';
    }
    while (digits > 0) {
      num += '0';
      --digits;
    }
    num += tail;
  }
  if (plus_ || num[0] != '+') {
    // With zero padding the sign goes before the zeros.
    if (zero_ && !minus_ && widPresent_ && wid_ > static_cast<int64_t>(num.size())) {
      out_ += num[0];
      writePadding(wid_ - static_cast<int64_t>(num.size()));
      out_.append(num, 1);
      return;
    }
    pad(num);
    return;
  }
  pad(std::string_view(num).substr(1));
}

void FmtPrinter::fmtFloat(double v, int bits, char32_t verb) {
  switch (verb) {
    case 'v': fmtFloatPrec(v, bits, 'g', -1); break;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X': fmtFloatPrec(v, bits, sharpV_ ? 'g' : static_cast<char>(verb), -1); break;
    case 'f':
    case 'e':
    case 'E':
    case 'F': fmtFloatPrec(v, bits, static_cast<char>(verb), 6); break;
    default: badVerb(verb); break;
  }
}

void FmtPrinter::fmtQ(std::string_view s) {
  s = truncate(s);
  if (sharp_ && CanBackquote(s)) {
    std::string q;
    q.reserve(s.size() + 2);
    q += '`';
    q += s;
    q += '`';
    pad(q);
    return;
  }
  auto appendQuoted = plus_ ? AppendQuoteToASCII : AppendQuote;
  if (!widPresent_ || wid_ == 0) {
    appendQuoted(out_, s);
    return;
  }
  std::string q;
  appendQuoted(q, s);
  pad(q);
}

void FmtPrinter::fmtSbx(std::string_view s, const char* digits) {
  int64_t length = static_cast<int64_t>(s.size());
  if (precPresent_ && prec_ < length) length = prec_;
  int64_t width = 2 * length;
  if (width > 0) {
    if (space_) {
      if (sharp_) width *= 2;
      width += length - 1;
    } else if (sharp_) {
      width += 2;
    }
  } else {
    if (widPresent_) writePadding(wid_);
    return;
  }
  if (widPresent_ && wid_ > width && !minus_) writePadding(wid_ - width);
  if (sharp_) {
    out_ += '0';
    out_ += digits[16];
  }
  for (int64_t i = 0; i < length; ++i) {
    if (space_ && i > 0) {
      out_ += ' ';
      if (sharp_) {
        out_ += '0';
        out_ += digits[16];
      }
    }
    auto c = static_cast<unsigned char>(s[static_cast<size_t>(i)]);
    out_ += digits[c >> 4];
    out_ += digits[c & 0xF];
  }
  if (widPresent_ && wid_ > width && minus_) writePadding(wid_ - width);
}

void FmtPrinter::fmtString(std::string_view s, char32_t verb) {
  switch (verb) {
    case 'v':
      if (sharpV_) {
        fmtQ(s);
      } else {
        fmtS(s);
      }
      break;
    case 's': fmtS(s); break;
    case 'x': fmtSbx(s, kLower); break;
    case 'X': fmtSbx(s, kUpper); break;
    case 'q': fmtQ(s); break;
    default: badVerb(verb); break;
  }
}

void FmtPrinter::fmtBytes(const FmtArg& a, char32_t verb) {
  std::string_view b(a.v.s, a.n);
  switch (verb) {
    case 'v':
    case 'd':
      if (sharpV_) {
        typeString(a, out_);
        out_ += '{';
        for (size_t i = 0; i < b.size(); ++i) {
          if (i > 0) out_ += ", ";
          fmt0x64(static_cast<unsigned char>(b[i]), true);
        }
        out_ += '}';
      } else {
        out_ += '[';
        for (size_t i = 0; i < b.size(); ++i) {
          if (i > 0) out_ += ' ';
          fmtIntegerBase(static_cast<unsigned char>(b[i]), 10, false, verb, kLower);
        }
        out_ += ']';
      }
      break;
    case 's': fmtS(b); break;
    case 'x': fmtSbx(b, kLower); break;
    case 'X': fmtSbx(b, kUpper); break;
    case 'q': fmtQ(b); break;
    default: {
      // Other verbs apply to each byte, as to any list of integers.
      out_ += '[';
      FmtArg elem;
      elem.kind = FmtKind::kUint;
      elem.bits = 8;
      for (size_t i = 0; i < b.size(); ++i) {
        if (i > 0) out_ += ' ';
        elem.v.u = static_cast<unsigned char>(b[i]);
        const FmtArg* saved = arg_;
        arg_ = &elem;
        fmtInteger(elem.v.u, false, verb);
        arg_ = saved;
      }
      out_ += ']';
      break;
    }
  }
}

void FmtPrinter::fmtPointer(const FmtArg& a, char32_t verb) {
  uint64_t u = a.v.u;
  if (u == 0 && a.bits == kFmtNullTextPointer && !sharpV_ &&
      (verb == 'v' || verb == 's' || verb == 'x' || verb == 'X' || verb == 'q')) {
    fmtS("<nil>");
    return;
  }
  switch (verb) {
    case 'v':
      if (sharpV_) {
        out_ += '(';
        typeString(a, out_);
        out_ += ")(";
        if (u == 0) {
          out_ += "nil";
        } else {
          fmt0x64(u, true);
        }
        out_ += ')';
      } else if (u == 0) {
        padString("<nil>");
      } else {
        fmt0x64(u, !sharp_);
      }
      break;
    case 'p': fmt0x64(u, !sharp_); break;
    case 'b':
    case 'o':
    case 'd':
    case 'x':
    case 'X': fmtInteger(u, false, verb); break;
    default: badVerb(verb); break;
  }
}

// Values that print through their text (errors, String() types, durations,
// times) take the text verbs; %#v of them shows the text quoted.
void FmtPrinter::printTextValue(const FmtArg& a, std::string_view text, char32_t verb) {
  (void)a;
  switch (verb) {
    case 'v':
    case 's':
    case 'x':
    case 'X':
    case 'q': fmtString(text, verb); break;
    default: badVerb(verb); break;
  }
}

void FmtPrinter::printComposite(const FmtArg& a, char32_t verb) {
  // Elements take the verb of the whole; a verb no element takes shows per element.
  char32_t savedVerb = verb_;
  verb_ = verb;
  switch (a.kind) {
    case FmtKind::kList:
      if (sharpV_) {
        typeString(a, out_);
        out_ += '{';
      } else {
        out_ += '[';
      }
      a.visit(*this, a.v.obj);
      out_ += sharpV_ ? '}' : ']';
      break;
    case FmtKind::kMap:
      if (sharpV_) {
        typeString(a, out_);
        out_ += '{';
      } else {
        out_ += "map[";
      }
      a.visit(*this, a.v.obj);
      out_ += sharpV_ ? '}' : ']';
      break;
    case FmtKind::kRecord:
    case FmtKind::kRecordPtr:
      if (a.kind == FmtKind::kRecordPtr) out_ += '&';
      if (sharpV_) {
        std::string name;
        typeString(a, name);
        if (a.kind == FmtKind::kRecordPtr && !name.empty() && name[0] == '*') name.erase(0, 1);
        out_ += name;
      }
      out_ += '{';
      a.visit(*this, a.v.obj);
      out_ += '}';
      break;
    default: break;
  }
  verb_ = savedVerb;
}

void FmtPrinter::printArg(const FmtArg& a, char32_t verb) {
  arg_ = &a;
  if (a.kind == FmtKind::kNil) {
    if (verb == 'T' || verb == 'v' || depth_ > 0) {
      padString("<nil>");
    } else {
      badVerb(verb);
    }
    return;
  }
  if (verb == 'T') {
    std::string name;
    typeString(a, name);
    fmtS(name);
    return;
  }
  if (verb == 'p' && a.kind != FmtKind::kPointer) {
    if (a.kind == FmtKind::kRecordPtr || (a.kind == FmtKind::kStringer && a.bits == kFmtViaPointer)) {
      FmtArg ptr = a;
      ptr.kind = FmtKind::kPointer;
      ptr.v.u = reinterpret_cast<uintptr_t>(a.v.obj);
      fmtPointer(ptr, 'p');
    } else {
      badVerb(verb);
    }
    return;
  }
  switch (a.kind) {
    case FmtKind::kNil: break;
    case FmtKind::kBool: fmtBool(a.v.b, verb); break;
    case FmtKind::kInt: fmtInteger(static_cast<uint64_t>(a.v.i), true, verb); break;
    case FmtKind::kUint: fmtInteger(a.v.u, false, verb); break;
    case FmtKind::kFloat: fmtFloat(a.v.f, a.bits, verb); break;
    case FmtKind::kString: fmtString(std::string_view(a.v.s, a.n), verb); break;
    case FmtKind::kBytes: fmtBytes(a, verb); break;
    case FmtKind::kError: {
      const Error& e = *static_cast<const Error*>(a.v.obj);
      if (sharpV_ && verb == 'v') {
        out_ += "&errors.errorString{s:";
        AppendQuote(out_, e.Text());
        out_ += '}';
      } else if (verb == 'v' || verb == 's' || verb == 'x' || verb == 'X' || verb == 'q') {
        fmtString(e.Text(), verb);
      } else {
        // Other verbs see the error's record: "&{%!d(string=text)}".
        FmtArg text;
        text.kind = FmtKind::kString;
        text.v.s = e.Text().data();
        text.n = e.Text().size();
        out_ += "&{";
        arg_ = &text;
        badVerb(verb);
        arg_ = &a;
        out_ += '}';
      }
      break;
    }
    case FmtKind::kDuration:
      // A duration is a count of nanoseconds that prints as a text.
      if (sharpV_ || verb == 'd' || verb == 'b' || verb == 'o' || verb == 'O' || verb == 'c' ||
          verb == 'U') {
        fmtInteger(static_cast<uint64_t>(a.v.i), true, verb);
      } else {
        std::string text;
        AppendDuration(text, Duration(a.v.i));
        printTextValue(a, text, verb);
      }
      break;
    case FmtKind::kTime: {
      std::string text = FormatTime(TimePoint(Duration(a.v.i)), kTimeStringLayout);
      printTextValue(a, text, verb);
      break;
    }
    case FmtKind::kPointer: fmtPointer(a, verb); break;
    case FmtKind::kStringer: {
      // A String() that throws shows in the text instead of escaping Sprintf.
      std::string text;
      try {
        text = a.text(a.v.obj);
      } catch (const std::exception& ex) {
        panicText(verb, ex.what());
        break;
      } catch (...) {
        panicText(verb, "unknown exception");
        break;
      }
      printTextValue(a, text, verb);
      break;
    }
    case FmtKind::kRecordPtr:
      // Below the top level a pointer to a record prints as its address.
      if (depth_ > 0) {
        FmtArg ptr = a;
        ptr.kind = FmtKind::kPointer;
        ptr.v.u = reinterpret_cast<uintptr_t>(a.v.obj);
        fmtPointer(ptr, verb);
        break;
      }
      printComposite(a, verb);
      break;
    case FmtKind::kList:
    case FmtKind::kMap:
    case FmtKind::kRecord: printComposite(a, verb); break;
  }
}

int64_t FmtPrinter::intFromArg(const FmtArg* args, size_t count, size_t& argNum, bool& ok) {
  ok = false;
  int64_t num = 0;
  if (argNum < count) {
    const FmtArg& a = args[argNum];
    if (a.kind == FmtKind::kInt) {
      num = a.v.i;
      ok = true;
    } else if (a.kind == FmtKind::kUint) {
      if (a.v.u <= static_cast<uint64_t>(INT64_MAX)) {
        num = static_cast<int64_t>(a.v.u);
        ok = true;
      }
    }
    ++argNum;
    if (tooLarge(num)) {
      num = 0;
      ok = false;
    }
  }
  return num;
}

namespace {

// Reads a decimal number at format[i..end); too large numbers are not numbers.
bool parseNum(std::string_view format, size_t& i, int64_t& num) {
  size_t start = i;
  num = 0;
  for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i) {
    if (tooLarge(num)) return false;
    num = num * 10 + (format[i] - '0');
  }
  return i > start;
}

// An explicit argument index "[n]" at format[i]; returns whether one was there.
bool argNumberSlow(std::string_view format, size_t& i, size_t count, size_t& argNum, bool& good,
                   bool& reordered);

inline bool argNumber(std::string_view format, size_t& i, size_t count, size_t& argNum, bool& good,
                      bool& reordered) {
  if (i >= format.size() || format[i] != '[') return false;
  return argNumberSlow(format, i, count, argNum, good, reordered);
}

bool argNumberSlow(std::string_view format, size_t& i, size_t count, size_t& argNum, bool& good,
                   bool& reordered) {
  reordered = true;
  std::string_view rest = format.substr(i);
  if (rest.size() < 3) {
    i += 1;
    good = false;
    return false;
  }
  for (size_t j = 1; j < rest.size(); ++j) {
    if (rest[j] == ']') {
      size_t k = 1;
      int64_t n = 0;
      bool ok = parseNum(rest.substr(0, j), k, n);
      if (!ok || k != j) {
        i += j + 1;
        good = false;
        return false;
      }
      i += j + 1;
      int64_t index = n - 1;
      if (index >= 0 && static_cast<size_t>(index) < count) {
        argNum = static_cast<size_t>(index);
        return true;
      }
      good = false;
      return true;
    }
  }
  i += 1;
  good = false;
  return false;
}

}  // namespace

void FmtPrinter::doPrintf(std::string_view format, const FmtArg* args, size_t count) {
  size_t end = format.size();
  size_t argNum = 0;
  bool afterIndex = false;
  bool reordered = false;
  for (size_t i = 0; i < end;) {
    bool goodArgNum = true;
    size_t lasti = i;
    const void* pct = std::memchr(format.data() + i, '%', end - i);
    i = pct == nullptr ? end : static_cast<size_t>(static_cast<const char*>(pct) - format.data());
    if (i > lasti) out_.append(format.data() + lasti, i - lasti);
    if (i >= end) break;
    ++i;  // skip %
    clearFlags();
    // Flags.
    for (; i < end; ++i) {
      char c = format[i];
      if (c == '#') sharp_ = true;
      else if (c == '0') zero_ = !minus_;  // only pad with zeros to the left
      else if (c == '+') plus_ = true;
      else if (c == '-') {
        minus_ = true;
        zero_ = false;
      } else if (c == ' ') space_ = true;
      else break;
    }
    afterIndex = argNumber(format, i, count, argNum, goodArgNum, reordered);
    // Width.
    if (i < end && format[i] == '*') {
      ++i;
      wid_ = intFromArg(args, count, argNum, widPresent_);
      if (!widPresent_) out_ += "%!(BADWIDTH)";
      if (wid_ < 0) {
        wid_ = -wid_;
        minus_ = true;
        zero_ = false;
      }
      afterIndex = false;
    } else {
      widPresent_ = parseNum(format, i, wid_);
      if (afterIndex && widPresent_) goodArgNum = false;  // "%[3]2d"
    }
    // Precision.
    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (afterIndex) goodArgNum = false;  // "%[3].2d"
      afterIndex = argNumber(format, i, count, argNum, goodArgNum, reordered);
      if (i < end && format[i] == '*') {
        ++i;
        prec_ = intFromArg(args, count, argNum, precPresent_);
        if (prec_ < 0) {
          prec_ = 0;
          precPresent_ = false;
        }
        if (!precPresent_) out_ += "%!(BADPREC)";
        afterIndex = false;
      } else {
        precPresent_ = parseNum(format, i, prec_);
        if (!precPresent_) {
          prec_ = 0;
          precPresent_ = true;
        }
      }
    }
    if (!afterIndex) afterIndex = argNumber(format, i, count, argNum, goodArgNum, reordered);
    if (i >= end) {
      out_ += "%!(NOVERB)";
      break;
    }
    char32_t verb = static_cast<unsigned char>(format[i]);
    size_t size = 1;
    if (verb >= 0x80) {
      DecodedRune d = DecodeRune(format.substr(i));
      verb = d.rune;
      size = d.width;
    }
    i += size;

    if (verb == '%') {
      out_ += '%';  // takes no argument and ignores width and precision
      continue;
    }
    if (!goodArgNum) {
      out_ += "%!";
      AppendRune(out_, verb);
      out_ += "(BADINDEX)";
      continue;
    }
    if (argNum >= count) {
      out_ += "%!";
      AppendRune(out_, verb);
      out_ += "(MISSING)";
      continue;
    }
    const FmtArg& a = args[argNum];
    if (verb == 'w') {
      if (wrapErrs) {
        if (a.kind != FmtKind::kError) {
          arg_ = &a;
          if (a.kind == FmtKind::kNil) {
            out_ += "%!w(<nil>)";
          } else {
            badVerb('w');
          }
          ++argNum;
          continue;
        }
        if (wrapped == nullptr) wrapped = static_cast<const Error*>(a.v.obj);
      }
      verb = 'v';
    }
    if (verb == 'v') {
      sharpV_ = sharp_;
      sharp_ = false;
      plusV_ = plus_;
      plus_ = false;
    }
    verb_ = verb;
    depth_ = 0;
    printArg(a, verb);
    ++argNum;
  }
  if (!reordered && argNum < count) {
    clearFlags();
    out_ += "%!(EXTRA ";
    for (size_t k = argNum; k < count; ++k) {
      if (k > argNum) out_ += ", ";
      const FmtArg& a = args[k];
      if (a.kind == FmtKind::kNil) {
        out_ += "<nil>";
      } else {
        typeString(a, out_);
        out_ += '=';
        verb_ = 'v';
        depth_ = 0;
        printArg(a, 'v');
      }
    }
    out_ += ')';
  }
}

void fmtListElem(FmtPrinter& p, const FmtArg& elem, size_t index) { p.listElem(elem, index); }
void fmtMapEntry(FmtPrinter& p, const FmtArg& key, const FmtArg& value, size_t index) {
  p.mapEntry(key, value, index);
}
void fmtField(FmtPrinter& p, std::string_view name, const FmtArg& value, size_t index) {
  p.field(name, value, index);
}

void appendTypeName(std::string& out, const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string full = status == 0 && demangled != nullptr ? demangled : type.name();
  std::free(demangled);
  // Anonymous namespaces say nothing about where a type lives.
  static constexpr std::string_view kAnon = "(anonymous namespace)::";
  for (size_t at; (at = full.find(kAnon)) != std::string::npos;) full.erase(at, kAnon.size());
  std::string_view name = full;
  // A C++ name "convoy::server::model::Task" shows as the system's
  // "package.Type": the innermost namespace and the type.
  size_t templ = name.find('<');
  std::string_view head = name.substr(0, templ);
  size_t last = head.rfind("::");
  if (last != std::string_view::npos) {
    size_t prev = head.rfind("::", last == 0 ? 0 : last - 1);
    size_t start = prev == std::string_view::npos ? 0 : prev + 2;
    std::string_view pkg = head.substr(start, last - start);
    out += pkg;
    out += '.';
    out += name.substr(last + 2);
  } else {
    out += name;
  }
}

void formatTo(std::string& out, std::string_view format, const FmtArg* args, size_t count) {
  FmtPrinter p(out);
  out.reserve(out.size() + format.size() + 16 * count);
  p.doPrintf(format, args, count);
}

void formatLnTo(std::string& out, const FmtArg* args, size_t count) {
  FmtPrinter p(out);
  for (size_t i = 0; i < count; i++) {
    if (i > 0) out += ' ';
    p.printArg(args[i], 'v');
  }
  out += '\n';
}

Error errorf(std::string_view format, const FmtArg* args, size_t count) {
  std::string text;
  FmtPrinter p(text);
  p.wrapErrs = true;
  text.reserve(format.size() + 16 * count);
  p.doPrintf(format, args, count);
  if (p.wrapped != nullptr) return Error::Make(std::move(text), *p.wrapped);
  return Error::New(std::move(text));
}

}  // namespace convoy::internal
