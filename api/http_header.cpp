#include "api/http_header.h"

#include "api/op_log.h"
#include "lib/platform/timefmt.h"

namespace convoy::api {
namespace {

std::optional<std::string> nonEmpty(const http::Header& h, std::string_view name) {
  std::string v = h.Get(name);
  if (v.empty()) return std::nullopt;
  return v;
}

}  // namespace

HttpStandardHeader getHttpHeader(const http::Header& h) {
  HttpStandardHeader out;
  out.ContentType = nonEmpty(h, "Content-Type");
  out.ContentDisposition = nonEmpty(h, "Content-Disposition");
  out.ContentEncoding = nonEmpty(h, "Content-Encoding");
  out.ContentLanguage = nonEmpty(h, "Content-Language");
  out.CacheControl = nonEmpty(h, "Cache-Control");
  if (const std::string expires = h.Get("Expires"); !expires.empty()) {
    // The three date forms HTTP allows, always in GMT.
    Result<TimePoint> t = ParseTime(kHTTPTime, expires);
    if (!t) t = ParseTime("Monday, 02-Jan-06 15:04:05 GMT", expires);
    if (!t) t = ParseTime("Mon Jan _2 15:04:05 2006", expires);
    if (t) {
      out.Expires = *t;
    } else {
      opLog("error", "parse expires error, expires=%s, err=%s", expires, t.error().Text());
    }
  }
  return out;
}

}  // namespace convoy::api
