// Reading the store's JSON documents as the client expects them: one
// value from the front of a body (bytes after it are not read), object keys
// matched without regard to letter case, unknown keys ignored, null leaving a
// field as it was, a value of the wrong type failing the decoding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/platform/error.h"

namespace objstore::v1::jsonread {

using json = nlohmann::json;

// The first JSON value of `body`; an error for an empty or broken one.
convoy::Result<json> ParseFirst(std::string_view body);

// The member under `key`: an exact match first, else the first key equal
// without regard to ASCII case. Null for a missing member or a non-object.
const json* Find(const json& obj, std::string_view key);

// Each reads `obj[key]` into `out`: absent or null leaves `out`; a value of
// another type returns false.
bool Str(const json& obj, std::string_view key, std::string& out);
bool Int(const json& obj, std::string_view key, int64_t& out);
bool Bool(const json& obj, std::string_view key, bool& out);
bool Float(const json& obj, std::string_view key, double& out);

}  // namespace objstore::v1::jsonread
