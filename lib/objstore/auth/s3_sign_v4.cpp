#include "lib/objstore/auth/s3_sign_v4.h"

#include <algorithm>
#include <cctype>

namespace objstore::auth {
namespace {

// Headers the signer sets itself; a caller's copies are replaced, not signed twice.
bool ownHeader(std::string_view n) {
  return n == "host" || n == "x-amz-date" || n == "x-amz-content-sha256" || n == "x-amz-security-token";
}

}  // namespace

bool defaultS3SigningHeader(std::string_view n) {
  return n != "authorization" && n != "user-agent" && n != "expect" && n != "x-amzn-trace-id";
}

S3SignerV4::S3SignerV4(std::shared_ptr<const Credentials> credentials, std::string region, std::string service)
    : credentials_(std::move(credentials)), region_(std::move(region)), scheme_(S3V4Scheme()), now_(UTCNow) {
  scheme_.service = std::move(service);
}

S3SignerV4& S3SignerV4::WithNow(std::function<convoy::TimePoint()> now) {
  now_ = std::move(now);
  return *this;
}

SignResult S3SignerV4::SignHeaderFor(const Request& req, std::string_view payloadHash,
                                     convoy::http::Header* out) const {
  const std::string ts = ISOBasicTimestamp(now_());
  const std::string date = ts.substr(0, 8);
  const Credential cred = credentials_ ? credentials_->GetCredential() : Credential{};
  const std::string scope = Scope(scheme_, date, region_);

  KVs headers = SelectHeaders(req.Header, [](std::string_view n) { return defaultS3SigningHeader(n) && !ownHeader(n); });
  headers.push_back(KV{"host", {req.Host}});
  headers.push_back(KV{"x-amz-date", {ts}});
  headers.push_back(KV{"x-amz-content-sha256", {std::string(payloadHash)}});
  if (!cred.SecurityToken.empty()) headers.push_back(KV{"x-amz-security-token", {cred.SecurityToken}});
  SortKVs(headers);
  const KVs query = SelectQuery({&req.Query}, [](std::string_view) { return true; });

  const std::string key = DeriveSigningKey(scheme_, cred.AccessKeySecret, date, region_);
  SignResult r = doSign(scheme_, key, ts, scope, req.Method, req.Path, query, headers, payloadHash);
  out->Set("Authorization", scheme_.algorithm + " Credential=" + cred.AccessKeyID + "/" + scope +
                                scheme_.authSeparator + "SignedHeaders=" + joinKeys(headers) + scheme_.authSeparator +
                                "Signature=" + r.signature);
  out->Set("X-Amz-Date", ts);
  out->Set("X-Amz-Content-Sha256", std::string(payloadHash));
  if (!cred.SecurityToken.empty()) out->Set("X-Amz-Security-Token", cred.SecurityToken);
  return r;
}

SignResult S3SignerV4::PresignFor(const Request& req, convoy::Duration expires, Values* out) const {
  const std::string ts = ISOBasicTimestamp(now_());
  const std::string date = ts.substr(0, 8);
  const Credential cred = credentials_ ? credentials_->GetCredential() : Credential{};
  const std::string scope = Scope(scheme_, date, region_);

  KVs headers = SelectHeaders(req.Header, [](std::string_view n) { return defaultS3SigningHeader(n) && !ownHeader(n); });
  headers.push_back(KV{"host", {req.Host}});
  SortKVs(headers);

  (*out)["X-Amz-Algorithm"] = {scheme_.algorithm};
  (*out)["X-Amz-Credential"] = {cred.AccessKeyID + "/" + scope};
  (*out)["X-Amz-Date"] = {ts};
  (*out)["X-Amz-Expires"] = {std::to_string(ExpiresSeconds(expires))};
  (*out)["X-Amz-SignedHeaders"] = {joinKeys(headers)};
  if (!cred.SecurityToken.empty()) (*out)["X-Amz-Security-Token"] = {cred.SecurityToken};
  // The request's own X-Amz-* parameters are replaced by the new ones.
  KVs query = SelectQuery({&req.Query}, [&](std::string_view n) {
    if (n == "x-amz-signature") return false;
    for (const auto& [name, _] : *out) {
      if (name.size() == n.size() &&
          std::equal(name.begin(), name.end(), n.begin(), [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
        return false;
    }
    return true;
  });
  for (KV& kv : SelectQuery({out}, [](std::string_view) { return true; })) query.push_back(std::move(kv));

  const std::string key = DeriveSigningKey(scheme_, cred.AccessKeySecret, date, region_);
  SignResult r = doSign(scheme_, key, ts, scope, req.Method, req.Path, query, headers, kUnsignedPayload);
  (*out)["X-Amz-Signature"] = {r.signature};
  return r;
}

convoy::http::Header S3SignerV4::SignHeader(const Request& req, std::string_view payloadHash) const {
  convoy::http::Header out;
  SignHeaderFor(req, payloadHash, &out);
  return out;
}

Values S3SignerV4::Presign(const Request& req, convoy::Duration expires) const {
  Values out;
  PresignFor(req, expires, &out);
  return out;
}

}  // namespace objstore::auth
