// Retry policies: per method, whether a client retries, in which mode (a
// retry after a failure, or a backup request after a delay), how often, when
// it stops and how long it waits between attempts. Policies come from code,
// from one call's options, or from configuration as JSON.
//
//   auto fp = std::make_shared<FailurePolicy>();
//   fp->WithMaxRetryTimes(2).WithFixedBackOff(10).WithRetryBreaker(0.1);
//   Policy p{.Enable = true, .Type = FailureType, .FailurePolicy = fp};
//   std::string json = PolicyToJSON(p);         // {"enable":true,"type":0,"failure_policy":{...}}
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "lib/platform/error.h"
#include "lib/rpc/configmanager/item.h"
#include "lib/rpc/pkg/rpcinfo/rpcinfo.h"

namespace brisk::retry {

// 0: retry after a failure; 1: backup request.
using Type = int;
inline constexpr Type FailureType = 0;
inline constexpr Type BackupType = 1;
// "Failure", "Backup", or "" for any other value.
std::string TypeString(Type t);

struct CBPolicy {
  double ErrorRate = 0;
};

struct StopPolicy {
  int64_t MaxRetryTimes = 0;
  uint32_t MaxDurationMS = 0;  // failure retry only; 0: no limit
  bool DisableChainStop = false;
  bool DDLStop = false;  // failure retry only
  retry::CBPolicy CBPolicy;
};

using BackOffType = std::string;
inline const BackOffType NoneBackOffType = "none";
inline const BackOffType FixedBackOffType = "fixed";
inline const BackOffType RandomBackOffType = "random";
using BackOffCfgKey = std::string;
inline const BackOffCfgKey FixMSBackOffCfgKey = "fix_ms";
inline const BackOffCfgKey MinMSBackOffCfgKey = "min_ms";
inline const BackOffCfgKey MaxMSBackOffCfgKey = "max_ms";

struct BackOffPolicy {
  retry::BackOffType BackOffType;
  // Absent and empty differ: a fixed or random policy without items is refused outright.
  std::optional<std::map<BackOffCfgKey, double>> CfgItems;
};

// Result hooks, set in code only.
struct ShouldResultRetry {
  // True: retry this error as well (timeouts are retried without it).
  std::function<bool(const convoy::Error& err, const std::shared_ptr<rpcinfo::RPCInfo>& ri)> ErrorRetry;
  // True: retry although the attempt succeeded.
  std::function<bool(const std::any& resp, const std::shared_ptr<rpcinfo::RPCInfo>& ri)> RespRetry;
  bool NotRetryForTimeout = false;
};

// Builders throw std::invalid_argument for an invalid argument.
struct FailurePolicy {
  retry::StopPolicy StopPolicy;
  std::shared_ptr<retry::BackOffPolicy> BackOffPolicy;
  bool RetrySameNode = false;
  std::shared_ptr<retry::ShouldResultRetry> ShouldResultRetry;  // never serialised

  FailurePolicy& WithMaxRetryTimes(int64_t n);
  FailurePolicy& WithMaxDurationMS(uint32_t ms);
  FailurePolicy& DisableChainRetryStop();
  FailurePolicy& WithDDLStop();
  FailurePolicy& WithFixedBackOff(int fixMS);
  FailurePolicy& WithRandomBackOff(int minMS, int maxMS);
  FailurePolicy& WithRetryBreaker(double errRate);
  FailurePolicy& WithRetrySameNode();
  FailurePolicy& WithSpecifiedResultRetry(std::shared_ptr<retry::ShouldResultRetry> rr);

  bool IsErrorRetryNonNil() const;
  bool IsRespRetryNonNil() const;
  bool IsRetryForTimeout() const;
  // {StopPolicy:{...} BackOffPolicy:&{...} RetrySameNode:false ShouldResultRetry:{ErrorRetry:true, RespRetry:false}}
  std::string String() const;
};

struct BackupPolicy {
  uint32_t RetryDelayMS = 0;
  retry::StopPolicy StopPolicy;
  bool RetrySameNode = false;

  BackupPolicy& WithMaxRetryTimes(int64_t n);
  BackupPolicy& DisableChainRetryStop();
  BackupPolicy& WithRetryBreaker(double errRate);
  BackupPolicy& WithRetrySameNode();
  std::string String() const;
};

struct Policy {
  bool Enable = false;
  retry::Type Type = FailureType;
  std::shared_ptr<retry::FailurePolicy> FailurePolicy;
  std::shared_ptr<retry::BackupPolicy> BackupPolicy;
};

// Hooks are not compared.
bool Equals(const Policy& a, const Policy& b);
bool Equals(const FailurePolicy* a, const FailurePolicy* b);
bool Equals(const BackupPolicy* a, const BackupPolicy* b);
bool Equals(const BackOffPolicy* a, const BackOffPolicy* b);
bool Equals(const StopPolicy& a, const StopPolicy& b);

// Deep copies; the hooks of a failure policy are shared.
Policy DeepCopy(const Policy& p);
std::shared_ptr<FailurePolicy> DeepCopy(const FailurePolicy* p);
std::shared_ptr<BackupPolicy> DeepCopy(const BackupPolicy* p);
std::shared_ptr<BackOffPolicy> DeepCopy(const BackOffPolicy* p);

convoy::Error checkFixedBackOff(int fixMS);
convoy::Error checkRandomBackOff(int minMS, int maxMS);
convoy::Error checkCBErrorRate(const CBPolicy& p);

// JSON keys: "enable", "type", "failure_policy", "backup_policy",
// "stop_policy", "max_retry_times", "max_duration_ms", "disable_chain_stop",
// "ddl_stop", "cb_policy", "error_rate", "backoff_policy", "backoff_type",
// "cfg_items", "retry_same_node", "retry_delay_ms". Absent sub-policies and
// empty items are left out.
std::string PolicyToJSON(const Policy& p);
convoy::Result<Policy> PolicyFromJSON(std::string_view text);
// Decodes into `p` by the configuration items' rules: missing keys leave fields.
convoy::Error DecodePolicy(const configmanager::JSON& v, Policy* p);

}  // namespace brisk::retry
