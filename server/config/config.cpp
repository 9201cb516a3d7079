#include "server/config/config.h"

#include <yaml-cpp/yaml.h>

#include <cctype>
#include <limits>
#include <set>
#include <variant>

namespace convoy::server::config {
namespace {

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// One plain key of the file and the member it fills. Structured keys
// (region_map, idc_map, nox_default_domain, http_proxy, dmz_allow_cids) are
// handled by hand below.
using Member = std::variant<std::string Config::*, int64_t Config::*, int32_t Config::*,
                            uint64_t Config::*, bool Config::*, std::vector<std::string> Config::*>;
struct Field {
  const char* key;
  Member member;
};

// Declaration order of the record; the structured keys are written at their
// place by `ConfigToYAML`, marked here by the name of the key that follows them.
const Field kFields[] = {
    {"work_dir", &Config::WorkDir},
    {"log_level", &Config::LogLevel},
    {"debug_port", &Config::DebugPort},
    {"mgr_port", &Config::MgrPort},
    {"server_port", &Config::ServerPort},
    {"web_controller_endpoint", &Config::WebControllerEndpoint},
    {"dsn", &Config::DSN},
    {"dsn_without_db", &Config::DSNWithoutDB},
    {"bkt_name", &Config::BktName},
    {"inner_url_bkt", &Config::InnerUrlBkt},
    {"inner_bkt_end_point", &Config::InnerBktEndPoint},
    {"region", &Config::Region},
    {"ak", &Config::AK},
    {"sk", &Config::SK},
    {"max_running_task_num", &Config::MaxRunningTaskNum},
    {"max_pending_task_num", &Config::MaxPendingTaskNum},
    {"max_jobs_per_task", &Config::MaxJobsPerTask},
    {"process_num_per_task", &Config::ProcessNumPerTask},
    {"concur_per_process", &Config::ConcurPerProcess},
    {"max_burst_per_job", &Config::MaxBurstPerJob},
    {"migrate_task_per_account", &Config::MigrateTaskPerAccount},
    {"max_packs_in_migrating", &Config::MaxPacksInMigrating},
    {"vcore_limit_per_task", &Config::VcoreLimitPerTask},
    {"memory_limit_per_task", &Config::MemoryLimitPerTask},
    {"url_list_concurrency", &Config::URLListConcurrency},
    {"list_objs_once", &Config::ListObjCountsOnce},
    {"list_objs_interval", &Config::ListObjsInterval},
    {"list_objs_per_pack", &Config::ListObjsPerPack},
    {"max_size_per_job", &Config::MaxSizePerJob},
    {"max_objs_per_job", &Config::MaxObjsPerJob},
    {"failed_num_to_abort", &Config::FailedNumToAbort},
    {"check_source_ep_obj_num", &Config::CheckSourceEpObjNum},
    {"check_target_ep_obj_num", &Config::CheckTargetEpObjNum},
    {"success_list_part_size", &Config::SuccessListPartSize},
    {"crc_file_sort_size", &Config::CrcFileSortSize},
    {"crc_file_object_count", &Config::CrcFileObjectCount},
    {"executor_image", &Config::ExecutorImage},
    {"az", &Config::AZ},
    {"node_pool", &Config::NodePool},
    {"work_nodes", &Config::WorkNodes},
    {"ssh_user", &Config::SSHUser},
    {"ssh_password", &Config::SSHPassword},
    {"ssh_keyfile", &Config::SSHKeyfile},
    {"ssh_port", &Config::SSHPort},
    {"QgateToken", &Config::QgateToken},
    {"convoy_service_ak", &Config::ConvoyServiceAK},
    {"convoy_service_sk", &Config::ConvoyServiceSK},
    {"iam_host", &Config::IAMHost},
    {"inner_subaccount_ak", &Config::InnerSubaccountAK},
    {"inner_subaccount_sk", &Config::InnerSubaccountSK},
    {"shuttle_bandwidth", &Config::ShuttleBandwidth},
    {"enable_delete_shuttle_resource", &Config::EnableDeleteShuttleResource},
    {"eni_policy", &Config::EniPolicy},
    {"check_connective_enable", &Config::CheckConnectiveEnable},
    {"billing_switch", &Config::BillingSwitch},
    {"trade_profile", &Config::TradeProfile},
    {"svc_user_name", &Config::SvcUserName},
    {"svc_user_pwd", &Config::SvcUserPwd},
    {"mq_topic", &Config::MQTopic},
    {"mq_cluster", &Config::MQCluster},
    {"mq_consumer_group", &Config::MQConsumerGroup},
    {"stln_charge_item_service_code", &Config::StlnChargeItemServiceCode},
    {"stln_charge_item_overtime_code", &Config::StlnChargeItemOvertimeCode},
    {"user_charge_item_service_code", &Config::UserChargeItemServiceCode},
    {"user_charge_item_overtime_code", &Config::UserChargeItemOvertimeCode},
    {"vmark_endpoint", &Config::VmarkEndpoint},
    {"dmz_ip_list", &Config::DMZIPList},
    {"tidepath_host", &Config::TidepathHost},
    {"tidepath_token", &Config::TidepathToken},
    {"quorra_host", &Config::QuorraHost},
    {"quorra_token", &Config::QuorraToken},
    {"express_app_id", &Config::ExpressAppID},
    {"express_app_secret", &Config::ExpressAppSecret},
    {"express_app_host", &Config::ExpressAppHost},
    {"vmark_host", &Config::VmarkHost},
    {"vmark_parcel_user", &Config::VmarkParcelUser},
    {"vmark_parcel_password", &Config::VmarkParcelPassword},
    {"captcha_event_id", &Config::CaptchaEventID},
    {"captcha_account_quota_per_minute", &Config::CaptchaAccountQuotaPerMinute},
    {"captcha_quota_per_minute", &Config::CaptchaQuotaPerMinute},
    {"captcha_quota_per_hour", &Config::CaptchaQuotaPerHour},
    {"captcha_quota_per_day", &Config::CaptchaQuotaPerDay},
    {"captcha_qgate_clear_interval", &Config::CaptchaQgateClearInterval},
};

// Decoding failures carry the key so the operator can find the line.
struct DecodeError {
  std::string text;
};

// Integers as YAML 1.2's core schema reads them: decimal with an optional
// sign (leading zeros are still decimal: 010 is ten), 0o octal, 0x hex.
template <typename T>
bool coreInteger(std::string_view text, T& out) {
  bool neg = false;
  std::string_view digits = text;
  int base = 10;
  if (digits.starts_with("0x")) {
    base = 16;
    digits.remove_prefix(2);
  } else if (digits.starts_with("0o")) {
    base = 8;
    digits.remove_prefix(2);
  } else if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return false;
  unsigned __int128 v = 0;
  for (char c : digits) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
    if (d >= base) return false;
    v = v * base + static_cast<unsigned>(d);
    if (v > (static_cast<unsigned __int128>(1) << 64)) return false;
  }
  __int128 signedV = neg ? -static_cast<__int128>(v) : static_cast<__int128>(v);
  if (signedV < std::numeric_limits<T>::min() || signedV > std::numeric_limits<T>::max()) return false;
  out = static_cast<T>(signedV);
  return true;
}

template <typename T>
T scalarAs(const YAML::Node& node, const char* key) {
  if (!node.IsScalar()) throw DecodeError{std::string("key ") + key + ": expected a scalar"};
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    T v{};
    if (!coreInteger(node.Scalar(), v)) {
      throw DecodeError{std::string("key ") + key + ": cannot decode \"" + node.Scalar() + "\""};
    }
    return v;
  }
  try {
    return node.as<T>();
  } catch (const YAML::Exception&) {
    throw DecodeError{std::string("key ") + key + ": cannot decode \"" + node.Scalar() + "\""};
  }
}

std::vector<std::string> stringList(const YAML::Node& node, const char* key) {
  if (!node.IsSequence()) throw DecodeError{std::string("key ") + key + ": expected a sequence"};
  std::vector<std::string> out;
  out.reserve(node.size());
  for (const auto& item : node) {
    out.push_back(item.IsNull() ? std::string() : scalarAs<std::string>(item, key));
  }
  return out;
}

std::string mapString(const YAML::Node& entry, const char* sub, const char* key) {
  YAML::Node v = entry[sub];
  if (!v || v.IsNull()) return {};
  return scalarAs<std::string>(v, key);
}

// A key given twice in one mapping is refused with its name and line; the
// YAML library would silently keep one of the two values.
void refuseDuplicateKeys(const YAML::Node& node) {
  if (node.IsMap()) {
    std::set<std::string> seen;
    for (const auto& kv : node) {
      if (kv.first.IsScalar() && !seen.insert(kv.first.Scalar()).second) {
        throw DecodeError{"key " + kv.first.Scalar() + " given twice (line " +
                          std::to_string(kv.first.Mark().line + 1) + ")"};
      }
      refuseDuplicateKeys(kv.second);
    }
  } else if (node.IsSequence()) {
    for (const auto& item : node) refuseDuplicateKeys(item);
  }
}

void decodeStructured(const YAML::Node& root, Config& cfg) {
  if (YAML::Node n = root["region_map"]; n && !n.IsNull()) {
    if (!n.IsSequence()) throw DecodeError{"key region_map: expected a sequence"};
    for (const auto& e : n) {
      if (!e.IsMap()) throw DecodeError{"key region_map: expected a mapping per entry"};
      cfg.RegionMap.push_back({mapString(e, "region", "region_map"), mapString(e, "domain", "region_map"),
                               mapString(e, "public_domain", "region_map")});
    }
  }
  if (YAML::Node n = root["idc_map"]; n && !n.IsNull()) {
    if (!n.IsSequence()) throw DecodeError{"key idc_map: expected a sequence"};
    for (const auto& e : n) {
      if (!e.IsMap()) throw DecodeError{"key idc_map: expected a mapping per entry"};
      cfg.IdcMap.push_back({mapString(e, "region", "idc_map"), mapString(e, "idc", "idc_map")});
    }
  }
  if (YAML::Node n = root["nox_default_domain"]; n && !n.IsNull()) {
    cfg.NoxDefaultDomain = scalarAs<std::string>(n, "nox_default_domain");
  }
  if (YAML::Node n = root["http_proxy"]; n && !n.IsNull()) {
    if (!n.IsMap()) throw DecodeError{"key http_proxy: expected a mapping"};
    HTTPProxyConfig proxy;
    proxy.Default = mapString(n, "default", "http_proxy");
    if (YAML::Node w = n["whitelist"]; w && !w.IsNull()) proxy.Whitelist = stringList(w, "http_proxy.whitelist");
    cfg.HTTPProxy = std::move(proxy);
  }
  if (YAML::Node n = root["dmz_allow_cids"]; n && !n.IsNull()) {
    if (!n.IsMap()) throw DecodeError{"key dmz_allow_cids: expected a mapping"};
    for (const auto& kv : n) {
      std::string ip = scalarAs<std::string>(kv.first, "dmz_allow_cids");
      std::vector<int64_t> ids;
      if (!kv.second.IsNull()) {
        if (!kv.second.IsSequence()) throw DecodeError{"key dmz_allow_cids: expected a list of accounts"};
        for (const auto& id : kv.second) ids.push_back(scalarAs<int64_t>(id, "dmz_allow_cids"));
      }
      cfg.DMZAllowCids[ip] = std::move(ids);
    }
  }
}

}  // namespace

std::string Config::GetIDCByRegion(std::string_view region) const {
  for (const auto& e : IdcMap) {
    if (equalFold(e.Region, region)) return e.Idc;
  }
  return "unknown";
}

bool Config::BillingEnabled() const { return equalFold(BillingSwitch, "true"); }

Result<Config> ParseConfigYAML(std::string_view text) {
  Config cfg;
  try {
    YAML::Node root = YAML::Load(std::string(text));
    if (root.IsNull()) return cfg;  // an empty file is an empty configuration
    if (!root.IsMap()) return Unexpected(Error::New("yaml: the document is not a mapping"));
    refuseDuplicateKeys(root);
    for (const Field& f : kFields) {
      YAML::Node n = root[f.key];
      if (!n || n.IsNull()) continue;
      std::visit(
          [&](auto member) {
            using T = std::remove_reference_t<decltype(cfg.*member)>;
            if constexpr (std::is_same_v<T, std::vector<std::string>>) {
              cfg.*member = stringList(n, f.key);
            } else {
              cfg.*member = scalarAs<T>(n, f.key);
            }
          },
          f.member);
    }
    decodeStructured(root, cfg);
  } catch (const DecodeError& e) {
    return Unexpected(Error::New("yaml: " + e.text));
  } catch (const YAML::Exception& e) {
    return Unexpected(Error::New(std::string("yaml: ") + e.what()));
  }
  return cfg;
}

std::string ConfigToYAML(const Config& cfg) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  auto emitStructured = [&](std::string_view beforeKey) {
    // region_map .. http_proxy follow "sk"; dmz_allow_cids follows "dmz_ip_list".
    if (beforeKey == "sk") {
      out << YAML::Key << "region_map" << YAML::Value << YAML::BeginSeq;
      for (const auto& r : cfg.RegionMap) {
        out << YAML::BeginMap << YAML::Key << "region" << YAML::Value << r.Region << YAML::Key << "domain"
            << YAML::Value << r.Domain << YAML::Key << "public_domain" << YAML::Value << r.PublicDomain
            << YAML::EndMap;
      }
      out << YAML::EndSeq;
      out << YAML::Key << "idc_map" << YAML::Value << YAML::BeginSeq;
      for (const auto& r : cfg.IdcMap) {
        out << YAML::BeginMap << YAML::Key << "region" << YAML::Value << r.Region << YAML::Key << "idc"
            << YAML::Value << r.Idc << YAML::EndMap;
      }
      out << YAML::EndSeq;
      if (cfg.NoxDefaultDomain) out << YAML::Key << "nox_default_domain" << YAML::Value << *cfg.NoxDefaultDomain;
      if (cfg.HTTPProxy) {
        out << YAML::Key << "http_proxy" << YAML::Value << YAML::BeginMap << YAML::Key << "default"
            << YAML::Value << cfg.HTTPProxy->Default << YAML::Key << "whitelist" << YAML::Value
            << YAML::BeginSeq;
        for (const auto& w : cfg.HTTPProxy->Whitelist) out << w;
        out << YAML::EndSeq << YAML::EndMap;
      }
    } else if (beforeKey == "dmz_ip_list") {
      out << YAML::Key << "dmz_allow_cids" << YAML::Value << YAML::BeginMap;
      for (const auto& [ip, ids] : cfg.DMZAllowCids) {
        out << YAML::Key << ip << YAML::Value << YAML::Flow << YAML::BeginSeq;
        for (int64_t id : ids) out << id;
        out << YAML::EndSeq;
      }
      out << YAML::EndMap;
    }
  };
  for (const Field& f : kFields) {
    out << YAML::Key << f.key << YAML::Value;
    std::visit(
        [&](auto member) {
          using T = std::remove_reference_t<decltype(cfg.*member)>;
          if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            out << YAML::BeginSeq;
            for (const auto& s : cfg.*member) out << s;
            out << YAML::EndSeq;
          } else if constexpr (std::is_same_v<T, std::string>) {
            out << YAML::DoubleQuoted << cfg.*member;
          } else if constexpr (std::is_same_v<T, bool>) {
            out << YAML::TrueFalseBool << cfg.*member;
          } else {
            out << cfg.*member;
          }
        },
        f.member);
    emitStructured(f.key);
  }
  out << YAML::EndMap;
  return std::string(out.c_str()) + "\n";
}

}  // namespace convoy::server::config
