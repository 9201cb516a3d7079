#include "lib/objstore/v2/object_meta.h"

#include <cctype>
#include <charconv>

#include "lib/objstore/v2/request.h"
#include "lib/platform/timefmt.h"

namespace nox {
namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

constexpr std::string_view kMetaPrefix = "x-nox-meta-";

}  // namespace

std::vector<std::string> CustomMeta::AllKeys() const {
  std::vector<std::string> out;
  for (const auto& [k, v] : m_) out.push_back(k);
  return out;
}

std::pair<std::string, bool> CustomMeta::Get(const std::string& key) const {
  auto it = m_.find(lower(key));
  if (it == m_.end()) return {"", false};
  return {it->second, true};
}

void CustomMeta::Range(const std::function<bool(const std::string&, const std::string&)>& fn) const {
  for (const auto& [k, v] : m_) {
    if (!fn(k, v)) return;
  }
}

namespace {

void addMeta(std::map<std::string, std::string>& out, const std::string& rawName, const std::string& rawValue) {
  std::string name = lower(queryUnescape(rawName).value_or(""));
  out[name] = queryUnescape(rawValue).value_or(rawValue);
}

}  // namespace

std::map<std::string, std::string> userMetadata(const convoy::http::Header& header) {
  std::map<std::string, std::string> out;
  for (const auto& [name, values] : header) {
    if (name.size() < kMetaPrefix.size() || lower(name.substr(0, kMetaPrefix.size())) != kMetaPrefix) continue;
    addMeta(out, name.substr(kMetaPrefix.size()), values.empty() ? "" : values.front());
  }
  return out;
}

std::shared_ptr<Metadata> parseUserMetaData(const std::vector<userMeta>& list) {
  if (list.empty()) return nullptr;
  std::map<std::string, std::string> m;
  for (const auto& e : list) addMeta(m, e.Key, e.Value);
  return std::make_shared<CustomMeta>(std::move(m));
}

bool parseHeaderBool(const std::string& v) {
  return v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True";
}

convoy::TimePoint parseHTTPDate(const std::string& v) {
  if (v.empty()) return {};
  auto t = convoy::ParseTime("Mon, 02 Jan 2006 15:04:05 GMT", v);
  return t ? *t : convoy::TimePoint{};
}

uint64_t headerUint(const convoy::http::Header& h, const std::string& name) {
  std::string v = h.Get(name);
  uint64_t out = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (ec != std::errc{} || p != v.data() + v.size() || v.empty()) return 0;
  return out;
}

int64_t headerInt(const convoy::http::Header& h, const std::string& name, bool* ok) {
  std::string v = h.Get(name);
  int64_t out = 0;
  const char* begin = v.data();
  if (!v.empty() && v[0] == '+') ++begin;
  auto [p, ec] = std::from_chars(begin, v.data() + v.size(), out);
  bool good = !v.empty() && ec == std::errc{} && p == v.data() + v.size();
  if (ok) *ok = good;
  return good ? out : 0;
}

void ObjectMeta::fromResponse(const Response& resp) {
  const auto& h = resp.Header;
  ContentLength = resp.ContentLength;
  ContentType = h.Get("Content-Type");
  ContentMD5 = h.Get("Content-MD5");
  ContentLanguage = h.Get("Content-Language");
  ContentEncoding = h.Get("Content-Encoding");
  ContentDisposition = h.Get("Content-Disposition");
  LastModified = h.Get("Last-Modified");
  CacheControl = h.Get("Cache-Control");
  Expires = h.Get("Expires");
  ETag = h.Get("ETag");
  VersionID = h.Get("X-Nox-Version-Id");
  DeleteMarker = parseHeaderBool(h.Get("X-Nox-Delete-Marker"));
  ObjectType = h.Get("X-Nox-Object-Type");
  StorageClass = h.Get("X-Nox-Storage-Class");
  Restore = h.Get("X-Nox-Restore");
  Metadata = userMetadata(h);
  Tag = h.Get("X-Nox-Tag");
  SSECustomerAlgorithm = h.Get("X-Nox-Server-Side-Encryption-Customer-Algorithm");
  SSECustomerKeyMD5 = h.Get("X-Nox-Server-Side-Encryption-Customer-Key-MD5");
  CSType = h.Get("X-Nox-Cs-Type");
}

void ObjectMetaV2::fromResponseV2(const Response& resp) {
  const auto& h = resp.Header;
  ETag = h.Get("ETag");
  LastModified = parseHTTPDate(h.Get("Last-Modified"));
  DeleteMarker = parseHeaderBool(h.Get("X-Nox-Delete-Marker"));
  SSECAlgorithm = h.Get("X-Nox-Server-Side-Encryption-Customer-Algorithm");
  SSECKeyMD5 = h.Get("X-Nox-Server-Side-Encryption-Customer-Key-MD5");
  VersionID = h.Get("X-Nox-Version-Id");
  WebsiteRedirectLocation = h.Get("X-Nox-Website-Redirect-Location");
  ObjectType = h.Get("X-Nox-Object-Type");
  HashCrc64ecma = headerUint(h, "X-Nox-Hash-Crc64ecma");
  StorageClass = h.Get("X-Nox-Storage-Class");
  Meta = std::make_shared<CustomMeta>(userMetadata(h));
  ContentLength = headerInt(h, "Content-Length");
  ContentType = h.Get("Content-Type");
  CacheControl = h.Get("Cache-Control");
  ContentDisposition = queryUnescape(h.Get("Content-Disposition")).value_or("");
  ContentEncoding = h.Get("Content-Encoding");
  ContentLanguage = h.Get("Content-Language");
  Expires = parseHTTPDate(h.Get("Expires"));
}

}  // namespace nox
