// Zero-copy byte views of strings.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace basekit {

// A read-only byte view of the string's own storage; nothing is copied.
inline std::span<const uint8_t> StringToBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace basekit
