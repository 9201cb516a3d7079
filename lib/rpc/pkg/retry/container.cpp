#include "lib/rpc/pkg/retry/container.h"

#include "lib/platform/format.h"
#include "lib/platform/timefmt.h"
#include "lib/rpc/pkg/circuitbreak/cbsuite.h"
#include "lib/rpc/pkg/retry/retryers.h"
#include "lib/rpc/pkg/rpclog/logger.h"

namespace brisk::retry {

namespace {

const char* const kWildcardMethod = "*";

// The local time of a change message, with fractions of a second and the zone.
std::string now() { return convoy::FormatTime(convoy::RealClock().Now(), "2006-01-02 15:04:05.999999999 -0700 MST", convoy::TimeZone::Local()); }

}  // namespace

convoy::Result<std::shared_ptr<Retryer>> NewRetryer(const Policy& p, std::shared_ptr<ShouldResultRetry> hooks,
                                                    std::shared_ptr<CBContainer> cbC) {
  if (p.Type == BackupType) return newBackupRetryer(p, std::move(cbC));
  return newFailureRetryer(p, std::move(hooks), std::move(cbC));
}

std::shared_ptr<Container> NewRetryContainer() {
  auto suite = circuitbreak::NewCBSuite(&circuitbreak::RPCInfo2Key);
  return NewRetryContainerWithCBStat(suite->ServiceControl(), suite->ServicePanel());
}

std::shared_ptr<Container> NewRetryContainerWithCBStat(circuitbreak::Control cbCtl,
                                                       std::shared_ptr<circuitbreak::Panel> cbPanel) {
  auto cbC = std::make_shared<CBContainer>();
  cbC->cbCtl = std::move(cbCtl);
  cbC->cbPanel = std::move(cbPanel);
  cbC->cbStat = true;
  return std::make_shared<Container>(std::move(cbC));
}

Container::Container(std::shared_ptr<CBContainer> cbC) : cbContainer_(std::move(cbC)) {}

convoy::Error Container::Init(const std::map<std::string, Policy>* methodPolicies,
                              std::shared_ptr<ShouldResultRetry> hooks) {
  updateRetryer(std::move(hooks));
  if (convoy::Error e = InitWithPolicies(methodPolicies)) return convoy::Errorf("NewRetryer in Init failed, err=%w", e);
  return {};
}

convoy::Error Container::InitWithPolicies(const std::map<std::string, Policy>* methodPolicies) {
  if (methodPolicies == nullptr) return {};
  std::unique_lock lk(mu_);
  bool found = false;
  for (const auto& [method, p] : *methodPolicies) {
    if (!p.Enable) continue;
    found = true;
    {
      std::shared_lock ml(mapMu_);
      if (retryerMap_.count(method) != 0) continue;  // a configuration change came first
    }
    if (convoy::Error e = initRetryer(method, p)) return e;
  }
  hasCodeCfg_ = found;
  return {};
}

convoy::Error Container::initRetryer(const std::string& method, const Policy& p) {
  auto r = NewRetryer(p, shouldResultRetry_, cbContainer_);
  if (!r) {
    msg_ = convoy::Sprintf("new retryer[%s-%s] failed, err=%s, at %s", method, TypeString(p.Type), r.error().Text(),
                           now());
    rpclog::Warnf("%s", msg_);
    return r.error();
  }
  {
    std::unique_lock ml(mapMu_);
    retryerMap_[method] = *r;
  }
  if (p.Enable)
    msg_ = convoy::Sprintf("new retryer[%s-%s] at %s", method, TypeString((*r)->Type()), now());
  else
    msg_ = convoy::Sprintf("disable retryer[%s-%s](enable=%t) %s", method, TypeString(p.Type), p.Enable, now());
  return {};
}

void Container::NotifyPolicyChange(const std::string& method, const Policy& p) {
  std::unique_lock lk(mu_);
  msg_.clear();
  if (hasCodeCfg_) return;  // policies given in code take precedence
  std::shared_ptr<Retryer> old;
  {
    std::shared_lock ml(mapMu_);
    if (auto it = retryerMap_.find(method); it != retryerMap_.end()) old = it->second;
  }
  if (old) {
    if (old->Type() == p.Type) {
      (void)old->UpdatePolicy(p);  // a refusal is kept by the retryer itself
      msg_ = convoy::Sprintf("update retryer[%s-%s] at %s", method, TypeString(p.Type), now());
      return;
    }
    {
      std::unique_lock ml(mapMu_);
      retryerMap_.erase(method);
    }
    msg_ = convoy::Sprintf("delete retryer[%s-%s] at %s", method, TypeString(old->Type()), now());
  }
  (void)initRetryer(method, p);  // msg_ records the outcome
}

void Container::DeletePolicy(const std::string& method) {
  std::unique_lock lk(mu_);
  msg_.clear();
  if (hasCodeCfg_) return;
  std::unique_lock ml(mapMu_);
  if (retryerMap_.erase(method) != 0) msg_ = convoy::Sprintf("delete retryer[%s] at %s", method, now());
}

void Container::updateRetryer(std::shared_ptr<ShouldResultRetry> hooks) {
  std::unique_lock lk(mu_);
  shouldResultRetry_ = hooks;
  if (!hooks) return;
  std::shared_lock ml(mapMu_);
  for (const auto& [_, r] : retryerMap_)
    if (auto* fr = dynamic_cast<failureRetryer*>(r.get())) fr->setSpecifiedResultRetry(hooks);
}

std::shared_ptr<Retryer> Container::getRetryer(const std::shared_ptr<rpcinfo::RPCInfo>& ri) {
  std::string method = ri && ri->To() ? ri->To()->Method() : std::string();
  std::shared_lock ml(mapMu_);
  if (auto it = retryerMap_.find(method); it != retryerMap_.end()) return it->second;
  if (auto it = retryerMap_.find(kWildcardMethod); it != retryerMap_.end()) return it->second;
  return nullptr;
}

std::pair<bool, convoy::Error> Container::WithRetryIfNeeded(const convoy::Context& ctx, const Policy* callOptRetry,
                                                            const RPCCallFunc& rpcCall,
                                                            const std::shared_ptr<rpcinfo::RPCInfo>& ri,
                                                            const std::any& request) {
  std::shared_ptr<Retryer> retryer;
  if (callOptRetry != nullptr && callOptRetry->Enable) {
    auto r = NewRetryer(*callOptRetry, nullptr, cbContainer_);
    if (r)
      retryer = *r;
    else
      rpclog::Warnf("new callopt retryer[%s] failed, err=%s", TypeString(callOptRetry->Type), r.error().Text());
  } else {
    retryer = getRetryer(ri);
  }
  if (!retryer) {
    auto [_, resp, err] = rpcCall(ctx, nullptr);
    if (!err) return {true, {}};
    return {false, err};
  }
  if (auto [msg, ok] = retryer->AllowRetry(ctx); !ok) {
    auto [_, resp, err] = rpcCall(ctx, retryer.get());
    if (!err) return {true, {}};
    if (!msg.empty()) err = retryer->AppendErrMsgIfNeeded(err, ri, msg);
    return {false, err};
  }
  auto cell = std::make_shared<std::atomic<int32_t>>(kOpNo);
  convoy::Context rctx = convoy::WithValue(ctx, kCtxRespOp, std::any(cell));
  auto result = retryer->Do(rctx, rpcCall, ri, request);
  cell->store(kOpDone);
  return result;
}

DumpMap Container::Dump() {
  std::shared_lock lk(mu_);
  DumpMap m;
  m["has_code_cfg"] = hasCodeCfg_;
  {
    std::shared_lock ml(mapMu_);
    for (const auto& [method, r] : retryerMap_) m[method] = r->Dump();
  }
  if (!msg_.empty()) m["msg"] = msg_;
  return m;
}

std::shared_ptr<configmanager::ConfigValueItem> RetryConfig::DeepCopy() const {
  auto c = std::make_shared<RetryConfig>();
  if (Config) c->Config = std::make_shared<Policy>(retry::DeepCopy(*Config));
  return c;
}

bool RetryConfig::EqualsTo(const configmanager::ConfigValueItem& other) const {
  const auto& o = configmanager::SameKind<RetryConfig>(other);
  if (!Config || !o.Config) return false;
  return Equals(*Config, *o.Config);
}

convoy::Error RetryConfig::DecodeJSON(const configmanager::JSON& v) {
  CONVOY_TRY(configmanager::ExpectObject(v, "retry config"));
  if (v.is_null()) return {};
  auto it = v.find("config");
  if (it == v.end()) return {};
  if (it->is_null()) {
    Config.reset();
    return {};
  }
  if (!Config) Config = std::make_shared<Policy>();
  return DecodePolicy(*it, Config.get());
}

const configmanager::Initializer& RetryConfigInitializer() {
  static const configmanager::Initializer init = configmanager::JsonInitializer<RetryConfig>([] {
    auto c = std::make_shared<RetryConfig>();
    c->Config = std::make_shared<Policy>();
    return c;
  });
  return init;
}

}  // namespace brisk::retry
