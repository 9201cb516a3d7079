// Stops the process for a programming error inside the framework (an option
// applied twice, an unknown payload codec): the message goes to stderr.
#pragma once

#include <string_view>

namespace brisk::utils {

[[noreturn]] void StopProcess(std::string_view message);

}  // namespace brisk::utils
