// The string-map JSON codec: a map of texts travels in one header value as a
// JSON object of string members ("biz-extra", mesh user data).
//
//   auto text = brisk::utils::Map2JSONStr(extra);      // Result<std::string>
//   auto back = brisk::utils::JSONStr2Map(*text);      // Result<StrMap>
//
// The reader knows only objects of string members and is lenient where the
// senders of these headers are: null reads as an empty map or text, a stray
// byte after a member ends the object, "{" also separates members, control
// characters and invalid UTF-8 inside strings are taken as they come.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/platform/error.h"

namespace brisk::utils {

using StrMap = std::unordered_map<std::string, std::string>;

// "{}" for an absent or empty map; no whitespace; <, > and & escaped.
convoy::Result<std::string> Map2JSONStr(const StrMap* m);
inline convoy::Result<std::string> Map2JSONStr(const StrMap& m) { return Map2JSONStr(&m); }

convoy::Result<StrMap> JSONStr2Map(std::string_view text);

}  // namespace brisk::utils
