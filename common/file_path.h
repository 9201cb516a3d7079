// Absolute, cleaned form of a local path, resolved against the working directory.
//
//   NormalizeFilePath("data/../in.csv");   // "/work/dir/in.csv"
#pragma once

#include <string>

namespace convoy::common {

// The path unchanged when the working directory cannot be read.
std::string NormalizeFilePath(const std::string& path);

}  // namespace convoy::common
