// The canonical forms that every HMAC request signature of the store (v4 and
// v1) and of S3 is computed over: percent-encoding, signed header and query
// lists, the canonical request, the string to sign and the derived key.
//
//   auto scheme = objstore::auth::NoxV4Scheme();
//   std::string creq = objstore::auth::canonicalRequest(scheme, "GET", "/a b/c", query, headers, kEmptySHA256);
//   std::string sig = objstore::auth::ComputeSignature(scheme, secret, "20240131", region, timestamp, creq);
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/clock.h"
#include "lib/platform/http/header.h"

namespace objstore::auth {

// Query parameters: name (case kept) to values in their given order.
using Values = std::map<std::string, std::vector<std::string>>;

// One signed header (lower-cased name) or query parameter (name as given).
struct KV {
  std::string Key;
  std::vector<std::string> Values;
};
using KVs = std::vector<KV>;

// Sorts by key in byte order; values keep their order.
void SortKVs(KVs& kvs);
// The keys sorted in byte order and joined by ';'.
std::string joinKeys(const KVs& kvs);

// Percent-encodes every byte but A-Z a-z 0-9 - _ . ~ with upper-case hex;
// '/' stays unless `encodeSlash`. Space is %20, never '+'.
std::string URIEncode(std::string_view text, bool encodeSlash);
// "/" for an empty path, else URIEncode with the slashes kept.
std::string encodePath(std::string_view path);

// What tells one v4-family scheme from another.
struct V4Scheme {
  std::string algorithm;    // "NOX4-HMAC-SHA256"
  std::string keyPrefix;    // prefix of the secret at the root of the key chain
  std::string service;      // "nox"
  std::string terminator;   // "request"
  std::string authSeparator;  // between the parts of the Authorization value
  // Canonical query order: false sorts by raw name keeping each name's values
  // in their given order; true sorts the encoded (name, value) pairs.
  bool sortEncodedPairs = false;
};
const V4Scheme& NoxV4Scheme();
const V4Scheme& S3V4Scheme();

// The canonical query of a scheme; an empty list gives "".
std::string encodeQuery(const V4Scheme& scheme, KVs kvs);
// The store's form (sorted by raw name, values in given order).
inline std::string encodeQuery(KVs kvs) { return encodeQuery(NoxV4Scheme(), std::move(kvs)); }

// Trims a header value and folds each inner run of white space to one space.
std::string NormalizeHeaderValue(std::string_view v);

// Headers whose lower-cased name `keep` accepts, values normalised, in the
// order of the map.
KVs SelectHeaders(const convoy::http::Header& h, const std::function<bool(std::string_view)>& keep);
// Parameters of each map whose lower-cased name `keep` accepts, names and
// values unchanged.
KVs SelectQuery(const std::vector<const Values*>& maps, const std::function<bool(std::string_view)>& keep);

// The canonical request: method, canonical URI, canonical query, one line per
// header (already sorted), an empty line, the signed names, the payload hash.
std::string canonicalRequest(const V4Scheme& scheme, std::string_view method, std::string_view path,
                             const KVs& query, const KVs& headers, std::string_view payloadHash);
// "<date>/<region>/<service>/<terminator>".
std::string Scope(const V4Scheme& scheme, std::string_view date, std::string_view region);
std::string StringToSign(const V4Scheme& scheme, std::string_view timestamp, std::string_view scope,
                         std::string_view canonicalRequest);
// The derived signing key (32 bytes): date, region, service, terminator.
std::string DeriveSigningKey(const V4Scheme& scheme, std::string_view secret, std::string_view date,
                             std::string_view region);

// The ISO 8601 basic UTC time stamp "20240131T235959Z" of t.
std::string ISOBasicTimestamp(convoy::TimePoint t);

// The three texts of one signing, kept for debug output and for tests.
struct SignResult {
  std::string canonicalRequest;
  std::string stringToSign;
  std::string signature;  // lower-case hex
};
SignResult doSign(const V4Scheme& scheme, std::string_view signingKey, std::string_view timestamp,
                  std::string_view scope, std::string_view method, std::string_view path, const KVs& query,
                  const KVs& headers, std::string_view payloadHash);

}  // namespace objstore::auth
