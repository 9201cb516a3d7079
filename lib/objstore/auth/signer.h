// The signers of the v1 object-store client: what one signature covers
// (SignParams) and the interface of the four schemes. The public and plain
// signers live here; the v1 and v4 signers in their own files.
//
//   objstore::auth::v1::SignerV1 s("bucket", "bucket-key", "region", "nox");
//   CONVOY_ASSIGN_OR_RETURN(auto h, s.SignHeader(params));  // {"X-Nox-Signature": ...}
#pragma once

#include <string>

#include "lib/objstore/auth/canonical.h"
#include "lib/platform/clock.h"
#include "lib/platform/error.h"
#include "lib/platform/http/header.h"

namespace objstore::auth::v1 {

using objstore::auth::Values;

struct SignParams {
  std::string Method;  // upper case
  std::string Host;    // host[:port] of the request URL
  std::string Path;    // unencoded, starting with '/'
  Values Query;
  convoy::http::Header Header;
  convoy::Duration TTL{0};
  std::string Name;  // the signature name ("signame"); may be empty
  bool IsCopy = false;
};

class Signer {
 public:
  virtual ~Signer() = default;
  virtual convoy::Result<convoy::http::Header> SignHeader(const SignParams& p) const = 0;
  virtual convoy::Result<Values> SignQuery(const SignParams& p) const = 0;
};

// Signs nothing: the request goes out as it is.
class PublicSigner final : public Signer {
 public:
  convoy::Result<convoy::http::Header> SignHeader(const SignParams&) const override { return convoy::http::Header{}; }
  convoy::Result<Values> SignQuery(const SignParams&) const override { return Values{}; }
};

// Sends the key itself in "X-Nox-Access" (or "X-Nox-Copy-Access" for a copy
// source); the store compares it. Only for links the store trusts.
class PlainSigner final : public Signer {
 public:
  PlainSigner(std::string accessKey, std::string secretKey)
      : AccessKey(std::move(accessKey)), SecretKey(std::move(secretKey)) {}
  convoy::Result<convoy::http::Header> SignHeader(const SignParams& p) const override;
  convoy::Result<Values> SignQuery(const SignParams& p) const override;

  std::string AccessKey;
  std::string SecretKey;
};

// The error of a refused signature name.
extern const convoy::Error ErrInvalidArgs;  // "invalid args"

}  // namespace objstore::auth::v1
