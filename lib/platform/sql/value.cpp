#include "lib/platform/sql/value.h"

#include <charconv>

namespace convoy::sql {

bool IsZero(const Value& v) {
  switch (v.index()) {
    case 0: return true;
    case 1: return std::get<int64_t>(v) == 0;
    case 2: return std::get<double>(v) == 0.0;
    default: return std::get<std::string>(v).empty();
  }
}

int64_t AsInt(const Value& v) {
  switch (v.index()) {
    case 1: return std::get<int64_t>(v);
    case 2: return static_cast<int64_t>(std::get<double>(v));
    case 3: {
      const auto& s = std::get<std::string>(v);
      int64_t n = 0;
      std::from_chars(s.data(), s.data() + s.size(), n);
      return n;
    }
    default: return 0;
  }
}

double AsDouble(const Value& v) {
  switch (v.index()) {
    case 1: return static_cast<double>(std::get<int64_t>(v));
    case 2: return std::get<double>(v);
    case 3: {
      try {
        return std::stod(std::get<std::string>(v));
      } catch (...) {
        return 0;
      }
    }
    default: return 0;
  }
}

std::string AsString(const Value& v) {
  switch (v.index()) {
    case 1: return std::to_string(std::get<int64_t>(v));
    case 2: {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, std::get<double>(v));
      return std::string(buf, r.ptr);
    }
    case 3: return std::get<std::string>(v);
    default: return {};
  }
}

}  // namespace convoy::sql
