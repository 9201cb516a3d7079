#include "lib/idlcraft/meta/sql_value.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace idlcraft::meta {

namespace {

convoy::Result<int64_t> parseDecimal(const std::string& s) {
  if (s.empty()) return convoy::Unexpected(convoy::Error::New("converting empty text to int64: invalid syntax"));
  size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  bool ok = i < s.size();
  for (size_t j = i; j < s.size(); ++j) ok = ok && s[j] >= '0' && s[j] <= '9';
  errno = 0;
  long long v = ok ? std::strtoll(s.c_str(), nullptr, 10) : 0;
  if (!ok) {
    return convoy::Unexpected(convoy::Error::New("converting text \"" + s + "\" to int64: invalid syntax"));
  }
  if (errno == ERANGE) {
    return convoy::Unexpected(convoy::Error::New("converting text \"" + s + "\" to int64: value out of range"));
  }
  return static_cast<int64_t>(v);
}

}  // namespace

convoy::Result<NullInt64> ScanNullInt64(const SqlValue& src) {
  struct Visitor {
    convoy::Result<NullInt64> operator()(std::monostate) const { return NullInt64{}; }
    convoy::Result<NullInt64> operator()(int64_t v) const { return NullInt64{v, true}; }
    convoy::Result<NullInt64> operator()(bool v) const { return NullInt64{v ? 1 : 0, true}; }
    convoy::Result<NullInt64> operator()(double v) const {
      if (std::isfinite(v) && std::trunc(v) == v && v >= -9.2233720368547758e18 && v < 9.2233720368547758e18) {
        return NullInt64{static_cast<int64_t>(v), true};
      }
      return convoy::Unexpected(convoy::Error::New("converting a non-integral float to int64"));
    }
    convoy::Result<NullInt64> operator()(const std::string& s) const {
      auto r = parseDecimal(s);
      if (!r) return convoy::Unexpected(r.error());
      return NullInt64{*r, true};
    }
    convoy::Result<NullInt64> operator()(const std::vector<uint8_t>& b) const {
      auto r = parseDecimal(std::string(b.begin(), b.end()));
      if (!r) return convoy::Unexpected(r.error());
      return NullInt64{*r, true};
    }
  };
  return std::visit(Visitor{}, src);
}

}  // namespace idlcraft::meta
