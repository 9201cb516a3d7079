// Service identity tokens read without verifying their signatures: the legacy
// token whose payload is the identity record, and the workload token (a JWT
// whose subject is a SPIFFE ID carrying the identity in its path). Both read
// into one `LegacyIdentity`; `syncInformation` summarises the current token.
//
//   auto [ident, err] = env::trustline::DecodeGDPRorJwtSVID(token);
//   if (!err) use(ident->MONIKER, ident->ExpireTime);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/env/spiffe_id.h"
#include "lib/platform/clock.h"
#include "lib/platform/error.h"

namespace env::trustline {

struct LegacyIdentity {
  int64_t Version = 0;
  std::string Authority;
  std::vector<std::string> AuthorityChain;
  std::string PrimaryAuthType;  // "user" or "moniker"
  std::string MONIKER;
  std::string User;
  int64_t ExpireTime = 0;  // Unix seconds
  std::map<std::string, std::string> Extension;

  nlohmann::ordered_json ToJSON() const;
  bool operator==(const LegacyIdentity&) const = default;
};

// Reads the members that are present into `out`; every member of the wrong
// kind is skipped and the first such mismatch is the error.
convoy::Error DecodeLegacyIdentity(const nlohmann::json& j, LegacyIdentity& out);

// Seconds since the Unix epoch; read from any JSON number (toward zero).
using NumericDate = int64_t;

struct Audience : std::vector<std::string> {
  using std::vector<std::string>::vector;
  bool Contains(std::string_view s) const;
};

// "fail to unmarshal audience".
extern const convoy::Error ErrAudience;

struct Claims {
  std::string Issuer;
  std::string Subject;
  trustline::Audience Audience;
  std::optional<NumericDate> Expiry;
  std::optional<NumericDate> NotBefore;
  std::optional<NumericDate> IssuedAt;
  std::string ID;
};
convoy::Result<Claims> DecodeClaims(const nlohmann::json& j);

// A compact JWS split into its decoded parts.
struct ParsedJWT {
  std::string keyID;    // "kid" of the protected header, "" when none
  std::string payload;  // decoded payload bytes
};
convoy::Result<ParsedJWT> ParseSignedJWT(std::string_view token);

struct TrustlineIdentity {
  SpiffeID spiffeID;
  std::optional<convoy::TimePoint> Expiry;  // absent: the zero time
  std::string Namespace;
  std::string Region;
  std::string VDC;
  std::string ID;

  // Checks the ID and expiry and fills the four path fields.
  convoy::Error ValidateTrustline();
  bool IsValidated() const;
  convoy::Result<LegacyIdentity> GetLegacyIdentityFromTrustline();
};

// Either decoder's error; the legacy record comes back even when its payload
// failed to decode.
std::pair<std::optional<LegacyIdentity>, convoy::Error> DecodeGDPRorJwtSVID(std::string_view token);
convoy::Result<TrustlineIdentity> decodeIdentityFromTokenString(std::string_view token);

struct SyncInformation {
  std::string TokenType = "unknown";  // "unknown", "gdpr", "trustline"
  std::string TokenSource;
  convoy::TimePoint LastSyncTime;
  std::string KeyID;
  std::string TrustDomain;
  LegacyIdentity legacyIdentity;

  // Keys in their fixed order; the time in RFC 3339 with the local offset.
  nlohmann::ordered_json ToJSON() const;
};

convoy::Result<SyncInformation> syncInformation(std::string_view token, std::string_view source,
                                                convoy::Clock& clock = convoy::RealClock());

}  // namespace env::trustline
