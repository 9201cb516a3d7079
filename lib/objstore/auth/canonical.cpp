#include "lib/objstore/auth/canonical.h"

#include <algorithm>
#include <array>
#include <ctime>

#include "lib/objstore/auth/digest.h"

namespace objstore::auth {
namespace {

constexpr std::array<bool, 256> makeUnreserved() {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  t['-'] = t['_'] = t['.'] = t['~'] = true;
  return t;
}
constexpr std::array<bool, 256> kUnreserved = makeUnreserved();

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

void SortKVs(KVs& kvs) {
  std::stable_sort(kvs.begin(), kvs.end(), [](const KV& a, const KV& b) { return a.Key < b.Key; });
}

std::string joinKeys(const KVs& kvs) {
  std::vector<std::string_view> keys;
  keys.reserve(kvs.size());
  for (const auto& kv : kvs) keys.push_back(kv.Key);
  std::sort(keys.begin(), keys.end());
  std::string out;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ';';
    out += keys[i];
  }
  return out;
}

std::string URIEncode(std::string_view text, bool encodeSlash) {
  // Count first so the output is made once at its exact size.
  size_t escapes = 0;
  for (unsigned char b : text)
    if (!kUnreserved[b] && (b != '/' || encodeSlash)) ++escapes;
  if (escapes == 0) return std::string(text);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(text.size() + 2 * escapes, '\0');
  size_t j = 0;
  for (unsigned char b : text) {
    if (kUnreserved[b] || (b == '/' && !encodeSlash)) {
      out[j++] = static_cast<char>(b);
    } else {
      out[j++] = '%';
      out[j++] = kHex[b >> 4];
      out[j++] = kHex[b & 15];
    }
  }
  return out;
}

std::string encodePath(std::string_view path) { return path.empty() ? std::string("/") : URIEncode(path, false); }

const V4Scheme& NoxV4Scheme() {
  static const V4Scheme s{"NOX4-HMAC-SHA256", "", "nox", "request", ",", false};
  return s;
}

const V4Scheme& S3V4Scheme() {
  static const V4Scheme s{"AWS4-HMAC-SHA256", "AWS4", "s3", "aws4_request", ", ", true};
  return s;
}

std::string encodeQuery(const V4Scheme& scheme, KVs kvs) {
  std::string out;
  if (kvs.empty()) return out;
  if (scheme.sortEncodedPairs) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& kv : kvs)
      for (const auto& v : kv.Values) pairs.emplace_back(URIEncode(kv.Key, true), URIEncode(v, true));
    std::sort(pairs.begin(), pairs.end());
    for (const auto& [k, v] : pairs) {
      if (!out.empty()) out += '&';
      out += k;
      out += '=';
      out += v;
    }
    return out;
  }
  SortKVs(kvs);
  for (const auto& kv : kvs) {
    const std::string key = URIEncode(kv.Key, true);
    for (const auto& v : kv.Values) {
      if (!out.empty()) out += '&';
      out += key;
      out += '=';
      out += URIEncode(v, true);
    }
  }
  return out;
}

std::string NormalizeHeaderValue(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && isSpace(v[i])) ++i;
    if (i == v.size()) break;
    if (!out.empty()) out += ' ';
    while (i < v.size() && !isSpace(v[i])) out += v[i++];
  }
  return out;
}

KVs SelectHeaders(const convoy::http::Header& h, const std::function<bool(std::string_view)>& keep) {
  KVs out;
  for (const auto& [name, values] : h) {
    std::string key = lower(name);
    if (!keep(key)) continue;
    KV kv{std::move(key), {}};
    kv.Values.reserve(values.size());
    for (const auto& v : values) kv.Values.push_back(NormalizeHeaderValue(v));
    out.push_back(std::move(kv));
  }
  return out;
}

KVs SelectQuery(const std::vector<const Values*>& maps, const std::function<bool(std::string_view)>& keep) {
  KVs out;
  size_t n = 0;
  for (const auto* m : maps) n += m ? m->size() : 0;
  out.reserve(n);
  for (const auto* m : maps) {
    if (!m) continue;
    for (const auto& [name, values] : *m)
      if (keep(lower(name))) out.push_back(KV{name, values});
  }
  return out;
}

std::string canonicalRequest(const V4Scheme& scheme, std::string_view method, std::string_view path,
                             const KVs& query, const KVs& headers, std::string_view payloadHash) {
  std::string out;
  out.reserve(512);
  out.append(method).append("\n");
  out.append(encodePath(path)).append("\n");
  out.append(encodeQuery(scheme, query)).append("\n");
  for (const auto& kv : headers) {
    out.append(kv.Key).append(":");
    for (size_t i = 0; i < kv.Values.size(); ++i) {
      if (i) out += ',';
      out += kv.Values[i];
    }
    out += '\n';
  }
  out += '\n';
  for (size_t i = 0; i < headers.size(); ++i) {
    if (i) out += ';';
    out += headers[i].Key;
  }
  out += '\n';
  out.append(payloadHash.empty() ? kEmptySHA256 : payloadHash);
  return out;
}

std::string Scope(const V4Scheme& scheme, std::string_view date, std::string_view region) {
  std::string out;
  out.append(date).append("/").append(region).append("/").append(scheme.service).append("/").append(scheme.terminator);
  return out;
}

std::string StringToSign(const V4Scheme& scheme, std::string_view timestamp, std::string_view scope,
                         std::string_view canonicalRequest) {
  std::string out;
  out.reserve(144);
  out.append(scheme.algorithm).append("\n").append(timestamp).append("\n").append(scope).append("\n");
  out.append(SHA256Hex(canonicalRequest));
  return out;
}

std::string DeriveSigningKey(const V4Scheme& scheme, std::string_view secret, std::string_view date,
                             std::string_view region) {
  std::string root = scheme.keyPrefix;
  root.append(secret);
  const std::string kDate = hmacSHA256(root, date);
  const std::string kRegion = hmacSHA256(kDate, region);
  const std::string kService = hmacSHA256(kRegion, scheme.service);
  return hmacSHA256(kService, scheme.terminator);
}

std::string ISOBasicTimestamp(convoy::TimePoint t) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

SignResult doSign(const V4Scheme& scheme, std::string_view signingKey, std::string_view timestamp,
                  std::string_view scope, std::string_view method, std::string_view path, const KVs& query,
                  const KVs& headers, std::string_view payloadHash) {
  SignResult r;
  r.canonicalRequest = canonicalRequest(scheme, method, path, query, headers, payloadHash);
  r.stringToSign = StringToSign(scheme, timestamp, scope, r.canonicalRequest);
  r.signature = HexLower(hmacSHA256(signingKey, r.stringToSign));
  return r;
}

}  // namespace objstore::auth
