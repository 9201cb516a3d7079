// Aborting on arguments that only a programming error produces: the message
// goes to standard error and the process ends, as an assertion would.
#pragma once

#include <string_view>

namespace basekit {

[[noreturn]] void Fault(std::string_view message);

}  // namespace basekit
