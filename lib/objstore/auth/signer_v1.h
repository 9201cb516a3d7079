// The store's v1 signature: an HMAC-SHA256 over the method, the path, a few
// headers and query parameters, the signature name and the expiry, sent as a
// 30-character URL-safe text in a header or in the query.
//
//   objstore::auth::v1::SignerV1 s("bucket", "bucket-key", "region", "nox");
//   auto q = s.SignQuery(params);  // nox-algorithm, nox-expiration, nox-signature, nox-signame, nox-credentials
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "lib/objstore/auth/signer.h"
#include "lib/platform/timefmt.h"

namespace objstore::auth::v1 {

bool DefaultSigningHeaderV1(std::string_view lowerName);
bool DefaultSigningQueryV1(std::string_view name);
convoy::TimePoint DefaultNowV1();

// The texts of one v1 signing, for tests.
struct V1SignResult {
  std::string canonicalRequest;
  std::string signature;  // 30 characters
  int64_t expiry = 0;     // seconds since the epoch
};

class SignerV1 final : public Signer {
 public:
  SignerV1(std::string accessKey, std::string secretKey, std::string region, std::string service);

  convoy::Result<convoy::http::Header> SignHeader(const SignParams& p) const override;
  convoy::Result<Values> SignQuery(const SignParams& p) const override;

  // The canonical request of v1 over already selected lists (the query is sorted here).
  static std::string CanonicalRequest(std::string_view method, std::string_view path, std::string_view name,
                                      const KVs& headers, KVs query, int64_t expiry);
  // The first 30 characters of the URL-safe unpadded base64 of the HMAC.
  static std::string Signature(std::string_view secret, std::string_view canonicalRequest);
  // "<ak>/<local date>/<region>/<service>/sig_request".
  std::string CredentialText(convoy::TimePoint now) const;

  convoy::Result<V1SignResult> SignDetailed(const SignParams& p, bool queryForm) const;

  std::string AccessKey;
  std::string SecretKey;
  std::string Region;
  std::string Service;
  std::function<bool(std::string_view)> SigningHeader = DefaultSigningHeaderV1;
  std::function<bool(std::string_view)> SigningQuery = DefaultSigningQueryV1;
  std::function<convoy::TimePoint()> Now = DefaultNowV1;
  // The zone in which the clock reading gives the credential date.
  convoy::TimeZone Zone = convoy::TimeZone::Local();

 private:
  convoy::Result<V1SignResult> signAt(const SignParams& p, bool queryForm, convoy::TimePoint now) const;
};

}  // namespace objstore::auth::v1
