#include "lib/objstore/auth/signer_v1.h"

#include <array>

#include "lib/objstore/auth/digest.h"

namespace objstore::auth::v1 {
namespace {

constexpr std::array<std::string_view, 3> kSignedHeaders = {"range", "x-nox-copy-source", "x-nox-copy-dst"};
constexpr std::array<std::string_view, 6> kUnsignedQuery = {"timeout",        "nox-algorithm", "nox-expiration",
                                                            "nox-signature", "nox-signame",   "nox-credentials"};

// The whole name must match ^[\w\-]*$ (ASCII word characters and '-').
bool validName(std::string_view name) {
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

int64_t unixSeconds(convoy::TimePoint t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

bool DefaultSigningHeaderV1(std::string_view name) {
  for (auto h : kSignedHeaders)
    if (name == h) return true;
  return false;
}

bool DefaultSigningQueryV1(std::string_view name) {
  for (auto q : kUnsignedQuery)
    if (name == q) return false;
  return true;
}

convoy::TimePoint DefaultNowV1() { return convoy::RealClock().Now(); }

SignerV1::SignerV1(std::string accessKey, std::string secretKey, std::string region, std::string service)
    : AccessKey(std::move(accessKey)),
      SecretKey(std::move(secretKey)),
      Region(std::move(region)),
      Service(std::move(service)) {}

std::string SignerV1::CanonicalRequest(std::string_view method, std::string_view path, std::string_view name,
                                       const KVs& headers, KVs query, int64_t expiry) {
  std::string out;
  out.reserve(1024);
  out.append(method).append("\n").append(path).append("\n");
  if (!query.empty()) {
    SortKVs(query);
    for (size_t i = 0; i < query.size(); ++i) {
      if (i) out += '&';
      out.append(query[i].Key).append("=");
      if (!query[i].Values.empty()) out.append(query[i].Values.front());
    }
    out += '\n';
  }
  if (!headers.empty()) {
    for (size_t i = 0; i < headers.size(); ++i) {
      if (i) out += '\n';
      out.append(headers[i].Key).append(":");
      if (!headers[i].Values.empty()) out.append(headers[i].Values.front());
    }
    out += '\n';
  }
  out.append(name).append("\n").append(std::to_string(expiry));
  return out;
}

std::string SignerV1::Signature(std::string_view secret, std::string_view canonicalRequest) {
  return Base64URLUnpadded(hmacSHA256(secret, canonicalRequest)).substr(0, 30);
}

std::string SignerV1::CredentialText(convoy::TimePoint now) const {
  return AccessKey + "/" + convoy::FormatTime(now, "20060102", Zone) + "/" + Region + "/" + Service + "/sig_request";
}

convoy::Result<V1SignResult> SignerV1::SignDetailed(const SignParams& p, bool queryForm) const {
  return signAt(p, queryForm, Now());
}

convoy::Result<V1SignResult> SignerV1::signAt(const SignParams& p, bool queryForm, convoy::TimePoint now) const {
  if (!validName(p.Name)) return convoy::Unexpected(ErrInvalidArgs);
  KVs headers;
  KVs query;
  if (queryForm || !p.IsCopy) {
    for (const auto& [name, values] : p.Query)
      if (SigningQuery(name)) query.push_back(KV{name, values});
  }
  if (!queryForm && !p.IsCopy) {
    for (const auto& [name, values] : p.Header) {
      std::string key = lower(name);
      if (SigningHeader(key)) headers.push_back(KV{std::move(key), values});
    }
    SortKVs(headers);
  }
  V1SignResult r;
  r.expiry = unixSeconds(now + p.TTL);
  r.canonicalRequest = CanonicalRequest(p.Method, p.Path, p.Name, headers, std::move(query), r.expiry);
  r.signature = Signature(SecretKey, r.canonicalRequest);
  return r;
}

convoy::Result<convoy::http::Header> SignerV1::SignHeader(const SignParams& p) const {
  // One clock reading gives both the expiry and the credential date.
  const convoy::TimePoint now = Now();
  CONVOY_ASSIGN_OR_RETURN(V1SignResult r, signAt(p, false, now));
  std::string value = "NOX-HMAC-SHA256 expiration=" + std::to_string(r.expiry) + ",signame=" + p.Name +
                      ",signature=" + r.signature;
  if (!AccessKey.empty()) value += ",credentials=" + CredentialText(now);
  convoy::http::Header out;
  out.Set(p.IsCopy ? "X-Nox-Copy-Signature" : "X-Nox-Signature", value);
  return out;
}

convoy::Result<Values> SignerV1::SignQuery(const SignParams& p) const {
  const convoy::TimePoint now = Now();
  CONVOY_ASSIGN_OR_RETURN(V1SignResult r, signAt(p, true, now));
  Values out;
  out["nox-algorithm"] = {"NOX-HMAC-SHA256"};
  out["nox-expiration"] = {std::to_string(r.expiry)};
  out["nox-signature"] = {r.signature};
  out["nox-signame"] = {p.Name};
  if (!AccessKey.empty()) out["nox-credentials"] = {CredentialText(now)};
  return out;
}

}  // namespace objstore::auth::v1
