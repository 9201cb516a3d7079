// A small SQL column value model and the nullable 64-bit integer conversion
// that the library's enumerations use to travel through SQL columns.
//
//   SqlValue v = std::string("7");
//   auto n = ScanNullInt64(v);   // n->value == 7, n->valid == true
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "lib/platform/error.h"

namespace idlcraft::meta {

// NULL, an integer, a float, a boolean, a text or bytes, as a driver hands them.
using SqlValue = std::variant<std::monostate, int64_t, double, bool, std::string, std::vector<uint8_t>>;

struct NullInt64 {
  int64_t value = 0;
  bool valid = false;
};

// The standard conversion of a column value to a nullable 64-bit integer:
// NULL is invalid with 0; integers pass; booleans give 0 or 1; text or bytes
// must hold a base-10 integer; a float must be integral and in range.
convoy::Result<NullInt64> ScanNullInt64(const SqlValue& src);

// Shared body of the enumerations' Scan: the number to store (0 on failure) and the error.
inline convoy::Error ScanEnum(int64_t& out, const SqlValue& src) {
  auto r = ScanNullInt64(src);
  if (!r) {
    out = 0;
    return r.error();
  }
  out = r->valid ? r->value : 0;
  return {};
}

}  // namespace idlcraft::meta
