#include "server/config/defaults.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "server/config/filepath.h"

namespace convoy::server::config {
namespace {

template <typename T>
void defaultIfBelow(T& v, T floor, T value) {
  if (v < floor) v = value;
}

// Limits both editions share.
void setCommonDefaults(Config& cfg) {
  if (cfg.LogLevel.empty()) cfg.LogLevel = "Info";
  if (cfg.MaxPendingTaskNum == 0) cfg.MaxPendingTaskNum = 100;
  if (cfg.MaxPacksInMigrating == 0) cfg.MaxPacksInMigrating = 10;
  defaultIfBelow<int64_t>(cfg.VcoreLimitPerTask, 1, 1);
  defaultIfBelow<int64_t>(cfg.MemoryLimitPerTask, 1, 1);
  defaultIfBelow<int64_t>(cfg.URLListConcurrency, 10, 10);
  defaultIfBelow<int32_t>(cfg.ListObjCountsOnce, 1, 1000);
  defaultIfBelow<int32_t>(cfg.ListObjsInterval, 1, 10);
  defaultIfBelow<int64_t>(cfg.ListObjsPerPack, 1, 10000);
  if (cfg.MaxSizePerJob == 0) cfg.MaxSizePerJob = 5368709120;
  if (cfg.SuccessListPartSize == 0) cfg.SuccessListPartSize = 8388608;
}

bool isDecimalPort(const std::string& s) {
  if (s.empty() || s.size() > 5) return false;
  if (!std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); })) return false;
  int v = std::stoi(s);
  return v >= 1 && v <= 65535;
}

// A host name or an IPv4/IPv6 address as an operator would write it.
bool isHostLike(const std::string& s) {
  if (s.empty() || s.size() > 253) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '_';
  });
}

}  // namespace

void SetServiceConfigWithDefaults(Config& cfg) {
  setCommonDefaults(cfg);
  if (cfg.WorkDir.empty()) cfg.WorkDir = kServiceWorkDir;
  if (cfg.MgrPort.empty()) cfg.MgrPort = "9931";
  if (cfg.ServerPort.empty()) cfg.ServerPort = "9932";
  if (cfg.DebugPort.empty()) cfg.DebugPort = "9933";
  if (cfg.MaxRunningTaskNum == 0) cfg.MaxRunningTaskNum = 10;
  if (cfg.MaxJobsPerTask == 0) cfg.MaxJobsPerTask = 64;
  if (cfg.MaxBurstPerJob == 0) cfg.MaxBurstPerJob = 32;
  if (cfg.MigrateTaskPerAccount == 0) cfg.MigrateTaskPerAccount = 5;
  if (cfg.MaxObjsPerJob == 0) cfg.MaxObjsPerJob = 1000;
  if (cfg.FailedNumToAbort == 0) cfg.FailedNumToAbort = 20;
  if (cfg.ShuttleBandwidth == 0) cfg.ShuttleBandwidth = 1024;
  if (cfg.CaptchaAccountQuotaPerMinute == 0) cfg.CaptchaAccountQuotaPerMinute = 4;
  if (cfg.CaptchaQuotaPerMinute == 0) cfg.CaptchaQuotaPerMinute = 1;
  if (cfg.CaptchaQuotaPerHour == 0) cfg.CaptchaQuotaPerHour = 20;
  if (cfg.CaptchaQuotaPerDay == 0) cfg.CaptchaQuotaPerDay = 30;
  if (cfg.CaptchaQgateClearInterval == 0) cfg.CaptchaQgateClearInterval = 3600;
}

void SetToolConfigWithDefaults(Config& cfg, const PrintFunc& print) {
  setCommonDefaults(cfg);
  if (cfg.WorkDir.empty()) {
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    cfg.WorkDir = cwd;
    if (print) print("work_dir unset, use path<" + cwd + "> as default.");
  }
  cfg.WorkDir = CleanPath(cfg.WorkDir);
  // The inner store of the tool is a directory; callers list it as a bucket
  // whose name ends with the separator.
  cfg.BktName = JoinPath({cfg.WorkDir, ".inner"}) + "/";

  if (cfg.MgrPort.empty()) cfg.MgrPort = "19931";
  if (cfg.ServerPort.empty()) cfg.ServerPort = "19932";

  std::erase_if(cfg.WorkNodes, [](const std::string& n) { return n.empty(); });
  if (cfg.WorkNodes.size() == 1) cfg.WorkNodes.push_back(cfg.WorkNodes.front());

  if (cfg.ProcessNumPerTask <= 1) cfg.ProcessNumPerTask = cfg.MaxJobsPerTask;
  if (cfg.ProcessNumPerTask > 1) {
    cfg.MaxJobsPerTask = cfg.ProcessNumPerTask;
  } else if (cfg.MaxJobsPerTask < 1) {
    cfg.MaxJobsPerTask = static_cast<int64_t>(cfg.WorkNodes.size());
  }
  if (cfg.MaxJobsPerTask < 1) cfg.MaxJobsPerTask = 1;
  if (cfg.ConcurPerProcess > 1) {
    cfg.MaxBurstPerJob = cfg.ConcurPerProcess;
  } else if (cfg.MaxBurstPerJob == 0) {
    cfg.MaxBurstPerJob = 32;
  }

  if (cfg.MaxRunningTaskNum == 0) cfg.MaxRunningTaskNum = 32;
  if (cfg.MigrateTaskPerAccount < 1) cfg.MigrateTaskPerAccount = kToolMigrateTaskPerAccount;
  if (cfg.MaxObjsPerJob == 0) cfg.MaxObjsPerJob = 10000;
  if (cfg.CrcFileSortSize == 0) cfg.CrcFileSortSize = 104857600;
  if (cfg.CrcFileObjectCount == 0) cfg.CrcFileObjectCount = 100000;
}

void SetConfigWithDefaults(Config& cfg, Edition edition, const PrintFunc& print) {
  if (edition == Edition::kTool) {
    SetToolConfigWithDefaults(cfg, print);
  } else {
    SetServiceConfigWithDefaults(cfg);
  }
}

Error CheckToolConfig(const Config& cfg) {
  if (cfg.WorkDir.empty()) return Error::New("invalid work_dir: empty");
  std::error_code ec;
  if (std::filesystem::exists(cfg.WorkDir, ec) && !std::filesystem::is_directory(cfg.WorkDir, ec)) {
    return Error::New("invalid work_dir \"" + cfg.WorkDir + "\": not a directory");
  }
  for (const auto& node : cfg.WorkNodes) {
    if (!isHostLike(node)) return Error::New("invalid work_nodes entry \"" + node + "\": not a host address");
  }
  struct Port {
    const char* key;
    const std::string& value;
    bool required;
  };
  for (const Port& p : {Port{"mgr_port", cfg.MgrPort, true}, Port{"server_port", cfg.ServerPort, true},
                        Port{"debug_port", cfg.DebugPort, false}, Port{"ssh_port", cfg.SSHPort, false}}) {
    if (!p.required && p.value.empty()) continue;
    if (!isDecimalPort(p.value)) {
      return Error::New(std::string("invalid ") + p.key + " \"" + p.value + "\": not a port number (1-65535)");
    }
  }
  if (cfg.MgrPort == cfg.ServerPort) {
    return Error::New("invalid server_port \"" + cfg.ServerPort + "\": same as mgr_port");
  }
  struct Range {
    const char* key;
    int64_t value;
    int64_t min;
  };
  for (const Range& r : {Range{"max_running_task_num", cfg.MaxRunningTaskNum, 1},
                         Range{"max_pending_task_num", cfg.MaxPendingTaskNum, 0},
                         Range{"max_jobs_per_task", cfg.MaxJobsPerTask, 1},
                         Range{"process_num_per_task", cfg.ProcessNumPerTask, 0},
                         Range{"max_burst_per_job", cfg.MaxBurstPerJob, 1},
                         Range{"migrate_task_per_account", cfg.MigrateTaskPerAccount, 1},
                         Range{"max_packs_in_migrating", cfg.MaxPacksInMigrating, 1},
                         Range{"max_size_per_job", cfg.MaxSizePerJob, 1},
                         Range{"max_objs_per_job", cfg.MaxObjsPerJob, 1},
                         Range{"failed_num_to_abort", cfg.FailedNumToAbort, 0},
                         Range{"crc_file_sort_size", cfg.CrcFileSortSize, 1},
                         Range{"crc_file_object_count", cfg.CrcFileObjectCount, 1}}) {
    if (r.value < r.min) {
      return Error::New(std::string("invalid ") + r.key + " " + std::to_string(r.value) + ": must be at least " +
                        std::to_string(r.min));
    }
  }
  return {};
}

}  // namespace convoy::server::config
