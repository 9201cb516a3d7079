#include "lib/objstore/auth/signer.h"

namespace objstore::auth::v1 {

const convoy::Error ErrInvalidArgs = convoy::Error::New("invalid args");

convoy::Result<convoy::http::Header> PlainSigner::SignHeader(const SignParams& p) const {
  convoy::http::Header out;
  out.Set(p.IsCopy ? "X-Nox-Copy-Access" : "X-Nox-Access", SecretKey);
  return out;
}

convoy::Result<Values> PlainSigner::SignQuery(const SignParams&) const {
  return convoy::Unexpected(convoy::Error::New("'PlainSigner not supports SignQuery"));
}

}  // namespace objstore::auth::v1
