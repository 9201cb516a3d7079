// Lexical path helpers with the server's long-standing rules: `CleanPath`
// removes "." and ".." elements and doubled separators ("" becomes "."),
// `JoinPath` joins non-empty elements and cleans the result.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace convoy::server::config {

std::string CleanPath(std::string_view path);
std::string JoinPath(std::initializer_list<std::string_view> elems);

}  // namespace convoy::server::config
