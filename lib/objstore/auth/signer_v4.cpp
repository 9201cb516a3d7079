#include "lib/objstore/auth/signer_v4.h"

namespace objstore::auth::v1 {

bool DefaultSigningHeaderV4(std::string_view name, bool isQuery) { return defaultSigningHeaderV4(name, isQuery); }
bool DefaultSigningQueryV4(std::string_view name) { return defaultSigningQueryV4(name); }
convoy::TimePoint DefaultNowV4() { return UTCNow(); }

// The v1 client's v4 scheme is the client v2's without a security token, so
// it signs through the same core.
SignerV4::SignerV4(std::string accessKey, std::string secretKey, std::string region)
    : core_(std::make_shared<StaticCredentials>(Credential{std::move(accessKey), std::move(secretKey), ""}),
            std::move(region)) {}

SignerV4& SignerV4::WithNow(std::function<convoy::TimePoint()> now) {
  core_.WithNow(std::move(now));
  return *this;
}
SignerV4& SignerV4::WithZone(convoy::TimeZone zone) {
  core_.WithZone(std::move(zone));
  return *this;
}
SignerV4& SignerV4::WithSigningHeader(std::function<bool(std::string_view, bool)> p) {
  core_.WithSigningHeader(std::move(p));
  return *this;
}
SignerV4& SignerV4::WithSigningQuery(std::function<bool(std::string_view)> p) {
  core_.WithSigningQuery(std::move(p));
  return *this;
}

objstore::auth::SignResult SignerV4::SignHeaderDetailed(const SignParams& p, convoy::http::Header* out) const {
  return core_.SignHeaderFor(p.Method, p.Host, p.Path, p.Query, p.Header, out);
}

convoy::Result<convoy::http::Header> SignerV4::SignHeader(const SignParams& p) const {
  convoy::http::Header out;
  core_.SignHeaderFor(p.Method, p.Host, p.Path, p.Query, p.Header, &out);
  return out;
}

convoy::Result<Values> SignerV4::SignQuery(const SignParams& p) const {
  Values out;
  core_.SignQueryFor(p.Method, p.Host, p.Path, p.Query, p.Header, p.TTL, &out);
  return out;
}

}  // namespace objstore::auth::v1
