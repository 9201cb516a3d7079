// Values that travel between the SQL layer and the drivers: NULL, a 64-bit
// integer, a double or a byte string (text and blobs alike).
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace convoy::sql {

struct Null {
  friend bool operator==(Null, Null) { return true; }
};

using Value = std::variant<Null, int64_t, double, std::string>;

inline bool IsNull(const Value& v) { return std::holds_alternative<Null>(v); }
// NULL, 0, 0.0 and "" are the zero values a declared default replaces.
bool IsZero(const Value& v);
// The integer of a value: integers as they are, doubles truncated, text parsed; NULL is 0.
int64_t AsInt(const Value& v);
double AsDouble(const Value& v);
// The text of a value: text as it is, numbers in decimal, NULL as "".
std::string AsString(const Value& v);

// One value bound to a placeholder, or a list bound to one placeholder that
// the builder expands to "(?, ?, ...)".
struct Arg {
  Arg(Value v) : value(std::move(v)) {}  // NOLINT
  Arg(int v) : value(int64_t{v}) {}      // NOLINT
  Arg(unsigned v) : value(int64_t{v}) {}  // NOLINT
  Arg(long v) : value(int64_t{v}) {}      // NOLINT
  Arg(long long v) : value(int64_t{v}) {}  // NOLINT
  Arg(unsigned long v) : value(static_cast<int64_t>(v)) {}  // NOLINT
  Arg(unsigned long long v) : value(static_cast<int64_t>(v)) {}  // NOLINT
  Arg(bool v) : value(int64_t{v ? 1 : 0}) {}  // NOLINT
  Arg(double v) : value(v) {}  // NOLINT
  Arg(const char* v) : value(std::string(v)) {}  // NOLINT
  Arg(std::string v) : value(std::move(v)) {}  // NOLINT
  Arg(Null) : value(Null{}) {}  // NOLINT
  template <typename T>
  Arg(const std::vector<T>& items) : isList(true) {  // NOLINT
    for (const auto& i : items) list.push_back(Arg(i).value);
  }

  bool isList = false;
  Value value;
  std::vector<Value> list;
};

}  // namespace convoy::sql
