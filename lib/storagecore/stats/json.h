// Pieces of the compact JSON documents the statistics render.
#pragma once

#include <string>
#include <string_view>

namespace storagecore::stats {

// A JSON string literal; "<", ">" and "&" as \u003c, \u003e, \u0026 so the
// text is safe inside HTML, invalid UTF-8 as \ufffd.
void appendJSONString(std::string& out, std::string_view s);

}  // namespace storagecore::stats
