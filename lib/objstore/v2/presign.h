// Time-limited access without handing out keys: pre-signed URLs, POST form
// policies and policy URLs, all signed locally.
//
//   nox::PreSignedURLInput in{.HTTPMethod = "GET", .Bucket = "bkt", .Key = "a.txt", .Expires = 600};
//   CONVOY_ASSIGN_OR_RETURN(auto out, nox::PreSignedURL(client, in));   // out.SignedUrl
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/objstore/v2/builder.h"
#include "lib/objstore/v2/client.h"

namespace nox {

inline constexpr int64_t kDefaultPresignExpires = 3600;

struct PreSignedURLInput {
  std::string HTTPMethod;
  std::string Bucket;
  std::string Key;
  int64_t Expires = 0;  // seconds; 0 means 3600
  std::map<std::string, std::string> Header;
  std::map<std::string, std::string> Query;
  std::string AlternativeEndpoint;
};

struct PreSignedURLOutput {
  std::string SignedUrl;
  std::map<std::string, std::string> SignedHeader;
};

struct PostSignatureCondition {
  std::string Key;
  std::string Value;
  std::optional<std::string> Operator;
};
using PolicySignatureCondition = PostSignatureCondition;

struct ContentLengthRange {
  int64_t RangeStart = 0;
  int64_t RangeEnd = 0;
};

struct PreSingedPostSignatureInput {
  std::string Bucket;
  std::string Key;
  int64_t Expires = 0;
  std::vector<PostSignatureCondition> Conditions;
  std::optional<nox::ContentLengthRange> ContentLengthRange;
};

struct PreSingedPostSignatureOutput {
  std::string OriginPolicy;
  std::string Policy;
  std::string Algorithm;
  std::string Credential;
  std::string Date;
  std::string Signature;
};

struct PreSingedPolicyURLInput {
  std::string Bucket;
  int64_t Expires = 0;
  std::vector<PolicySignatureCondition> Conditions;
  std::string AlternativeEndpoint;
  bool IsCustomDomain = false;
};

class PreSignedPolicyURLGenerator {
 public:
  virtual ~PreSignedPolicyURLGenerator() = default;
  virtual std::string GetSignedURLForGetOrHead(const std::string& key,
                                               const std::map<std::string, std::string>& query) const = 0;
  virtual std::string GetSignedURLForList(const std::map<std::string, std::string>& query) const = 0;
};

struct PreSingedPolicyURLOutput final : PreSignedPolicyURLGenerator {
  std::string SignatureQuery;
  std::string bucket;
  std::string host;
  std::string scheme;
  bool isCustomDomain = false;

  std::string GetSignedURLForGetOrHead(const std::string& key,
                                       const std::map<std::string, std::string>& query) const override;
  std::string GetSignedURLForList(const std::map<std::string, std::string>& query) const override;
};

// The older facade: one URL for method, bucket and key, valid for `ttl`.
Result<std::string> PreSignedURL(const Client& client, const std::string& method, const std::string& bucket,
                                 const std::string& key, Duration ttl, const std::vector<Option>& options = {});
// The newer facade; writes the default expiry back into `input`.
Result<PreSignedURLOutput> PreSignedURL(const ClientV2& client, PreSignedURLInput& input);
Result<PreSingedPostSignatureOutput> PreSignedPostSignature(const ClientV2& client, const convoy::Context& ctx,
                                                            PreSingedPostSignatureInput& input);
Result<PreSingedPolicyURLOutput> PreSignedPolicyURL(const ClientV2& client, const convoy::Context& ctx,
                                                    PreSingedPolicyURLInput& input);

}  // namespace nox
