// Small text helpers shared by the environment readers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace env {

// Without white space at both ends.
std::string trimSpace(std::string_view s);
// Split at every `sep` (empty fields kept, like splitting "a  b" gives three).
std::vector<std::string> splitExact(std::string_view s, char sep);
// Reads a whole file; false when it cannot be read.
bool readFile(const std::string& path, std::string* out);

}  // namespace env
