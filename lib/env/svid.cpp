#include "lib/env/svid.h"

#include <cmath>
#include <strings.h>

#include "lib/platform/timefmt.h"

namespace env::trustline {

const convoy::Error ErrAudience = convoy::Error::New("fail to unmarshal audience");

namespace {

using json = nlohmann::json;

// Unpadded (or padded) base64url, as the compact JWS form writes its parts.
convoy::Result<std::string> decodeBase64URL(std::string_view in, std::string_view part) {
  while (!in.empty() && in.back() == '=') in.remove_suffix(1);
  std::string out;
  out.reserve(in.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-') v = 62;
    else if (c == '_') v = 63;
    else return convoy::Unexpected(convoy::Error::New("jws: illegal base64url data in " + std::string(part)));
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  if (in.size() % 4 == 1) return convoy::Unexpected(convoy::Error::New("jws: illegal base64url data in " + std::string(part)));
  return out;
}

convoy::Result<json> parseObject(std::string_view bytes, std::string_view what) {
  json j = json::parse(bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return convoy::Unexpected(convoy::Error::New("jws: " + std::string(what) + " is not a JSON object"));
  return j;
}

convoy::Error mismatch(std::string_view field, const json& v) {
  return convoy::Error::New("json: cannot read " + std::string(v.type_name()) + " into field " + std::string(field));
}

convoy::Result<std::optional<NumericDate>> readDate(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::optional<NumericDate>();
  if (!it->is_number()) return convoy::Unexpected(mismatch(key, *it));
  if (it->is_number_float()) {
    double d = it->get<double>();
    if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return convoy::Unexpected(mismatch(key, *it));
    return std::optional<NumericDate>(static_cast<NumericDate>(std::trunc(d)));
  }
  if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
    return convoy::Unexpected(mismatch(key, *it));
  return std::optional<NumericDate>(it->get<int64_t>());
}

convoy::Result<std::string> readText(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::string();
  if (!it->is_string()) return convoy::Unexpected(mismatch(key, *it));
  return it->get<std::string>();
}

}  // namespace

nlohmann::ordered_json LegacyIdentity::ToJSON() const {
  nlohmann::ordered_json j;
  j["version"] = Version;
  j["authority"] = Authority;
  if (!AuthorityChain.empty()) j["authorityChain"] = AuthorityChain;
  j["primaryAuthType"] = PrimaryAuthType;
  j["moniker"] = MONIKER;
  j["user"] = User;
  j["expireTime"] = ExpireTime;
  if (!Extension.empty()) j["extension"] = Extension;
  return j;
}

convoy::Error DecodeLegacyIdentity(const json& j, LegacyIdentity& out) {
  if (!j.is_object()) return mismatch("LegacyIdentity", j);
  convoy::Error first;
  auto note = [&](convoy::Error e) {
    if (!first) first = std::move(e);
  };
  auto integer = [&](const char* key, int64_t& dst) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    if (it->is_number_integer() && !(it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(INT64_MAX)))
      dst = it->get<int64_t>();
    else
      note(mismatch(key, *it));
  };
  auto text = [&](const char* key, std::string& dst) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    if (it->is_string()) dst = it->get<std::string>();
    else note(mismatch(key, *it));
  };
  integer("version", out.Version);
  text("authority", out.Authority);
  if (auto it = j.find("authorityChain"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) {
      note(mismatch("authorityChain", *it));
    } else {
      out.AuthorityChain.clear();
      for (const auto& e : *it) {
        if (e.is_string()) out.AuthorityChain.push_back(e.get<std::string>());
        else { note(mismatch("authorityChain", e)); out.AuthorityChain.emplace_back(); }
      }
    }
  }
  text("primaryAuthType", out.PrimaryAuthType);
  text("moniker", out.MONIKER);
  text("user", out.User);
  integer("expireTime", out.ExpireTime);
  if (auto it = j.find("extension"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) {
      note(mismatch("extension", *it));
    } else {
      for (const auto& [k, v] : it->items()) {
        if (v.is_string()) out.Extension[k] = v.get<std::string>();
        else note(mismatch("extension", v));
      }
    }
  }
  return first;
}

bool Audience::Contains(std::string_view s) const {
  for (const auto& a : *this) {
    if (a == s) return true;
  }
  return false;
}

convoy::Result<Claims> DecodeClaims(const json& j) {
  Claims c;
  CONVOY_ASSIGN_OR_RETURN(c.Issuer, readText(j, "iss"));
  CONVOY_ASSIGN_OR_RETURN(c.Subject, readText(j, "sub"));
  if (auto it = j.find("aud"); it != j.end()) {
    if (it->is_string()) {
      c.Audience = {it->get<std::string>()};
    } else if (it->is_array()) {
      for (const auto& e : *it) {
        if (!e.is_string()) return convoy::Unexpected(ErrAudience);
        c.Audience.push_back(e.get<std::string>());
      }
    } else {
      return convoy::Unexpected(ErrAudience);
    }
  }
  CONVOY_ASSIGN_OR_RETURN(c.Expiry, readDate(j, "exp"));
  CONVOY_ASSIGN_OR_RETURN(c.NotBefore, readDate(j, "nbf"));
  CONVOY_ASSIGN_OR_RETURN(c.IssuedAt, readDate(j, "iat"));
  CONVOY_ASSIGN_OR_RETURN(c.ID, readText(j, "jti"));
  return c;
}

convoy::Result<ParsedJWT> ParseSignedJWT(std::string_view token) {
  size_t a = token.find('.');
  size_t b = a == std::string_view::npos ? a : token.find('.', a + 1);
  if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos)
    return convoy::Unexpected(convoy::Error::New("jws: compact serialization must have three parts"));
  CONVOY_ASSIGN_OR_RETURN(std::string header, decodeBase64URL(token.substr(0, a), "header"));
  ParsedJWT out;
  CONVOY_ASSIGN_OR_RETURN(out.payload, decodeBase64URL(token.substr(a + 1, b - a - 1), "payload"));
  CONVOY_ASSIGN_OR_RETURN(std::string sig, decodeBase64URL(token.substr(b + 1), "signature"));
  CONVOY_ASSIGN_OR_RETURN(json h, parseObject(header, "protected header"));
  auto alg = h.find("alg");
  if (alg == h.end() || !alg->is_string() || alg->get<std::string>().empty())
    return convoy::Unexpected(convoy::Error::New("jws: protected header has no algorithm"));
  if (auto kid = h.find("kid"); kid != h.end()) {
    if (!kid->is_string()) return convoy::Unexpected(mismatch("kid", *kid));
    out.keyID = kid->get<std::string>();
  }
  return out;
}

convoy::Error TrustlineIdentity::ValidateTrustline() {
  if (spiffeID.IsZero()) return convoy::Error::New("the SPIFFE ID is the zero value");
  if (!Expiry)
    return convoy::Error::New("the expiry is zero, we do not support zero expiry as token without expiration");
  std::string_view path = spiffeID.Path();
  size_t i = 0;
  while (i <= path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view seg = path.substr(i, end - i);
    i = end + 1;
    size_t colon = seg.find(':');
    if (colon == std::string_view::npos) continue;
    std::string key(seg.substr(0, colon));
    for (auto& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string value(seg.substr(colon + 1));
    if (key == "id") ID = value;
    else if (key == "ns") Namespace = value;
    else if (key == "vdc") VDC = value;
    else if (key == "r") Region = value;
  }
  return {};
}

bool TrustlineIdentity::IsValidated() const {
  size_t b = ID.find_first_not_of(" \t\n\r\v\f");
  return b != std::string::npos;
}

convoy::Result<LegacyIdentity> TrustlineIdentity::GetLegacyIdentityFromTrustline() {
  if (!IsValidated()) CONVOY_TRY(ValidateTrustline());
  LegacyIdentity li;
  li.Version = 0;
  li.Authority = Namespace;
  li.ExpireTime = Expiry ? std::chrono::duration_cast<std::chrono::seconds>(Expiry->time_since_epoch()).count() : 0;
  if (strcasecmp(Namespace.c_str(), "user") == 0) {
    li.PrimaryAuthType = "user";
    li.User = ID;
  } else {
    li.PrimaryAuthType = "moniker";
    li.MONIKER = ID;
  }
  return li;
}

namespace {

convoy::Result<TrustlineIdentity> identityFromPayload(std::string_view payload) {
  CONVOY_ASSIGN_OR_RETURN(json j, parseObject(payload, "payload"));
  CONVOY_ASSIGN_OR_RETURN(Claims c, DecodeClaims(j));
  CONVOY_ASSIGN_OR_RETURN(SpiffeID id, ParseSpiffeID(c.Subject));
  TrustlineIdentity ti;
  ti.spiffeID = std::move(id);
  if (c.Expiry) ti.Expiry = convoy::TimePoint(std::chrono::seconds(*c.Expiry));
  CONVOY_TRY(ti.ValidateTrustline());
  return ti;
}

}  // namespace

convoy::Result<TrustlineIdentity> decodeIdentityFromTokenString(std::string_view token) {
  CONVOY_ASSIGN_OR_RETURN(ParsedJWT p, ParseSignedJWT(token));
  return identityFromPayload(p.payload);
}

std::pair<std::optional<LegacyIdentity>, convoy::Error> DecodeGDPRorJwtSVID(std::string_view token) {
  auto p = ParseSignedJWT(token);
  if (!p) return {std::nullopt, p.error()};
  if (p->keyID.empty()) {
    LegacyIdentity li;
    json j = json::parse(p->payload, nullptr, false);
    if (j.is_discarded()) return {li, convoy::Error::New("jws: payload is not JSON")};
    convoy::Error err = DecodeLegacyIdentity(j, li);
    return {li, err};
  }
  auto ti = identityFromPayload(p->payload);
  if (!ti) return {std::nullopt, ti.error()};
  auto li = ti->GetLegacyIdentityFromTrustline();
  if (!li) return {std::nullopt, li.error()};
  return {*li, {}};
}

nlohmann::ordered_json SyncInformation::ToJSON() const {
  nlohmann::ordered_json j;
  j["tokenType"] = TokenType;
  j["tokenSource"] = TokenSource;
  j["lastSyncTime"] = convoy::FormatTime(LastSyncTime, convoy::kRFC3339Nano, convoy::TimeZone::Local());
  j["keyID"] = KeyID;
  j["trustDomain"] = TrustDomain;
  j["legacyIdentity"] = legacyIdentity.ToJSON();
  return j;
}

convoy::Result<SyncInformation> syncInformation(std::string_view token, std::string_view source,
                                                convoy::Clock& clock) {
  SyncInformation si;
  si.TokenSource = std::string(source);
  si.LastSyncTime = clock.Now();
  CONVOY_ASSIGN_OR_RETURN(ParsedJWT p, ParseSignedJWT(token));
  if (p.keyID.empty()) {
    json j = json::parse(p.payload, nullptr, false);
    if (j.is_discarded()) return convoy::Unexpected(convoy::Error::New("jws: payload is not JSON"));
    CONVOY_TRY(DecodeLegacyIdentity(j, si.legacyIdentity));
    si.TokenType = "gdpr";
    return si;
  }
  CONVOY_ASSIGN_OR_RETURN(TrustlineIdentity ti, identityFromPayload(p.payload));
  CONVOY_ASSIGN_OR_RETURN(si.legacyIdentity, ti.GetLegacyIdentityFromTrustline());
  si.TrustDomain = ti.spiffeID.TrustDomainID();
  si.KeyID = p.keyID;
  si.TokenType = "trustline";
  return si;
}

}  // namespace env::trustline
