#include "lib/rpc/pkg/retry/policy.h"

#include <stdexcept>

#include "lib/platform/format.h"

namespace brisk::retry {

namespace {

constexpr int64_t kMaxFailureRetryTimes = 5;
constexpr int64_t kMaxBackupRetryTimes = 2;

std::string stopString(const StopPolicy& s) {
  return convoy::Sprintf("{MaxRetryTimes:%d MaxDurationMS:%d DisableChainStop:%t DDLStop:%t CBPolicy:{ErrorRate:%v}}",
                         s.MaxRetryTimes, s.MaxDurationMS, s.DisableChainStop, s.DDLStop, s.CBPolicy.ErrorRate);
}

std::string backOffString(const BackOffPolicy* p) {
  if (p == nullptr) return "<nil>";
  std::string items;
  if (p->CfgItems)
    for (const auto& [k, v] : *p->CfgItems) items += convoy::Sprintf("%s%s:%v", items.empty() ? "" : " ", k, v);
  return convoy::Sprintf("&{BackOffType:%s CfgItems:map[%s]}", p->BackOffType, items);
}

configmanager::JSON number(double v) {
  // Whole numbers print as integers, as configuration sources write them.
  if (v == static_cast<double>(static_cast<int64_t>(v)) && v > -9.0e15 && v < 9.0e15)
    return configmanager::JSON(static_cast<int64_t>(v));
  return configmanager::JSON(v);
}

configmanager::JSON stopJSON(const StopPolicy& s) {
  configmanager::JSON j = configmanager::JSON::object();
  j["max_retry_times"] = s.MaxRetryTimes;
  j["max_duration_ms"] = s.MaxDurationMS;
  j["disable_chain_stop"] = s.DisableChainStop;
  j["ddl_stop"] = s.DDLStop;
  j["cb_policy"] = {{"error_rate", number(s.CBPolicy.ErrorRate)}};
  return j;
}

convoy::Error decodeStop(const configmanager::JSON& v, StopPolicy* s) {
  CONVOY_TRY(configmanager::ExpectObject(v, "stop_policy"));
  if (v.is_null()) return {};
  CONVOY_TRY(configmanager::ReadInt64(v, "max_retry_times", &s->MaxRetryTimes));
  CONVOY_TRY(configmanager::ReadUint32(v, "max_duration_ms", &s->MaxDurationMS));
  CONVOY_TRY(configmanager::ReadBool(v, "disable_chain_stop", &s->DisableChainStop));
  CONVOY_TRY(configmanager::ReadBool(v, "ddl_stop", &s->DDLStop));
  if (auto it = v.find("cb_policy"); it != v.end() && !it->is_null()) {
    CONVOY_TRY(configmanager::ExpectObject(*it, "cb_policy"));
    CONVOY_TRY(configmanager::ReadDouble(*it, "error_rate", &s->CBPolicy.ErrorRate));
  }
  return {};
}

// A sub-policy key: null clears the reference, an object decodes into it
// (into a new record when there is none).
template <typename T, typename Decode>
convoy::Error decodeRef(const configmanager::JSON& v, const char* key, std::shared_ptr<T>* ref, Decode decode) {
  auto it = v.find(key);
  if (it == v.end()) return {};
  if (it->is_null()) {
    ref->reset();
    return {};
  }
  CONVOY_TRY(configmanager::ExpectObject(*it, key));
  if (!*ref) *ref = std::make_shared<T>();
  return decode(*it, ref->get());
}

convoy::Error decodeBackOff(const configmanager::JSON& v, BackOffPolicy* p) {
  if (auto it = v.find("backoff_type"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return convoy::Errorf("json: cannot decode %s into field \"backoff_type\" of type string", it->dump());
    p->BackOffType = it->get<std::string>();
  }
  if (auto it = v.find("cfg_items"); it != v.end()) {
    if (it->is_null()) {
      p->CfgItems.reset();
    } else {
      CONVOY_TRY(configmanager::ExpectObject(*it, "cfg_items"));
      if (!p->CfgItems) p->CfgItems.emplace();
      for (auto e = it->begin(); e != it->end(); ++e) {
        double d = 0;
        configmanager::JSON one = {{e.key(), e.value()}};
        CONVOY_TRY(configmanager::ReadDouble(one, e.key().c_str(), &d));
        (*p->CfgItems)[e.key()] = d;
      }
    }
  }
  return {};
}

convoy::Error decodeFailure(const configmanager::JSON& v, FailurePolicy* p) {
  if (auto it = v.find("stop_policy"); it != v.end()) CONVOY_TRY(decodeStop(*it, &p->StopPolicy));
  CONVOY_TRY(decodeRef(v, "backoff_policy", &p->BackOffPolicy, decodeBackOff));
  CONVOY_TRY(configmanager::ReadBool(v, "retry_same_node", &p->RetrySameNode));
  return {};
}

convoy::Error decodeBackup(const configmanager::JSON& v, BackupPolicy* p) {
  CONVOY_TRY(configmanager::ReadUint32(v, "retry_delay_ms", &p->RetryDelayMS));
  if (auto it = v.find("stop_policy"); it != v.end()) CONVOY_TRY(decodeStop(*it, &p->StopPolicy));
  CONVOY_TRY(configmanager::ReadBool(v, "retry_same_node", &p->RetrySameNode));
  return {};
}

}  // namespace

std::string TypeString(Type t) {
  switch (t) {
    case FailureType:
      return "Failure";
    case BackupType:
      return "Backup";
    default:
      return "";
  }
}

FailurePolicy& FailurePolicy::WithMaxRetryTimes(int64_t n) {
  if (n < 0 || n > kMaxFailureRetryTimes)
    throw std::invalid_argument(convoy::Sprintf("maxFailureRetryTimes is %d", kMaxFailureRetryTimes));
  StopPolicy.MaxRetryTimes = n;
  return *this;
}

FailurePolicy& FailurePolicy::WithMaxDurationMS(uint32_t ms) {
  StopPolicy.MaxDurationMS = ms;
  return *this;
}

FailurePolicy& FailurePolicy::DisableChainRetryStop() {
  StopPolicy.DisableChainStop = true;
  return *this;
}

FailurePolicy& FailurePolicy::WithDDLStop() {
  StopPolicy.DDLStop = true;
  return *this;
}

FailurePolicy& FailurePolicy::WithFixedBackOff(int fixMS) {
  if (convoy::Error e = checkFixedBackOff(fixMS)) throw std::invalid_argument(e.Text());
  BackOffPolicy = std::make_shared<retry::BackOffPolicy>(
      retry::BackOffPolicy{FixedBackOffType, std::map<BackOffCfgKey, double>{{FixMSBackOffCfgKey, double(fixMS)}}});
  return *this;
}

FailurePolicy& FailurePolicy::WithRandomBackOff(int minMS, int maxMS) {
  if (convoy::Error e = checkRandomBackOff(minMS, maxMS)) throw std::invalid_argument(e.Text());
  BackOffPolicy = std::make_shared<retry::BackOffPolicy>(retry::BackOffPolicy{
      RandomBackOffType,
      std::map<BackOffCfgKey, double>{{MinMSBackOffCfgKey, double(minMS)}, {MaxMSBackOffCfgKey, double(maxMS)}}});
  return *this;
}

FailurePolicy& FailurePolicy::WithRetryBreaker(double errRate) {
  StopPolicy.CBPolicy.ErrorRate = errRate;
  if (convoy::Error e = checkCBErrorRate(StopPolicy.CBPolicy)) throw std::invalid_argument(e.Text());
  return *this;
}

FailurePolicy& FailurePolicy::WithRetrySameNode() {
  RetrySameNode = true;
  return *this;
}

FailurePolicy& FailurePolicy::WithSpecifiedResultRetry(std::shared_ptr<retry::ShouldResultRetry> rr) {
  if (rr) ShouldResultRetry = std::move(rr);
  return *this;
}

bool FailurePolicy::IsErrorRetryNonNil() const { return ShouldResultRetry && ShouldResultRetry->ErrorRetry; }
bool FailurePolicy::IsRespRetryNonNil() const { return ShouldResultRetry && ShouldResultRetry->RespRetry; }
bool FailurePolicy::IsRetryForTimeout() const { return !ShouldResultRetry || !ShouldResultRetry->NotRetryForTimeout; }

std::string FailurePolicy::String() const {
  return convoy::Sprintf("{StopPolicy:%s BackOffPolicy:%s RetrySameNode:%t ShouldResultRetry:{ErrorRetry:%t, RespRetry:%t}}",
                         stopString(StopPolicy), backOffString(BackOffPolicy.get()), RetrySameNode,
                         IsErrorRetryNonNil(), IsRespRetryNonNil());
}

BackupPolicy& BackupPolicy::WithMaxRetryTimes(int64_t n) {
  if (n < 0 || n > kMaxBackupRetryTimes)
    throw std::invalid_argument(convoy::Sprintf("maxBackupRetryTimes=%d", kMaxBackupRetryTimes));
  StopPolicy.MaxRetryTimes = n;
  return *this;
}

BackupPolicy& BackupPolicy::DisableChainRetryStop() {
  StopPolicy.DisableChainStop = true;
  return *this;
}

BackupPolicy& BackupPolicy::WithRetryBreaker(double errRate) {
  StopPolicy.CBPolicy.ErrorRate = errRate;
  if (convoy::Error e = checkCBErrorRate(StopPolicy.CBPolicy)) throw std::invalid_argument(e.Text());
  return *this;
}

BackupPolicy& BackupPolicy::WithRetrySameNode() {
  RetrySameNode = true;
  return *this;
}

std::string BackupPolicy::String() const {
  return convoy::Sprintf("{RetryDelayMS:%d StopPolicy:%s RetrySameNode:%t}", RetryDelayMS, stopString(StopPolicy),
                         RetrySameNode);
}

bool Equals(const StopPolicy& a, const StopPolicy& b) {
  return a.MaxRetryTimes == b.MaxRetryTimes && a.MaxDurationMS == b.MaxDurationMS &&
         a.DisableChainStop == b.DisableChainStop && a.DDLStop == b.DDLStop &&
         a.CBPolicy.ErrorRate == b.CBPolicy.ErrorRate;
}

bool Equals(const BackOffPolicy* a, const BackOffPolicy* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->BackOffType != b->BackOffType) return false;
  size_t na = a->CfgItems ? a->CfgItems->size() : 0;
  size_t nb = b->CfgItems ? b->CfgItems->size() : 0;
  if (na != nb) return false;
  if (na == 0) return true;
  for (const auto& [k, v] : *a->CfgItems) {
    auto it = b->CfgItems->find(k);
    double other = it == b->CfgItems->end() ? 0 : it->second;
    if (v != other) return false;
  }
  return true;
}

bool Equals(const FailurePolicy* a, const FailurePolicy* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return Equals(a->StopPolicy, b->StopPolicy) && Equals(a->BackOffPolicy.get(), b->BackOffPolicy.get()) &&
         a->RetrySameNode == b->RetrySameNode;
}

bool Equals(const BackupPolicy* a, const BackupPolicy* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->RetryDelayMS == b->RetryDelayMS && Equals(a->StopPolicy, b->StopPolicy) &&
         a->RetrySameNode == b->RetrySameNode;
}

bool Equals(const Policy& a, const Policy& b) {
  return a.Enable == b.Enable && a.Type == b.Type && Equals(a.FailurePolicy.get(), b.FailurePolicy.get()) &&
         Equals(a.BackupPolicy.get(), b.BackupPolicy.get());
}

std::shared_ptr<BackOffPolicy> DeepCopy(const BackOffPolicy* p) {
  if (p == nullptr) return nullptr;
  return std::make_shared<BackOffPolicy>(*p);  // the items are held by value
}

std::shared_ptr<FailurePolicy> DeepCopy(const FailurePolicy* p) {
  if (p == nullptr) return nullptr;
  auto c = std::make_shared<FailurePolicy>(*p);
  c->BackOffPolicy = DeepCopy(p->BackOffPolicy.get());
  return c;
}

std::shared_ptr<BackupPolicy> DeepCopy(const BackupPolicy* p) {
  if (p == nullptr) return nullptr;
  return std::make_shared<BackupPolicy>(*p);
}

Policy DeepCopy(const Policy& p) {
  Policy c = p;
  c.FailurePolicy = DeepCopy(p.FailurePolicy.get());
  c.BackupPolicy = DeepCopy(p.BackupPolicy.get());
  return c;
}

convoy::Error checkFixedBackOff(int fixMS) {
  if (fixMS == 0) return convoy::Errorf("invalid FixedBackOff, fixMS=%d", fixMS);
  return {};
}

convoy::Error checkRandomBackOff(int minMS, int maxMS) {
  if (maxMS <= minMS) return convoy::Errorf("invalid RandomBackOff, minMS=%d, maxMS=%d", minMS, maxMS);
  return {};
}

convoy::Error checkCBErrorRate(const CBPolicy& p) {
  if (p.ErrorRate <= 0 || p.ErrorRate > 0.3)
    return convoy::Errorf("invalid retry circuit breaker rate, errRate=%0.2f", p.ErrorRate);
  return {};
}

std::string PolicyToJSON(const Policy& p) {
  configmanager::JSON j = configmanager::JSON::object();
  j["enable"] = p.Enable;
  j["type"] = p.Type;
  if (const auto* f = p.FailurePolicy.get()) {
    configmanager::JSON fj = configmanager::JSON::object();
    fj["stop_policy"] = stopJSON(f->StopPolicy);
    if (const auto* b = f->BackOffPolicy.get()) {
      configmanager::JSON bj = configmanager::JSON::object();
      bj["backoff_type"] = b->BackOffType;
      if (b->CfgItems && !b->CfgItems->empty()) {
        configmanager::JSON items = configmanager::JSON::object();
        for (const auto& [k, v] : *b->CfgItems) items[k] = number(v);
        bj["cfg_items"] = std::move(items);
      }
      fj["backoff_policy"] = std::move(bj);
    }
    fj["retry_same_node"] = f->RetrySameNode;
    j["failure_policy"] = std::move(fj);
  }
  if (const auto* b = p.BackupPolicy.get()) {
    configmanager::JSON bj = configmanager::JSON::object();
    bj["retry_delay_ms"] = b->RetryDelayMS;
    bj["stop_policy"] = stopJSON(b->StopPolicy);
    bj["retry_same_node"] = b->RetrySameNode;
    j["backup_policy"] = std::move(bj);
  }
  return j.dump();
}

convoy::Error DecodePolicy(const configmanager::JSON& v, Policy* p) {
  CONVOY_TRY(configmanager::ExpectObject(v, "retry policy"));
  if (v.is_null()) return {};
  CONVOY_TRY(configmanager::ReadBool(v, "enable", &p->Enable));
  CONVOY_TRY(configmanager::ReadInt(v, "type", &p->Type));
  CONVOY_TRY(decodeRef(v, "failure_policy", &p->FailurePolicy, decodeFailure));
  CONVOY_TRY(decodeRef(v, "backup_policy", &p->BackupPolicy, decodeBackup));
  return {};
}

convoy::Result<Policy> PolicyFromJSON(std::string_view text) {
  auto v = configmanager::Parse(text);
  if (!v) return convoy::Unexpected(v.error());
  Policy p;
  if (convoy::Error e = DecodePolicy(*v, &p)) return convoy::Unexpected(e);
  return p;
}

}  // namespace brisk::retry
