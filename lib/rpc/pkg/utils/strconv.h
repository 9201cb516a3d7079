// Copy-free views between bytes and text, decimal widths, and function names
// for option records.
#pragma once

#include <cstdint>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

namespace brisk::utils {

// Views over the same bytes; the bytes must outlive the view and stay unchanged.
inline std::string_view SliceByteToString(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline std::span<const uint8_t> StringToSliceByte(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Number of decimal digits of n (1 for 0..9).
int GetUIntLen(uint64_t n);

// The qualified name of the calling function: callers pass
// std::source_location::current() where the function is made or applied.
std::string GetFuncName(const std::source_location& where = std::source_location::current());

}  // namespace brisk::utils
