// The executor process: its command-line settings and run state (Executor),
// the start action, and the run of three workers joined by three queues and
// one cancellation token:
//
//   fetch worker  --objChToMigrate(1)-->  migrate worker  --(one object worker per object)
//        |                                                      |
//        +----hungerCh(1)---->  report worker  <--objChToReport(10000)--+
//
//   StartFlags f{.Server = "10.0.0.1:9932", .WorkerID = "12-daily-0-987", .Tool = "true"};
//   int status = executor::StartAction(f);     // sets up logging, runs, returns the exit status
//
// A run ends only through its token: a stop signal ("RcvSignal"), a report
// that failed after its retries ("Disconnect"), or the fetch worker giving up.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bee/migrate_types.h"
#include "bee/migrator.h"
#include "common/metrics_client.h"
#include "convoy/monitor/monitor.h"
#include "executor/monitor_client.h"
#include "executor/timing.h"
#include "lib/platform/chan.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/platform/signals.h"
#include "lib/platform/sync.h"

namespace convoy::executor {

inline constexpr const char* kBreakRcvSignal = "RcvSignal";
inline constexpr const char* kBreakDisconnect = "Disconnect";
inline constexpr const char* kSubTaskNotReady = "sub_task_not_ready";

// The defaults of the burst-token parameters when a sub-task sets none.
inline constexpr int64_t kDefaultSingleFlowThreshold = 5368709120;   // 5 GiB
inline constexpr int64_t kDefaultWaitQuotaThreshold = 10737418240;   // 10 GiB
inline constexpr int64_t kDefaultSingleMigConcurrency = 10;
inline constexpr int64_t kDefaultMaxBurst = 32;
inline constexpr int64_t kMultipartSize = 104857600;                 // 100 MiB

class Executor {
 public:
  // Settings, filled by the start action before any worker exists.
  std::string Server;     // "host:port" of the server's monitor service
  std::string WorkerID;
  std::string AccountID;
  std::string TaskName;
  bool Md5 = false;
  bool Crc64 = false;
  int64_t MaxBurst = 0;
  int64_t Bandwidth = 0;
  int64_t Mps = 0;
  std::string QuotaKey;
  bool Tool = false;
  std::string LogPath;
  // The last sub-task received; -1 before the first. Fetch worker only.
  int64_t SubTaskID = -1;

  // The waits of the run (defaults, or shrunk by tests).
  Timing timing;

  Executor() = default;
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;
  ~Executor();

  // Why the run was broken: "", "RcvSignal" or "Disconnect".
  std::string BreakType() const;
  void SetBreakType(std::string t);

  // The whole run; an error only when it could not start.
  Error Run();

  // Every setting by name ("%+v" of the "job run" line).
  void FormatFields(auto& f) const {
    f("Server", Server)("WorkerID", WorkerID)("AccountID", AccountID)("TaskName", TaskName)("Md5", Md5)(
        "Crc64", Crc64)("MaxBurst", MaxBurst)("Bandwidth", Bandwidth)("Mps", Mps)("QuotaKey", QuotaKey)(
        "Tool", Tool)("LogPath", LogPath)("BreakType", BreakType())("SubTaskID", SubTaskID);
  }

  // --- parts of the run, reachable for tests ---

  // The one migrator of the process, or nullptr before the first usable sub-task.
  std::shared_ptr<bee::Migrator> migrator() const;
  // Applies the burst-token parameters of a sub-task.
  void SetConcurrencyParam(const monitor::GetTransferContentResp& resp);
  // Builds the migrator from the first sub-task whose operators can be made.
  void SetMigrator(const monitor::GetTransferContentResp& resp);
  // The burst-token parameters now (0: not set).
  int64_t singleFlowThreshold() const { return singleFlowThreshold_.load(); }
  int64_t waitQuotaThreshold() const { return waitQuotaThreshold_.load(); }
  int64_t singleMigConcurrency() const { return singleMigConcurrency_.load(); }

  // Takes the object's burst tokens from `tokens` (stores the count in
  // key.FlowNum) and returns true; when `ctx` ends first, gives back what it
  // took and returns false.
  bool AcquireQuota(bee::MigrateKey& key, const Chan<int>& tokens, bool isSrcURL, const Context& ctx);

  // One report built from `pending`; advances the progress entries' marks.
  std::shared_ptr<monitor::ReportTransferTaskInfoReq> gnrReportReq(
      const std::vector<std::shared_ptr<monitor::ObjectReport>>& pending);

  // The monitor client a run uses; set before Run to replace the real one (tests).
  std::shared_ptr<MonitorClient> monitorClient;

 private:
  // Tags accountID, taskID, workerID, with `extra` in front.
  common::MetricTags tags(common::MetricTags extra = {}) const;
  void counter(const std::string& name, double v, common::MetricTags t) const;
  void store(const std::string& name, double v, common::MetricTags t) const;
  void timer(const std::string& name, double v, common::MetricTags t) const;
  CallOptions callOptions() const;

  Error reportLaunchedInfo(const std::string& pid);
  void listenForStopSignal(CancelFunc cancel);

  // Workers. Each is started with the wait group already counting it.
  void getObjListFromServer(const Context& ctx, CancelFunc cancel, Chan<bee::MigrateKey>& objCh,
                            Chan<int>& hungerCh);
  void fetchWorker(Context ctx, CancelFunc cancel, Chan<bee::MigrateKey> objCh, Chan<int> hungerCh);
  Result<std::shared_ptr<monitor::GetTransferContentResp>> getTransferContent(const Context& ctx,
                                                                               const Chan<int>& hungerCh);
  Chan<std::shared_ptr<monitor::ObjectReport>> migrateObj(const Context& ctx, Chan<bee::MigrateKey> objCh);
  void migrateWorker(Context ctx, Chan<bee::MigrateKey> objCh, Chan<std::shared_ptr<monitor::ObjectReport>> reportCh);
  void objectWorker(bee::MigrateKey key, Context ctx, Chan<int> tokens,
                    Chan<std::shared_ptr<monitor::ObjectReport>> reportCh);
  void reportToServer(const Context& ctx, Chan<std::shared_ptr<monitor::ObjectReport>> reportCh,
                      Chan<int> hungerCh, CancelFunc cancel);
  void reportWorker(Context ctx, Chan<std::shared_ptr<monitor::ObjectReport>> reportCh, Chan<int> hungerCh,
                    CancelFunc cancel);
  // Sends one report (with retries); false when it still failed.
  bool sendReport(std::vector<std::shared_ptr<monitor::ObjectReport>>& pending, int64_t& lastTotal);
  Error reportAttempt(const std::shared_ptr<monitor::ReportTransferTaskInfoReq>& req, TimePoint started);

  // Starts `body` on a thread of its own, counted by the run's wait group;
  // the thread leaves the group as the very last thing it does.
  void spawnCounted(std::function<void()> body);
  // Runs one of the three workers' bodies under the fault guard; a fault
  // cancels the run, since without that worker it would idle or stop
  // reporting and never be replaced.
  void runWorker(const char* name, const std::function<void()>& body);

  mutable std::mutex breakMu_;
  std::string breakType_;

  mutable std::mutex migratorMu_;
  std::shared_ptr<bee::Migrator> migrator_;

  std::atomic<int64_t> singleFlowThreshold_{0};
  std::atomic<int64_t> waitQuotaThreshold_{0};
  std::atomic<int64_t> singleMigConcurrency_{0};

  std::unique_ptr<WaitGroup> wg_;
  CancelFunc runCancel_;
  SignalSubscription signalSub_;
  std::atomic<bool> signalled_{false};
};

// A new MigrateKey for one object of a sub-task. An object the server sent
// with an error gets the current local time as its completion time and
// MigStatusFailed, so it is reported, not copied.
bee::MigrateKey gnrObjToMig(const monitor::ObjectInfo& obj, const monitor::GetTransferContentResp& resp);

// Logs and measures one sub-task; no credential reaches the log.
void logMigInfo(const monitor::GetTransferContentResp* resp, const std::string& accountID,
                const std::string& taskName, const std::string& workerID);

// The current local time as "YYYY-MM-DD hh:mm:ss".
std::string NowLocalText();

// A new record with Server and WorkerID set and SubTaskID -1.
std::unique_ptr<Executor> NewExecutor(std::string server, std::string workerID);

// The command line of `start`, every flag as the text given ("" when absent).
struct StartFlags {
  std::string Server;
  std::string WorkerID;
  std::string Md5;
  std::string Crc64;
  std::string Burst;
  std::string QuotaKey;
  std::string Bandwidth;
  std::string Mps;
  std::string Tool;
  std::string Log;
  std::string LogLevel = "Info";
};

// The record the flags give (no logging set up, nothing run); the error
// "launch executor: illegal workerID format, <id>" when the worker identifier
// has fewer than four "-"-separated parts. `logPath` and `prefix` receive the
// log file and line prefix chosen.
Result<std::unique_ptr<Executor>> ExecutorFromFlags(const StartFlags& flags, std::string* logPath = nullptr,
                                                    std::string* prefix = nullptr);

// The start action: fills the record, sets up logging, runs. Returns the
// process's exit status: 0 once the run was reached (whatever it returned),
// 1 when the worker identifier was refused.
int StartAction(const StartFlags& flags);

// Serves the process-wide HTTP handler table on `addr` ("host:port", an
// empty host meaning every interface) until the process ends; returns when
// it cannot listen. The service edition's debug listener runs it on ":9934".
void ExecutorDebug(const std::string& addr);

}  // namespace convoy::executor
