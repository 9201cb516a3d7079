#include "common/credentials.h"

#include <chrono>

#include "common/errors.h"
#include "common/foundation_log.h"
#include "common/retry.h"
#include "lib/platform/format.h"

namespace convoy::common {

namespace {

constexpr const char* kSource = "AssumeRoleCredentials";

std::mutex& assumerMutex() {
  static std::mutex mu;
  return mu;
}

RoleAssumer& assumerSlot() {
  static RoleAssumer assumer;
  return assumer;
}

RoleAssumer currentAssumer() {
  std::lock_guard lock(assumerMutex());
  return assumerSlot();
}

}  // namespace

void SetRoleAssumer(RoleAssumer assumer) {
  std::lock_guard lock(assumerMutex());
  assumerSlot() = std::move(assumer);
}

Error CredentialsProvider::assumeRole(const Context& ctx) {
  RoleAssumer assumer = currentAssumer();
  Clock& clock = settings_.TimeSource ? *settings_.TimeSource : RealClock();
  role_.SessionName =
      "ConvoyServer" + std::to_string(std::chrono::floor<std::chrono::seconds>(clock.Now().time_since_epoch()).count());
  RetryConfig cfg{settings_.RetryInitialBackoff, settings_.RetryCount, nullptr, false};
  AssumedRole assumed;
  Error err = Retry(
      &cfg,
      [&]() -> Error {
        if (!assumer) return Wrap(ErrAssumeRoleFail, "no token service client");
        Result<AssumedRole> r = assumer(ctx, role_);
        if (!r) return r.error();
        assumed = std::move(*r);
        return {};
      },
      WithClock(ctx, clock));
  if (err) return err;
  creds_.AccessKeyID = std::move(assumed.AccessKeyID);
  creds_.SecretAccessKey = std::move(assumed.SecretAccessKey);
  creds_.SessionToken = std::move(assumed.SessionToken);
  creds_.CanExpire = true;
  creds_.Expires = assumed.Expiration;
  return {};
}

Result<Credentials> CredentialsProvider::Retrieve(const Context& ctx) {
  std::lock_guard lock(mu_);
  if (roleMode_) {
    Clock& clock = settings_.TimeSource ? *settings_.TimeSource : RealClock();
    bool expired = creds_.AccessKeyID.empty() || (creds_.CanExpire && clock.Now() >= creds_.Expires);
    if (expired) {
      creds_ = Credentials{};
      CONVOY_TRY(assumeRole(ctx));
    }
  }
  if (creds_.AccessKeyID.empty() || creds_.SecretAccessKey.empty()) {
    return Unexpected(Error::New("credentials: access key or secret key is empty"));
  }
  Credentials out = creds_;
  if (out.Source.empty()) out.Source = kSource;
  return out;
}

::convoy::common::Credential CredentialsProvider::Credential() {
  Result<Credentials> r = Retrieve(Background());
  if (!r) {
    foundationLog(FoundationLogLevel::Error, "nox credential fail error = %s", r.error());
    return {};
  }
  return {r->AccessKeyID, r->SecretAccessKey, r->SessionToken};
}

std::shared_ptr<CredentialsProvider> NewCredentialsProvider(std::string ak, std::string sk,
                                                            std::optional<std::string> roleXrn,
                                                            std::optional<std::string> securityToken,
                                                            std::optional<std::string> serviceAk,
                                                            std::optional<std::string> serviceSk,
                                                            std::optional<std::string> iamHost,
                                                            const CredentialsSettings& settings) {
  std::shared_ptr<CredentialsProvider> p(new CredentialsProvider());
  p->settings_ = settings;
  if (roleXrn && !roleXrn->empty() && serviceAk && serviceSk && iamHost) {
    foundationLog(FoundationLogLevel::Info, "[OPInit][NewCredentialsProvider]use roleXrn<%s> to authorize the request",
                  *roleXrn);
    p->roleMode_ = true;
    p->role_ = AssumeRoleRequest{*roleXrn, "", settings.RoleDuration, *serviceAk, *serviceSk, *iamHost};
    std::lock_guard lock(p->mu_);
    if (Error err = p->assumeRole(Background())) {
      foundationLog(FoundationLogLevel::Error, "[OPInit][NewCredentialsProvider]assumeRole failed err = %v ", err);
    }
    return p;
  }
  p->creds_.AccessKeyID = std::move(ak);
  p->creds_.SecretAccessKey = std::move(sk);
  if (securityToken) p->creds_.SessionToken = std::move(*securityToken);
  foundationLog(FoundationLogLevel::Info, "[OPInit][NewCredentialsProvider]use ak/sk to authorize the request");
  return p;
}

}  // namespace convoy::common
