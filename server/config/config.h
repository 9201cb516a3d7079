// The server configuration record: every key of the YAML file with its name,
// type and the defaults each edition fills in.
//
//   auto cfg = convoy::server::config::LoadConfig("/etc/convoy/server.yaml");
//   if (!cfg) return cfg.error();
//   SetServiceConfigWithDefaults(*cfg);
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/error.h"

namespace convoy::server::config {

// The two builds of the server. The running edition is fixed at build time;
// functions that depend on it also take it explicitly so both can be tested.
enum class Edition { kService, kTool };

// Endpoints of one region of the object store (YAML `region_map` entries).
struct RegionInfo {
  std::string Region;        // region
  std::string Domain;        // domain: the inner endpoint
  std::string PublicDomain;  // public_domain
  bool operator==(const RegionInfo&) const = default;
};

// The data centre that serves a region (YAML `idc_map` entries).
struct IdcInfo {
  std::string Region;  // region
  std::string Idc;     // idc
  bool operator==(const IdcInfo&) const = default;
};

// Outbound proxy: `default` is the proxy URL, hosts ending in a whitelist
// suffix bypass it. An absent section means no proxy.
struct HTTPProxyConfig {
  std::string Default;                 // default
  std::vector<std::string> Whitelist;  // whitelist
  bool operator==(const HTTPProxyConfig&) const = default;
};

// On-site disk host IP -> accounts for which that host is reserved.
using DMZAllowCidMap = std::map<std::string, std::vector<int64_t>>;

struct Config {
  // Paths and ports.
  std::string WorkDir;                // work_dir
  std::string LogLevel;               // log_level
  std::string DebugPort;              // debug_port
  std::string MgrPort;                // mgr_port (framework port)
  std::string ServerPort;             // server_port (executor monitor port)
  std::string WebControllerEndpoint;  // web_controller_endpoint

  // Stores and buckets. DSN strings and key pairs hold secrets.
  std::string DSN;               // dsn
  std::string DSNWithoutDB;      // dsn_without_db
  std::string BktName;           // bkt_name
  std::string InnerUrlBkt;       // inner_url_bkt
  std::string InnerBktEndPoint;  // inner_bkt_end_point
  std::string Region;            // region
  std::string AK;                // ak
  std::string SK;                // sk
  std::vector<RegionInfo> RegionMap;            // region_map
  std::vector<IdcInfo> IdcMap;                  // idc_map
  std::optional<std::string> NoxDefaultDomain;  // nox_default_domain
  std::optional<HTTPProxyConfig> HTTPProxy;     // http_proxy

  // Engine limits.
  int64_t MaxRunningTaskNum = 0;      // max_running_task_num
  int64_t MaxPendingTaskNum = 0;      // max_pending_task_num
  int64_t MaxJobsPerTask = 0;         // max_jobs_per_task
  int64_t ProcessNumPerTask = 0;      // process_num_per_task
  int64_t ConcurPerProcess = 0;       // concur_per_process
  int64_t MaxBurstPerJob = 0;         // max_burst_per_job
  int64_t MigrateTaskPerAccount = 0;  // migrate_task_per_account
  int32_t MaxPacksInMigrating = 0;    // max_packs_in_migrating
  int64_t VcoreLimitPerTask = 0;      // vcore_limit_per_task
  int64_t MemoryLimitPerTask = 0;     // memory_limit_per_task
  int64_t URLListConcurrency = 0;     // url_list_concurrency
  int32_t ListObjCountsOnce = 0;      // list_objs_once
  int32_t ListObjsInterval = 0;       // list_objs_interval (ms between listing calls)
  int64_t ListObjsPerPack = 0;        // list_objs_per_pack
  int64_t MaxSizePerJob = 0;          // max_size_per_job
  int64_t MaxObjsPerJob = 0;          // max_objs_per_job
  int64_t FailedNumToAbort = 0;       // failed_num_to_abort
  int64_t CheckSourceEpObjNum = 0;    // check_source_ep_obj_num
  int64_t CheckTargetEpObjNum = 0;    // check_target_ep_obj_num

  // Reports and CRC files.
  int64_t SuccessListPartSize = 0;  // success_list_part_size
  int64_t CrcFileSortSize = 0;      // crc_file_sort_size
  int64_t CrcFileObjectCount = 0;   // crc_file_object_count

  // Executors and the quota service.
  std::string ExecutorImage;           // executor_image
  std::string AZ;                      // az
  std::string NodePool;                // node_pool
  std::vector<std::string> WorkNodes;  // work_nodes
  std::string SSHUser;                 // ssh_user
  std::string SSHPassword;             // ssh_password
  std::string SSHKeyfile;              // ssh_keyfile
  std::string SSHPort;                 // ssh_port
  std::string QgateToken;              // QgateToken

  // Identity and private links.
  std::string ConvoyServiceAK;             // convoy_service_ak
  std::string ConvoyServiceSK;             // convoy_service_sk
  std::string IAMHost;                     // iam_host
  std::string InnerSubaccountAK;           // inner_subaccount_ak
  std::string InnerSubaccountSK;           // inner_subaccount_sk
  int64_t ShuttleBandwidth = 0;            // shuttle_bandwidth
  bool EnableDeleteShuttleResource = false;  // enable_delete_shuttle_resource
  std::string EniPolicy;                   // eni_policy
  std::string CheckConnectiveEnable;       // check_connective_enable

  // Orders, billing and workflow (service mode).
  std::string BillingSwitch;               // billing_switch
  std::string TradeProfile;                // trade_profile
  std::string SvcUserName;                 // svc_user_name
  std::string SvcUserPwd;                  // svc_user_pwd
  std::string MQTopic;                     // mq_topic
  std::string MQCluster;                   // mq_cluster
  std::string MQConsumerGroup;             // mq_consumer_group
  std::string StlnChargeItemServiceCode;   // stln_charge_item_service_code
  std::string StlnChargeItemOvertimeCode;  // stln_charge_item_overtime_code
  std::string UserChargeItemServiceCode;   // user_charge_item_service_code
  std::string UserChargeItemOvertimeCode;  // user_charge_item_overtime_code
  std::string VmarkEndpoint;               // vmark_endpoint
  std::vector<std::string> DMZIPList;      // dmz_ip_list
  DMZAllowCidMap DMZAllowCids;             // dmz_allow_cids
  std::string TidepathHost;                // tidepath_host
  std::string TidepathToken;               // tidepath_token
  std::string QuorraHost;                  // quorra_host
  std::string QuorraToken;                 // quorra_token
  std::string ExpressAppID;                // express_app_id
  std::string ExpressAppSecret;            // express_app_secret
  std::string ExpressAppHost;              // express_app_host
  std::string VmarkHost;                   // vmark_host
  std::string VmarkParcelUser;             // vmark_parcel_user
  std::string VmarkParcelPassword;         // vmark_parcel_password
  uint64_t CaptchaEventID = 0;             // captcha_event_id
  int64_t CaptchaAccountQuotaPerMinute = 0;  // captcha_account_quota_per_minute
  int64_t CaptchaQuotaPerMinute = 0;         // captcha_quota_per_minute
  int64_t CaptchaQuotaPerHour = 0;           // captcha_quota_per_hour
  int64_t CaptchaQuotaPerDay = 0;            // captcha_quota_per_day
  int64_t CaptchaQgateClearInterval = 0;     // captcha_qgate_clear_interval (seconds)

  // The `idc` of the first `idc_map` entry whose region equals `region`
  // ignoring letter case; "unknown" when none.
  std::string GetIDCByRegion(std::string_view region) const;

  // Billing is on when `billing_switch` is "true" in any letter case.
  bool BillingEnabled() const;

  bool operator==(const Config&) const = default;
};

// Decodes a YAML document into a fresh record (no defaults applied).
Result<Config> ParseConfigYAML(std::string_view text);
// Encodes the record as YAML, keys in declaration order; optional sections
// are left out when absent.
std::string ConfigToYAML(const Config& cfg);

}  // namespace convoy::server::config
