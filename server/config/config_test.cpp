#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>

#include "server/config/buckets.h"
#include "server/config/config.h"
#include "server/config/defaults.h"
#include "server/config/filepath.h"
#include "server/config/store.h"

namespace convoy::server::config {
namespace {

// The value of one key as the record writes it back to YAML; sequences and
// mappings as YAML text.
std::string keyText(const Config& cfg, const std::string& key) {
  YAML::Node root = YAML::Load(ConfigToYAML(cfg));
  YAML::Node n = root[key];
  if (!n) return "<absent>";
  if (n.IsScalar()) return n.Scalar();
  YAML::Emitter e;
  e << n;
  return e.c_str();
}

// Only keys without a default are set; everything else comes from the edition.
constexpr const char* kSample = R"(
region: cn-north-1
dsn: "user:pw@tcp(db:3306)/convoy"
ak: AKEXAMPLE
sk: SKEXAMPLE
work_nodes: ["10.0.0.5", ""]
)";

TEST(ConfigDefaults, EveryKeyInBothEditions) {
  const std::string cwd = std::filesystem::current_path().string();
  struct Row {
    const char* key;
    std::string service;
    std::string tool;
  };
  const Row rows[] = {
      {"work_dir", "/opt/lynx/convoy", cwd},
      {"log_level", "Info", "Info"},
      {"debug_port", "9933", ""},
      {"mgr_port", "9931", "19931"},
      {"server_port", "9932", "19932"},
      {"web_controller_endpoint", "", ""},
      {"dsn", "user:pw@tcp(db:3306)/convoy", "user:pw@tcp(db:3306)/convoy"},
      {"dsn_without_db", "", ""},
      {"bkt_name", "", cwd + "/.inner/"},
      {"inner_url_bkt", "", ""},
      {"inner_bkt_end_point", "", ""},
      {"region", "cn-north-1", "cn-north-1"},
      {"ak", "AKEXAMPLE", "AKEXAMPLE"},
      {"sk", "SKEXAMPLE", "SKEXAMPLE"},
      {"region_map", "[]", "[]"},
      {"idc_map", "[]", "[]"},
      {"nox_default_domain", "<absent>", "<absent>"},
      {"http_proxy", "<absent>", "<absent>"},
      {"max_running_task_num", "10", "32"},
      {"max_pending_task_num", "100", "100"},
      {"max_jobs_per_task", "64", "2"},  // two work nodes after the single one is doubled
      {"process_num_per_task", "0", "0"},
      {"concur_per_process", "0", "0"},
      {"max_burst_per_job", "32", "32"},
      {"migrate_task_per_account", "5", "2147483647"},
      {"max_packs_in_migrating", "10", "10"},
      {"vcore_limit_per_task", "1", "1"},
      {"memory_limit_per_task", "1", "1"},
      {"url_list_concurrency", "10", "10"},
      {"list_objs_once", "1000", "1000"},
      {"list_objs_interval", "10", "10"},
      {"list_objs_per_pack", "10000", "10000"},
      {"max_size_per_job", "5368709120", "5368709120"},
      {"max_objs_per_job", "1000", "10000"},
      {"failed_num_to_abort", "20", "0"},
      {"check_source_ep_obj_num", "0", "0"},
      {"check_target_ep_obj_num", "0", "0"},
      {"success_list_part_size", "8388608", "8388608"},
      {"crc_file_sort_size", "0", "104857600"},
      {"crc_file_object_count", "0", "100000"},
      {"executor_image", "", ""},
      {"az", "", ""},
      {"node_pool", "", ""},
      {"work_nodes", "- 10.0.0.5\n- \"\"", "- 10.0.0.5\n- 10.0.0.5"},
      {"ssh_user", "", ""},
      {"ssh_password", "", ""},
      {"ssh_keyfile", "", ""},
      {"ssh_port", "", ""},
      {"QgateToken", "", ""},
      {"convoy_service_ak", "", ""},
      {"convoy_service_sk", "", ""},
      {"iam_host", "", ""},
      {"inner_subaccount_ak", "", ""},
      {"inner_subaccount_sk", "", ""},
      {"shuttle_bandwidth", "1024", "0"},
      {"enable_delete_shuttle_resource", "false", "false"},
      {"eni_policy", "", ""},
      {"check_connective_enable", "", ""},
      {"billing_switch", "", ""},
      {"trade_profile", "", ""},
      {"svc_user_name", "", ""},
      {"svc_user_pwd", "", ""},
      {"mq_topic", "", ""},
      {"mq_cluster", "", ""},
      {"mq_consumer_group", "", ""},
      {"stln_charge_item_service_code", "", ""},
      {"stln_charge_item_overtime_code", "", ""},
      {"user_charge_item_service_code", "", ""},
      {"user_charge_item_overtime_code", "", ""},
      {"vmark_endpoint", "", ""},
      {"dmz_ip_list", "[]", "[]"},
      {"dmz_allow_cids", "{}", "{}"},
      {"tidepath_host", "", ""},
      {"tidepath_token", "", ""},
      {"quorra_host", "", ""},
      {"quorra_token", "", ""},
      {"express_app_id", "", ""},
      {"express_app_secret", "", ""},
      {"express_app_host", "", ""},
      {"vmark_host", "", ""},
      {"vmark_parcel_user", "", ""},
      {"vmark_parcel_password", "", ""},
      {"captcha_event_id", "0", "0"},
      {"captcha_account_quota_per_minute", "4", "0"},
      {"captcha_quota_per_minute", "1", "0"},
      {"captcha_quota_per_hour", "20", "0"},
      {"captcha_quota_per_day", "30", "0"},
      {"captcha_qgate_clear_interval", "3600", "0"},
  };
  auto loaded = ParseConfigYAML(kSample);
  ASSERT_TRUE(loaded) << loaded.error().Text();
  Config service = *loaded, tool = *loaded;
  SetConfigWithDefaults(service, Edition::kService);
  std::string printed;
  SetConfigWithDefaults(tool, Edition::kTool, [&](const std::string& s) { printed = s; });
  EXPECT_EQ(printed, "work_dir unset, use path<" + cwd + "> as default.");

  // The table covers every key the record writes, no more and no less.
  YAML::Node written = YAML::Load(ConfigToYAML(Config{}));
  size_t plainKeys = written.size();
  EXPECT_EQ(plainKeys + 2, std::size(rows)) << "nox_default_domain and http_proxy are written only when set";

  for (const Row& r : rows) {
    EXPECT_EQ(keyText(service, r.key), r.service) << "service " << r.key;
    EXPECT_EQ(keyText(tool, r.key), r.tool) << "tool " << r.key;
  }
}

TEST(ConfigDefaults, ToolDerivedLimits) {
  struct Case {
    const char* yaml;
    int64_t jobs, processes, burst, perAccount;
    size_t nodes;
  };
  const Case cases[] = {
      // Processes per task win over the node count; concurrency over the burst default.
      {"work_dir: /w\nprocess_num_per_task: 6\nconcur_per_process: 8\nwork_nodes: [a, b, c]", 6, 6, 8, 2147483647, 3},
      // An explicit job count feeds the process count.
      {"work_dir: /w\nmax_jobs_per_task: 4\nmax_burst_per_job: 16", 4, 4, 16, 2147483647, 0},
      // Nothing set and no nodes: still at least one job.
      {"work_dir: /w\nmigrate_task_per_account: -3", 1, 0, 32, 2147483647, 0},
      {"work_dir: /w\nmigrate_task_per_account: 7\nwork_nodes: ['', h1, '']", 2, 0, 32, 7, 2},
  };
  for (const Case& c : cases) {
    auto cfg = ParseConfigYAML(c.yaml);
    ASSERT_TRUE(cfg) << c.yaml;
    SetToolConfigWithDefaults(*cfg);
    EXPECT_EQ(cfg->MaxJobsPerTask, c.jobs) << c.yaml;
    EXPECT_EQ(cfg->ProcessNumPerTask, c.processes) << c.yaml;
    EXPECT_EQ(cfg->MaxBurstPerJob, c.burst) << c.yaml;
    EXPECT_EQ(cfg->MigrateTaskPerAccount, c.perAccount) << c.yaml;
    EXPECT_EQ(cfg->WorkNodes.size(), c.nodes) << c.yaml;
  }
  Config c;
  c.WorkDir = "/data//convoy/./x/../";
  SetToolConfigWithDefaults(c);
  EXPECT_EQ(c.WorkDir, "/data/convoy");
  EXPECT_EQ(c.BktName, "/data/convoy/.inner/");
  EXPECT_EQ(GetInnerBktName(c, Edition::kTool), "/data/convoy/.inner");
}

TEST(ConfigDefaults, ExplicitValuesAreKept) {
  auto cfg = ParseConfigYAML(
      "work_dir: /srv\nmgr_port: '7001'\nmax_running_task_num: 3\nlist_objs_once: 0\nurl_list_concurrency: 25\n"
      "vcore_limit_per_task: -1\nshuttle_bandwidth: 50\n");
  ASSERT_TRUE(cfg);
  Config s = *cfg;
  SetServiceConfigWithDefaults(s);
  EXPECT_EQ(s.WorkDir, "/srv");
  EXPECT_EQ(s.MgrPort, "7001");
  EXPECT_EQ(s.MaxRunningTaskNum, 3);
  EXPECT_EQ(s.ListObjCountsOnce, 1000);  // below 1 counts as unset
  EXPECT_EQ(s.URLListConcurrency, 25);
  EXPECT_EQ(s.VcoreLimitPerTask, 1);
  EXPECT_EQ(s.ShuttleBandwidth, 50);
}

TEST(ConfigYAML, StructuredKeysRoundTrip) {
  constexpr const char* text = R"(
region_map:
  - {region: cn-a, domain: nox-s3-cn-a.inner, public_domain: nox-s3-cn-a.example.com}
  - {region: cn-b, domain: nox-s3-cn-b.inner}
  - {region: cn-a, domain: second, public_domain: second-public}
idc_map:
  - {region: CN-A, idc: idc-1}
  - {region: cn-a, idc: idc-2}
nox_default_domain: example.com
http_proxy:
  default: http://proxy:3128
  whitelist: [.inner, .local]
dmz_ip_list: [10.1.1.1, 10.1.1.2]
dmz_allow_cids:
  10.1.1.1: [100, 200]
  10.1.1.2: []
billing_switch: "TRUE"
enable_delete_shuttle_resource: true
captcha_event_id: 18446744073709551615
)";
  auto cfg = ParseConfigYAML(text);
  ASSERT_TRUE(cfg) << cfg.error().Text();
  ASSERT_EQ(cfg->RegionMap.size(), 3u);
  EXPECT_EQ(cfg->RegionMap[1].PublicDomain, "");
  ASSERT_TRUE(cfg->HTTPProxy);
  EXPECT_EQ(cfg->HTTPProxy->Whitelist, (std::vector<std::string>{".inner", ".local"}));
  EXPECT_EQ(cfg->DMZAllowCids.at("10.1.1.1"), (std::vector<int64_t>{100, 200}));
  EXPECT_TRUE(cfg->DMZAllowCids.at("10.1.1.2").empty());
  EXPECT_TRUE(cfg->BillingEnabled());
  EXPECT_EQ(cfg->CaptchaEventID, 18446744073709551615ull);
  EXPECT_EQ(cfg->GetIDCByRegion("cn-a"), "idc-1");  // first match, letter case ignored
  EXPECT_EQ(cfg->GetIDCByRegion("cn-z"), "unknown");

  EXPECT_EQ(GetS3Endpoint(*cfg, "cn-a", true), "nox-s3-cn-a.inner");
  EXPECT_EQ(GetS3Endpoint(*cfg, "cn-a", false), "nox-s3-cn-a.example.com");
  EXPECT_EQ(GetS3Endpoint(*cfg, "cn-b", false), "nox-s3-cn-b.inner");
  EXPECT_EQ(GetS3Endpoint(*cfg, "cn-z", true), "");

  auto again = ParseConfigYAML(ConfigToYAML(*cfg));
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(*again, *cfg);

  Config off;
  for (const char* v : {"", "yes", "1", "truee"}) {
    off.BillingSwitch = v;
    EXPECT_FALSE(off.BillingEnabled()) << v;
  }
}

TEST(ConfigYAML, DecodeErrorsNameTheKey) {
  struct Case {
    const char* yaml;
    const char* fragment;
  };
  const Case cases[] = {
      {"max_jobs_per_task: many", "key max_jobs_per_task"},
      {"list_objs_once: 99999999999", "key list_objs_once"},  // beyond 32 bits
      {"work_nodes: host1", "key work_nodes"},
      {"region_map: {region: a}", "key region_map"},
      {"dmz_allow_cids: {10.0.0.1: [x]}", "key dmz_allow_cids"},
      {"- just\n- a list", "not a mapping"},
      {"a: [unclosed", "yaml:"},
  };
  for (const Case& c : cases) {
    auto cfg = ParseConfigYAML(c.yaml);
    ASSERT_FALSE(cfg) << c.yaml;
    EXPECT_NE(cfg.error().Text().find(c.fragment), std::string::npos) << cfg.error().Text();
  }
  EXPECT_TRUE(ParseConfigYAML(""));
  EXPECT_TRUE(ParseConfigYAML("unknown_key: 1\nwork_dir:\n"));
}

// Integers read as YAML 1.2's core schema does, and a key given twice is
// refused with its name and line rather than one value winning silently.
TEST(ConfigYAML, CoreSchemaIntegersAndDuplicateKeys) {
  struct Case {
    const char* text;
    int64_t want;
  } ints[] = {{"010", 10}, {"0x10", 16}, {"0o10", 8}, {"-5", -5}, {"+7", 7}, {"0", 0},
              {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN}};
  for (const auto& c : ints) {
    auto cfg = ParseConfigYAML(std::string("max_jobs_per_task: ") + c.text);
    ASSERT_TRUE(cfg) << c.text << ": " << cfg.error().Text();
    EXPECT_EQ(cfg->MaxJobsPerTask, c.want) << c.text;
  }
  for (const char* bad : {"0x", "0o8", "1_000", "9223372036854775808", "1.5", "0b11", "ten"}) {
    auto cfg = ParseConfigYAML(std::string("max_jobs_per_task: ") + bad);
    ASSERT_FALSE(cfg) << bad;
    EXPECT_NE(cfg.error().Text().find("key max_jobs_per_task"), std::string::npos) << cfg.error().Text();
  }
  auto dup = ParseConfigYAML("region: a\nmax_jobs_per_task: 1\nregion: b\n");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().Text(), "yaml: key region given twice (line 3)");
  auto nested = ParseConfigYAML("http_proxy:\n  default: a\n  default: b\n");
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().Text(), "yaml: key default given twice (line 3)");
}

TEST(CheckToolConfig, NamesTheOffendingKey) {
  Config good;
  good.WorkDir = "/tmp";
  good.WorkNodes = {"10.0.0.1", "host-2.example"};
  SetToolConfigWithDefaults(good);
  ASSERT_FALSE(CheckToolConfig(good)) << CheckToolConfig(good).Text();

  struct Case {
    void (*mutate)(Config&);
    const char* key;
  };
  const Case cases[] = {
      {[](Config& c) { c.WorkDir = ""; }, "work_dir"},
      {[](Config& c) { c.WorkDir = "/etc/hostname"; }, "work_dir"},
      {[](Config& c) { c.WorkNodes = {"bad host"}; }, "work_nodes"},
      {[](Config& c) { c.MgrPort = "99x"; }, "mgr_port"},
      {[](Config& c) { c.ServerPort = "70000"; }, "server_port"},
      {[](Config& c) { c.ServerPort = c.MgrPort; }, "server_port"},
      {[](Config& c) { c.DebugPort = "-1"; }, "debug_port"},
      {[](Config& c) { c.SSHPort = "ssh"; }, "ssh_port"},
      {[](Config& c) { c.MaxRunningTaskNum = -1; }, "max_running_task_num"},
      {[](Config& c) { c.MaxPacksInMigrating = 0; }, "max_packs_in_migrating"},
  };
  for (const Case& c : cases) {
    Config bad = good;
    c.mutate(bad);
    Error err = CheckToolConfig(bad);
    ASSERT_TRUE(err) << c.key;
    EXPECT_NE(err.Text().find(c.key), std::string::npos) << err.Text();
  }
}

TEST(ConfigNames, BucketsAndPaths) {
  Config c;
  c.WorkDir = "/w";
  c.BktName = "inner-bkt";
  EXPECT_EQ(GetUrlBktName(c, Edition::kTool, "cn-a"), "");
  EXPECT_EQ(GetUrlBktName(c, Edition::kService, "cn-a"), "cn-a-url");
  c.InnerUrlBkt = "urls";
  EXPECT_EQ(GetUrlBktName(c, Edition::kService, "cn-a"), "urls");
  EXPECT_EQ(GetInnerBktName(c, Edition::kService), "inner-bkt");
  EXPECT_EQ(GetInnerBktName(c, Edition::kTool), "/w/.inner");
  EXPECT_EQ(GetFontPath(c, Edition::kService), "/opt/lynx/convoy/fonts/unicode.ttf");
  EXPECT_EQ(GetFontPath(c, Edition::kTool), "/w/.inner/fonts/unicode.ttf");
  EXPECT_EQ(GetRunningConfigPath("/w/", Edition::kTool), "/w/.inner/.server.yaml");
  EXPECT_EQ(GetRunningConfigPath("/w", Edition::kService), "/w/conf/server.yaml");

  struct P {
    const char* in;
    const char* out;
  };
  for (const P& p : {P{"", "."}, P{"a//b/./c/..", "a/b"}, P{"/../x", "/x"}, P{"../../a", "../../a"}, P{"/", "/"},
                     P{"a/..", "."}}) {
    EXPECT_EQ(CleanPath(p.in), p.out) << p.in;
  }
}

}  // namespace
}  // namespace convoy::server::config
