// A client's retry container: one retryer per method name (or one "*"
// retryer for every method without its own), built from policies given in
// code at construction or delivered later by configuration, and the
// breaker counters every retryer it builds consults. Calls run plainly or
// through the retryer that applies; a call whose options carry an enabled
// policy gets a retryer of its own.
//
//   auto rc = NewRetryContainer();
//   CONVOY_TRY(rc->Init({{"GetTransferContent", policy}}, nullptr));
//   auto [recycle, err] = rc->WithRetryIfNeeded(ctx, nullptr, attempt, ri, request);
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "lib/rpc/configmanager/item.h"
#include "lib/rpc/pkg/retry/retryer.h"

namespace brisk::retry {

class Container {
 public:
  explicit Container(std::shared_ptr<CBContainer> cbC);

  // Runs the hook installation, then InitWithPolicies; a refused policy
  // fails with "NewRetryer in Init failed, err=...".
  convoy::Error Init(const std::map<std::string, Policy>* methodPolicies, std::shared_ptr<ShouldResultRetry> hooks);
  convoy::Error InitWithPolicies(const std::map<std::string, Policy>* methodPolicies);
  // A policy from configuration for one method; ignored while code policies exist.
  void NotifyPolicyChange(const std::string& method, const Policy& p);
  void DeletePolicy(const std::string& method);
  // One call: the call-option policy (or null), the attempt function, the
  // call's first call information and its request.
  std::pair<bool, convoy::Error> WithRetryIfNeeded(const convoy::Context& ctx, const Policy* callOptRetry,
                                                   const RPCCallFunc& rpcCall,
                                                   const std::shared_ptr<rpcinfo::RPCInfo>& ri,
                                                   const std::any& request);
  // "has_code_cfg", one entry per method (or "*"), and "msg" when set.
  DumpMap Dump();

 private:
  std::shared_ptr<Retryer> getRetryer(const std::shared_ptr<rpcinfo::RPCInfo>& ri);
  // With the write lock held.
  convoy::Error initRetryer(const std::string& method, const Policy& p);
  void updateRetryer(std::shared_ptr<ShouldResultRetry> hooks);

  std::shared_mutex mu_;
  bool hasCodeCfg_ = false;
  // Read by every call without the container lock.
  mutable std::shared_mutex mapMu_;
  std::unordered_map<std::string, std::shared_ptr<Retryer>> retryerMap_;
  std::shared_ptr<CBContainer> cbContainer_;
  std::string msg_;
  std::shared_ptr<ShouldResultRetry> shouldResultRetry_;
};

// A container whose breaker context is its own suite's service control and panel.
std::shared_ptr<Container> NewRetryContainer();
std::shared_ptr<Container> NewRetryContainerWithCBStat(circuitbreak::Control cbCtl,
                                                       std::shared_ptr<circuitbreak::Panel> cbPanel);

// The retry settings as a configuration item (JSON "config": a policy).
class RetryConfig final : public configmanager::ConfigValueItem, public configmanager::JSONDecodable {
 public:
  std::shared_ptr<Policy> Config;  // a new item holds an empty policy

  std::shared_ptr<configmanager::ConfigValueItem> DeepCopy() const override;
  // An absent policy equals nothing.
  bool EqualsTo(const configmanager::ConfigValueItem& other) const override;
  convoy::Error DecodeJSON(const configmanager::JSON& v) override;
};
const configmanager::Initializer& RetryConfigInitializer();

}  // namespace brisk::retry
