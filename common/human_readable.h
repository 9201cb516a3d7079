// Byte counts for people: "512 B", "1.5 KB", "2.0 GB" (powers of 1024).
#pragma once

#include <cstdint>
#include <string>

namespace convoy::common {

std::string HumanReadable(int64_t bytes);

}  // namespace convoy::common
