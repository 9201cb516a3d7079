#include "lib/objstore/auth/sign_v4.h"

#include <algorithm>

#include "lib/objstore/auth/digest.h"

namespace objstore::auth {
namespace {

constexpr std::string_view kAlgorithm = "NOX4-HMAC-SHA256";

// Removes every occurrence of `secret` (and of its query-encoded form) from a text.
std::string redact(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (const std::string& s : {secret, URIEncode(secret, true)}) {
    for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at)) text.erase(at, s.size());
  }
  return text;
}

}  // namespace

bool defaultSigningHeaderV4(std::string_view name, bool isQuery) {
  return (name == "content-type" && !isQuery) || name.starts_with("x-nox");
}

bool defaultSigningQueryV4(std::string_view name) { return name != "x-nox-signature"; }

convoy::TimePoint UTCNow() { return convoy::RealClock().Now(); }

std::string SigningKey(const SigningKeyInfo& info) {
  return DeriveSigningKey(NoxV4Scheme(), info.Cred ? info.Cred->AccessKeySecret : "", info.Date, info.Region);
}

int64_t ExpiresSeconds(convoy::Duration validity) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(validity).count() / 1000;
}

SignV4::SignV4(std::shared_ptr<const Credentials> credentials, std::string region)
    : credentials_(std::move(credentials)),
      region_(std::move(region)),
      signingHeader_(defaultSigningHeaderV4),
      signingQuery_(defaultSigningQueryV4),
      now_(UTCNow),
      signingKey_(SigningKey) {}

SignV4& SignV4::WithSignLogger(DebugLogger logger) {
  logger_ = std::move(logger);
  return *this;
}
SignV4& SignV4::WithSigningKey(std::function<std::string(const SigningKeyInfo&)> fn) {
  signingKey_ = std::move(fn);
  return *this;
}
SignV4& SignV4::WithNow(std::function<convoy::TimePoint()> now) {
  now_ = std::move(now);
  return *this;
}
SignV4& SignV4::WithZone(convoy::TimeZone zone) {
  zone_ = std::move(zone);
  return *this;
}
SignV4& SignV4::WithSigningHeader(HeaderPredicate p) {
  signingHeader_ = std::move(p);
  return *this;
}
SignV4& SignV4::WithSigningQuery(QueryPredicate p) {
  signingQuery_ = std::move(p);
  return *this;
}

std::string SignV4::stamp() const {
  const convoy::TimePoint t = now_();
  if (!zone_) return ISOBasicTimestamp(t);
  return convoy::FormatTime(t, "20060102T150405", *zone_) + "Z";
}

void SignV4::logDebug(const SignResult& r, const std::string& token) const {
  if (!logger_) return;
  logger_("[nox] CanonicalString:\n" + redact(r.canonicalRequest, token) + "\n");
  logger_("[nox] StringToSign:\n" + r.stringToSign + "\n");
}

SignResult SignV4::SignHeaderFor(std::string_view method, std::string_view host, std::string_view path,
                                 const Values& query, const convoy::http::Header& header,
                                 convoy::http::Header* out) const {
  const std::string ts = stamp();
  const std::string date = ts.substr(0, 8);
  const std::string payloadHash = header.Get("X-Nox-Content-Sha256");

  const Credential cred = credentials_ ? credentials_->GetCredential() : Credential{};
  // Headers this signing sets replace the request's own copies on the wire
  // (a request signed again still carries the previous signing's), so only
  // the new values are signed.
  KVs headers = SelectHeaders(header, [&](std::string_view n) {
    if (n == "x-nox-date" || n == "date" || n == "host") return false;
    if (n == "x-nox-security-token" && !cred.SecurityToken.empty()) return false;
    return signingHeader_(n, false);
  });
  headers.push_back(KV{"x-nox-date", {ts}});
  headers.push_back(KV{"date", {ts}});
  headers.push_back(KV{"host", {std::string(host)}});
  if (!cred.SecurityToken.empty()) {
    headers.push_back(KV{"x-nox-security-token", {cred.SecurityToken}});
    out->Set("X-Nox-Security-Token", cred.SecurityToken);
  }
  SortKVs(headers);
  const KVs signedQuery = SelectQuery({&query}, signingQuery_);

  const std::string key = signingKey_(SigningKeyInfo{date, region_, &cred});
  SignResult r = doSign(NoxV4Scheme(), key, ts, Scope(NoxV4Scheme(), date, region_), method, path, signedQuery,
                        headers, payloadHash);
  std::string auth(kAlgorithm);
  auth.append(" Credential=").append(cred.AccessKeyID).append("/").append(Scope(NoxV4Scheme(), date, region_));
  auth.append(",SignedHeaders=").append(joinKeys(headers)).append(",Signature=").append(r.signature);
  out->Set("Authorization", auth);
  out->Set("X-Nox-Date", ts);
  out->Set("Date", ts);
  logDebug(r, cred.SecurityToken);
  return r;
}

SignResult SignV4::SignQueryFor(std::string_view method, std::string_view host, std::string_view path,
                                const Values& query, const convoy::http::Header& header, convoy::Duration validity,
                                Values* out) const {
  const std::string ts = stamp();
  const std::string date = ts.substr(0, 8);
  const Credential cred = credentials_ ? credentials_->GetCredential() : Credential{};
  const std::string scope = Scope(NoxV4Scheme(), date, region_);

  (*out)["X-Nox-Algorithm"] = {std::string(kAlgorithm)};
  (*out)["X-Nox-Credential"] = {cred.AccessKeyID + "/" + scope};
  (*out)["X-Nox-Date"] = {ts};
  (*out)["X-Nox-Expires"] = {std::to_string(ExpiresSeconds(validity))};
  if (!cred.SecurityToken.empty()) (*out)["X-Nox-Security-Token"] = {cred.SecurityToken};

  KVs headers = SelectHeaders(header, [&](std::string_view n) { return signingHeader_(n, true); });
  headers.push_back(KV{"host", {std::string(host)}});
  SortKVs(headers);
  (*out)["X-Nox-SignedHeaders"] = {joinKeys(headers)};

  // The request's own values of exactly these parameters are replaced by the
  // new ones; a parameter named in another letter case stays on the wire and
  // is signed like any other.
  KVs signedQuery = SelectQuery({&query}, [&](std::string_view n) {
    return signingQuery_(n) && n != "x-nox-signature";
  });
  std::erase_if(signedQuery, [&](const KV& kv) { return out->count(kv.Key) > 0; });
  for (KV& kv : SelectQuery({out}, signingQuery_)) signedQuery.push_back(std::move(kv));
  const std::string key = signingKey_(SigningKeyInfo{date, region_, &cred});
  SignResult r = doSign(NoxV4Scheme(), key, ts, scope, method, path, signedQuery, headers, kUnsignedPayload);
  (*out)["X-Nox-Signature"] = {r.signature};
  logDebug(r, cred.SecurityToken);
  return r;
}

convoy::http::Header SignV4::SignHeader(const Request& req) const {
  convoy::http::Header out;
  SignHeaderFor(req.Method, req.Host, req.Path, req.Query, req.Header, &out);
  return out;
}

Values SignV4::SignQuery(const Request& req, convoy::Duration validity) const {
  Values out;
  SignQueryFor(req.Method, req.Host, req.Path, req.Query, req.Header, validity, &out);
  return out;
}

}  // namespace objstore::auth
