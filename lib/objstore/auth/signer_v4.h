// The store's v4 signature as the v1 client uses it: the same scheme as the
// object-store client's SignV4, over SignParams, with fixed keys and no
// security token.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "lib/objstore/auth/sign_v4.h"
#include "lib/objstore/auth/signer.h"

namespace objstore::auth::v1 {

bool DefaultSigningHeaderV4(std::string_view lowerName, bool isQuery);
bool DefaultSigningQueryV4(std::string_view lowerName);
convoy::TimePoint DefaultNowV4();
// The 32-byte signing key: the secret (no prefix), the date, the region, "nox", "request".
inline std::string signKey(std::string_view secret, std::string_view date, std::string_view region) {
  return DeriveSigningKey(NoxV4Scheme(), secret, date, region);
}

class SignerV4 final : public Signer {
 public:
  SignerV4(std::string accessKey, std::string secretKey, std::string region);

  convoy::Result<convoy::http::Header> SignHeader(const SignParams& p) const override;
  convoy::Result<Values> SignQuery(const SignParams& p) const override;

  // For use before the first signing.
  SignerV4& WithNow(std::function<convoy::TimePoint()> now);
  // The zone whose fields make the stamp (UTC unless set).
  SignerV4& WithZone(convoy::TimeZone zone);
  SignerV4& WithSigningHeader(std::function<bool(std::string_view, bool)> p);
  SignerV4& WithSigningQuery(std::function<bool(std::string_view)> p);

  // The header form with the texts of the signing, for tests.
  objstore::auth::SignResult SignHeaderDetailed(const SignParams& p, convoy::http::Header* out) const;

 private:
  objstore::auth::SignV4 core_;
};

}  // namespace objstore::auth::v1
