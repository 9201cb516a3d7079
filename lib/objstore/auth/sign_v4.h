// The store's v4 request signature for the object-store client: an HMAC over
// the canonical request under a key derived from the secret, the date, the
// region and "nox", carried in headers (SignHeader) or in the query string of
// a pre-signed URL (SignQuery).
//
//   auto creds = std::make_shared<objstore::auth::StaticCredentials>(objstore::auth::Credential{ak, sk, ""});
//   objstore::auth::SignV4 signer(creds, "cn-north-1");
//   for (auto& [name, values] : signer.SignHeader(req)) req.Header.Set(name, values.front());
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/objstore/auth/canonical.h"
#include "lib/objstore/auth/digest.h"
#include "lib/platform/clock.h"
#include "lib/platform/http/header.h"
#include "lib/platform/timefmt.h"

namespace objstore::auth {

// One set of keys.
struct Credential {
  std::string AccessKeyID;
  std::string AccessKeySecret;
  std::string SecurityToken;  // empty when the keys are not temporary
};

// Where keys come from; asked at every signing so renewed keys take effect on
// the next request. Must be safe to call from many threads.
class Credentials {
 public:
  virtual ~Credentials() = default;
  virtual Credential GetCredential() const = 0;
};

class StaticCredentials final : public Credentials {
 public:
  explicit StaticCredentials(Credential c) : c_(std::move(c)) {}
  Credential GetCredential() const override { return c_; }
  // Sets the token of this object; call before it is shared.
  void WithSecurityToken(std::string token) { c_.SecurityToken = std::move(token); }

 private:
  Credential c_;
};

// What a signer reads of a request. `Path` is unescaped ("/" + key in
// virtual-host style, "/" + bucket + "/" + key in path style).
struct Request {
  std::string Method;
  std::string Host;  // host[:port] as in the URL
  std::string Path;
  Values Query;
  convoy::http::Header Header;
};

struct SigningKeyInfo {
  std::string Date;  // eight digits
  std::string Region;
  const Credential* Cred = nullptr;
};

// The signing interface a client holds.
class Signer {
 public:
  virtual ~Signer() = default;
  // Headers to copy into the request, each replacing a same-named one.
  virtual convoy::http::Header SignHeader(const Request& req) const = 0;
  // Query values to copy into the request's query.
  virtual Values SignQuery(const Request& req, convoy::Duration validity) const = 0;
};

bool defaultSigningHeaderV4(std::string_view lowerName, bool isQuery);
bool defaultSigningQueryV4(std::string_view lowerName);
convoy::TimePoint UTCNow();
// The 32-byte key of the store's derivation (no prefix on the secret).
std::string SigningKey(const SigningKeyInfo& info);

class SignV4 final : public Signer {
 public:
  using HeaderPredicate = std::function<bool(std::string_view lowerName, bool isQuery)>;
  using QueryPredicate = std::function<bool(std::string_view lowerName)>;
  // Receives the debug texts of each signing (security token left out).
  using DebugLogger = std::function<void(const std::string&)>;

  SignV4(std::shared_ptr<const Credentials> credentials, std::string region);

  // For use before the first signing.
  SignV4& WithSignLogger(DebugLogger logger);
  SignV4& WithSigningKey(std::function<std::string(const SigningKeyInfo&)> fn);
  SignV4& WithNow(std::function<convoy::TimePoint()> now);
  // The zone whose date and time fields make the stamp (followed by a literal
  // "Z" whatever the zone); UTC unless set.
  SignV4& WithZone(convoy::TimeZone zone);
  SignV4& WithSigningHeader(HeaderPredicate p);
  SignV4& WithSigningQuery(QueryPredicate p);

  convoy::http::Header SignHeader(const Request& req) const override;
  Values SignQuery(const Request& req, convoy::Duration validity) const override;

  // The same over the parts of a request, giving the texts of the signing too.
  SignResult SignHeaderFor(std::string_view method, std::string_view host, std::string_view path,
                           const Values& query, const convoy::http::Header& header, convoy::http::Header* out) const;
  SignResult SignQueryFor(std::string_view method, std::string_view host, std::string_view path, const Values& query,
                          const convoy::http::Header& header, convoy::Duration validity, Values* out) const;

 private:
  void logDebug(const SignResult& r, const std::string& token) const;
  std::string stamp() const;

  std::shared_ptr<const Credentials> credentials_;
  std::string region_;
  HeaderPredicate signingHeader_;
  QueryPredicate signingQuery_;
  std::function<convoy::TimePoint()> now_;
  std::optional<convoy::TimeZone> zone_;
  std::function<std::string(const SigningKeyInfo&)> signingKey_;
  DebugLogger logger_;
};

// The validity in whole seconds: milliseconds divided by 1000, toward zero.
int64_t ExpiresSeconds(convoy::Duration validity);

}  // namespace objstore::auth
