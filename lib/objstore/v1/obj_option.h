// Per-call options of the v1 client: request headers, URL query parameters,
// and named values an operation looks up (the response-header sink).
//
//   client.GetObject(ctx, "k", {objstore::v1::WithHeader("x-nox-meta-a", "1"),
//                               objstore::v1::WithParam("versionId", "v9"),
//                               objstore::v1::WithResponseHeader(&replyHeaders)});
#pragma once

#include <any>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/error.h"
#include "lib/platform/http/header.h"

namespace objstore::v1 {

inline constexpr std::string_view kOptionHTTPHeader = "HTTPHeader";
inline constexpr std::string_view kOptionHTTPParameter = "HTTPParameter";
// The option name of the response-header sink (a convoy::http::Header*).
inline constexpr std::string_view kResponseHeaderOption = "x-response-header";

struct OptionValue {
  std::any Value;
  std::string Type;
};
using OptionMap = std::map<std::string, OptionValue>;
// Adds or changes entries of the map; must have no other effect (it runs again
// for each lookup).
using ObjOption = std::function<convoy::Error(OptionMap&)>;
using ObjOptions = std::vector<ObjOption>;

ObjOption WithHeader(std::string name, std::string value);
ObjOption WithParam(std::string name, std::string value);
// The reply's headers are stored in *sink when the operation gets a reply.
ObjOption WithResponseHeader(convoy::http::Header* sink);

// Runs the options and sets each header option on `h` (canonical name, value
// replacing any earlier one); the first option error is returned, `h` unchanged.
convoy::Error handleOptions(convoy::http::Header& h, const ObjOptions& opts);
// The Value of the entry named `name`, or `def` when there is none.
convoy::Result<std::any> findOption(const ObjOptions& opts, std::string_view name, std::any def);
// Name and value of every parameter option.
convoy::Result<std::map<std::string, std::string>> getRawParams(const ObjOptions& opts);
// Names sorted, query-escaped; a '+' in an escaped value becomes "%20".
std::string getURLParams(const std::map<std::string, std::string>& params);
// The URL with the parameter options appended after '?' or '&'; unchanged
// when there are none or an option fails.
std::string getURLByOption(std::string url, const ObjOptions& opts);
bool isEmptyString(std::string_view s);

// Form escaping of a query name or value: space as '+', every byte but
// A-Z a-z 0-9 - _ . ~ as %XX.
std::string QueryEscape(std::string_view s);
// Form encoding of a map: keys ascending, pairs joined by '&'.
std::string EncodeForm(const std::map<std::string, std::string>& values);

}  // namespace objstore::v1
