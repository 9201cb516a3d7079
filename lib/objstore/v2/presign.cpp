#include "lib/objstore/v2/presign.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "lib/objstore/auth/digest.h"
#include "lib/objstore/v2/marshal.h"
#include "lib/objstore/v2/validation.h"
#include "lib/platform/format.h"
#include "lib/platform/timefmt.h"

namespace nox {
namespace {

constexpr std::string_view kAlgorithm = "NOX4-HMAC-SHA256";

std::string base64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

struct Stamps {
  std::string date;       // 20240131
  std::string timestamp;  // 20240131T235959Z
  convoy::TimePoint now;
};

Stamps stamps() {
  Stamps s;
  s.now = convoy::RealClock().Now();
  s.timestamp = objstore::auth::ISOBasicTimestamp(s.now);
  s.date = s.timestamp.substr(0, 8);
  return s;
}

std::string credentialScope(const Credential& cred, const Stamps& st, const std::string& region) {
  return convoy::Sprintf("%s/%s/%s/nox/request", cred.AccessKeyID, st.date, region);
}

std::string signingKey(const Credential& cred, const Stamps& st, const std::string& region) {
  return objstore::auth::SigningKey(objstore::auth::SigningKeyInfo{st.date, region, &cred});
}

Credential readCredential(const Client& client) {
  return client.credentials() ? client.credentials()->GetCredential() : Credential{};
}

std::string stripScheme(std::string_view endpoint) {
  if (endpoint.starts_with("https://")) return std::string(endpoint.substr(8));
  if (endpoint.starts_with("http://")) return std::string(endpoint.substr(7));
  return std::string(endpoint);
}

std::string extraQuery(const std::map<std::string, std::string>& query) {
  if (query.empty()) return {};
  Values v;
  for (const auto& [k, val] : query) v[k].push_back(val);
  return "&" + encodeQuery(v);
}

}  // namespace

Result<std::string> PreSignedURL(const Client& client, const std::string& method, const std::string& bucket,
                                 const std::string& key, Duration ttl, const std::vector<Option>& options) {
  requestBuilder rb(client, bucket, key, options);
  return rb.PreSignedURL(method, ttl);
}

Result<PreSignedURLOutput> PreSignedURL(const ClientV2& client, PreSignedURLInput& input) {
  requestBuilder rb(client, input.Bucket, input.Key);
  if (!input.AlternativeEndpoint.empty()) rb.Host = stripScheme(input.AlternativeEndpoint);
  for (const auto& [name, value] : input.Header) {
    if (!value.empty()) rb.Header.Set(name, value);
  }
  for (const auto& [name, value] : input.Query) rb.WithQuery(name, value);
  if (input.Expires == 0) input.Expires = kDefaultPresignExpires;
  CONVOY_ASSIGN_OR_RETURN(std::string url, rb.PreSignedURL(input.HTTPMethod, std::chrono::seconds(input.Expires)));
  PreSignedURLOutput out;
  out.SignedUrl = std::move(url);
  for (const auto& [name, values] : rb.Header) {
    if (!values.empty()) out.SignedHeader[name] = values.front();
  }
  return out;
}

Result<PreSingedPostSignatureOutput> PreSignedPostSignature(const ClientV2& client, const convoy::Context&,
                                                            PreSingedPostSignatureInput& input) {
  const Credential cred = readCredential(client);
  const std::string& region = client.config().Region;
  const Stamps st = stamps();
  if (input.Expires == 0) input.Expires = kDefaultPresignExpires;
  const std::string credential = credentialScope(cred, st, region);
  using nlohmann::json;
  json conditions = json::array();
  conditions.push_back(json{{"x-nox-algorithm", kAlgorithm}});
  conditions.push_back(json{{"x-nox-credential", credential}});
  conditions.push_back(json{{"x-nox-date", st.timestamp}});
  if (!cred.SecurityToken.empty()) conditions.push_back(json{{"x-nox-security-token", cred.SecurityToken}});
  if (!input.Bucket.empty()) conditions.push_back(json{{"bucket", input.Bucket}});
  if (!input.Key.empty()) conditions.push_back(json{{"key", input.Key}});
  for (const auto& c : input.Conditions) {
    if (c.Operator) {
      conditions.push_back(json::array({*c.Operator, "$" + c.Key, c.Value}));
    } else {
      conditions.push_back(json{{c.Key, c.Value}});
    }
  }
  if (input.ContentLengthRange) {
    conditions.push_back(
        json::array({"content-length-range", input.ContentLengthRange->RangeStart, input.ContentLengthRange->RangeEnd}));
  }
  const std::string expiration =
      convoy::FormatTime(st.now + std::chrono::seconds(input.Expires), "2006-01-02T15:04:05Z");
  std::string policy;
  try {
    policy = compactJSON(json{{"conditions", conditions}, {"expiration", expiration}});
  } catch (const std::exception&) {
    return convoy::Unexpected(ErrSerialization);
  }
  PreSingedPostSignatureOutput out;
  out.OriginPolicy = policy;
  out.Policy = base64(policy);
  out.Algorithm = std::string(kAlgorithm);
  out.Credential = credential;
  out.Date = st.timestamp;
  out.Signature = objstore::auth::HexLower(objstore::auth::hmacSHA256(signingKey(cred, st, region), out.Policy));
  return out;
}

Result<PreSingedPolicyURLOutput> PreSignedPolicyURL(const ClientV2& client, const convoy::Context&,
                                                    PreSingedPolicyURLInput& input) {
  CONVOY_TRY(IsValidBucketName(input.Bucket));
  if (input.Expires == 0) input.Expires = kDefaultPresignExpires;
  const Credential cred = readCredential(client);
  const std::string& region = client.config().Region;
  const Stamps st = stamps();
  std::map<std::string, std::string> query = {
      {"X-Nox-Expires", std::to_string(input.Expires)},
      {"X-Nox-Algorithm", std::string(kAlgorithm)},
      {"X-Nox-Date", st.timestamp},
      {"X-Nox-Credential", credentialScope(cred, st, region)},
  };
  if (!cred.SecurityToken.empty()) query["X-Nox-Security-Token"] = cred.SecurityToken;
  using nlohmann::json;
  json conditions = json::array();
  for (const auto& c : input.Conditions) {
    if (c.Key != "key" || (c.Operator && *c.Operator != "eq" && *c.Operator != "starts-with")) {
      return convoy::Unexpected(ErrPreSignedConditions);
    }
    if (c.Operator) {
      conditions.push_back(json::array({*c.Operator, "$key", c.Value}));
    } else {
      conditions.push_back(json{{"key", c.Value}});
    }
  }
  conditions.push_back(json{{"bucket", input.Bucket}});
  std::string policy;
  try {
    policy = compactJSON(json{{"conditions", conditions}});
  } catch (const std::exception&) {
    return convoy::Unexpected(ErrSerialization);
  }
  query["X-Nox-Policy"] = base64(policy);
  std::string canonical;
  for (const auto& [k, v] : query) {
    if (!canonical.empty()) canonical += '&';
    canonical += objstore::auth::URIEncode(k, true) + "=" + objstore::auth::URIEncode(v, true);
  }
  canonical += "\nUNSIGNED-PAYLOAD";
  const std::string sts = std::string(kAlgorithm) + "\n" + st.timestamp + "\n" + st.date + "/" + region +
                          "/nox/request\n" + objstore::auth::SHA256Hex(canonical);
  query["X-Nox-Signature"] = objstore::auth::HexLower(objstore::auth::hmacSHA256(signingKey(cred, st, region), sts));
  Values v;
  for (const auto& [k, val] : query) v[k].push_back(val);
  PreSingedPolicyURLOutput out;
  out.SignatureQuery = encodeQuery(v);
  out.bucket = input.Bucket;
  out.scheme = client.scheme();
  out.host = client.host();
  if (!input.AlternativeEndpoint.empty()) {
    out.scheme = input.AlternativeEndpoint.starts_with("http://") ? "http" : "https";
    out.host = stripScheme(input.AlternativeEndpoint);
  }
  out.isCustomDomain = input.IsCustomDomain;
  return out;
}

std::string PreSingedPolicyURLOutput::GetSignedURLForList(const std::map<std::string, std::string>& query) const {
  const std::string h = isCustomDomain ? host : convoy::Sprintf("%s.%s", bucket, host);
  return convoy::Sprintf("%s://%s/?%s%s", scheme, h, SignatureQuery, extraQuery(query));
}

std::string PreSingedPolicyURLOutput::GetSignedURLForGetOrHead(const std::string& key,
                                                               const std::map<std::string, std::string>& query) const {
  const std::string h = isCustomDomain ? host : convoy::Sprintf("%s.%s", bucket, host);
  return convoy::Sprintf("%s://%s/%s?%s%s", scheme, h, key, SignatureQuery, extraQuery(query));
}

}  // namespace nox
