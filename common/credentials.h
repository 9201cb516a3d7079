// Credentials of an object-store client: a static key pair (with an optional
// temporary token), or the keys of a role assumed through the token service
// and assumed again when they expire.
//
//   auto p = NewCredentialsProvider(ak, sk);
//   Result<Credentials> c = p->Retrieve(ctx);      // the S3 client's call
//   Credential k = p->Credential();                // the Nox client's call
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"

namespace convoy::common {

// Keys as the S3 client takes them.
struct Credentials {
  std::string AccessKeyID;
  std::string SecretAccessKey;
  std::string SessionToken;
  std::string Source;
  bool CanExpire = false;
  TimePoint Expires{};
};

// Keys as the Nox client takes them.
struct Credential {
  std::string AccessKeyID;
  std::string AccessKeySecret;
  std::string SecurityToken;
};

// One role assumption through the token service.
struct AssumeRoleRequest {
  std::string RoleXrn;
  std::string SessionName;
  Duration DurationTime{};
  std::string ServiceAk;
  std::string ServiceSk;
  std::string IAMHost;
};

struct AssumedRole {
  std::string AccessKeyID;
  std::string SecretAccessKey;
  std::string SessionToken;
  TimePoint Expiration{};
};

// The token-service client plugs in here at start-up; until one is installed
// every role assumption fails with ErrAssumeRoleFail.
using RoleAssumer = std::function<Result<AssumedRole>(const Context&, const AssumeRoleRequest&)>;
void SetRoleAssumer(RoleAssumer assumer);

// Timing of role assumption, with its default values.
struct CredentialsSettings {
  Duration RoleDuration = std::chrono::seconds(36000);
  Duration RetryInitialBackoff = std::chrono::milliseconds(100);
  int64_t RetryCount = 5;
  Clock* TimeSource = nullptr;  // RealClock() when null
};

class CredentialsProvider {
 public:
  // The current keys; assumes the role again first when assumed keys expired.
  // Fails when the access key or the secret key is empty.
  Result<Credentials> Retrieve(const Context& ctx);
  // Retrieve for the Nox client: empty keys (and an error log line) on failure.
  ::convoy::common::Credential Credential();

 private:
  friend std::shared_ptr<CredentialsProvider> NewCredentialsProvider(
      std::string, std::string, std::optional<std::string>, std::optional<std::string>,
      std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
      const CredentialsSettings&);
  CredentialsProvider() = default;
  Error assumeRole(const Context& ctx);  // holds mu_

  std::mutex mu_;
  CredentialsSettings settings_;
  bool roleMode_ = false;
  AssumeRoleRequest role_;
  Credentials creds_;
};

// Never fails: a role that cannot be assumed is logged and leaves the provider
// without keys (Retrieve then fails).
std::shared_ptr<CredentialsProvider> NewCredentialsProvider(
    std::string ak, std::string sk, std::optional<std::string> roleXrn = std::nullopt,
    std::optional<std::string> securityToken = std::nullopt, std::optional<std::string> serviceAk = std::nullopt,
    std::optional<std::string> serviceSk = std::nullopt, std::optional<std::string> iamHost = std::nullopt,
    const CredentialsSettings& settings = {});

}  // namespace convoy::common
