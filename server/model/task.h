// The stored row of a migration task (table migrator_task) with the queues
// through which the engine drives it, and the small rules on it.
//
//   MigrateTask t = NewMigrateTask();
//   t.AccountID = 42; t.TaskName = "Photos";
//   t.UniqueKey(config::Edition::kService);   // "convoy-42-photos"
//   t.RunNotifier().TrySend({});               // wake the task's runner
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/platform/chan.h"
#include "server/config/config.h"
#include "server/model/private_link.h"
#include "server/model/state.h"

// Records of the executor protocol, defined with its generated messages.
namespace monitor {
struct ObjectReport;
struct TransferProgress;
}  // namespace monitor

namespace convoy::server::model {

// How a sub-task stands in one report of an executor.
enum class TransferTaskStatus : int32_t { Transferring = 0, Finished = 1, Failed = 2 };

// One sub-task report as the engine receives it from the monitor service.
struct TransferTaskInfo {
  TransferTaskStatus Status = TransferTaskStatus::Transferring;
  std::vector<std::shared_ptr<const monitor::ObjectReport>> Objects;
  std::shared_ptr<const monitor::TransferProgress> Progress;
  std::string Extends;
  std::string WorkerID;
  int64_t SubTaskID = 0;
};

// An empty signal on the run queue.
struct RunSignal {};
// What a stop request runs once the task has stopped.
using StopFunc = std::function<void()>;
// A detail request: called with the task's detailed progress.
using DetailFunc = std::function<void(std::any)>;

// What the task manager schedules.
class Manageable {
 public:
  virtual ~Manageable() = default;
  virtual std::optional<Chan<DetailFunc>> DetailNotifier() const = 0;
  virtual Chan<RunSignal> RunNotifier() const = 0;
  virtual Chan<StopFunc> StopNotifier() const = 0;
  virtual std::string UniqueKey() const = 0;
};

// "convoy-<account>-<name>" in lower case in service mode; the name alone in tool mode.
std::string GenUniqueKey(int64_t accountID, std::string_view taskName, config::Edition edition);

struct MigrateTask : Manageable {
  static constexpr const char* kTable = "migrator_task";

  // Stored columns, in table order.
  int64_t ID = 0;                       // id
  int64_t AccountID = 0;                // account_id
  std::string TaskName;                 // task_name
  std::string TaskType;                 // task_type: "object", "url", "validate"
  State TaskState = State::QUEUEING;    // task_state
  std::string Source;                   // source (JSON of ObjectEndpoint)
  std::string Target;                   // target (JSON of ObjectEndpoint)
  std::string Extends;                  // extends
  std::string Details;                  // details
  int32_t LogType = 0;                  // log_type
  std::string TaskLog;                  // task_log
  uint8_t Progress = 0;                 // progress
  std::string RetriedTaskName;          // retried_task_name
  int64_t Bandwidth = 0;                // bandwidth (bytes per second)
  int64_t FileMps = 0;                  // mps
  int32_t IncTimes = 0;                 // inc_times
  int32_t IncInterval = 0;              // inc_interval
  int32_t IncStage = 0;                 // inc_stage
  int64_t ListBeginTime = 0;            // list_begin (Unix seconds)
  int64_t ListEndTime = 0;              // list_end (Unix seconds; wake time of a suspended task)
  std::string CleanMarker;              // clean_marker
  int64_t CleanOK = 0;                  // clean_ok
  int64_t CleanBytes = 0;               // clean_bytes
  std::string Marker;                   // marker (stored quoted)
  int64_t TransOK = 0;                  // trans_ok
  int64_t TransFailed = 0;              // trans_failed
  int64_t TransSkip = 0;                // trans_skip
  int64_t TransNotExist = 0;            // trans_notExist
  int64_t TransBytes = 0;               // trans_bytes
  int64_t TransFailedBytes = 0;         // trans_failed_bytes
  int64_t TransSkipBytes = 0;           // trans_skip_bytes
  int64_t TransNotExistBytes = 0;       // trans_notExist_bytes
  std::string CreateTime;               // create_time "YYYY-MM-DD hh:mm:ss"
  std::string UpdateTime;               // update_time
  std::string EndTime;                  // end_time
  std::string TimeBandwidths;           // time_bandwidths
  std::string ListState;                // list_state
  std::string FilterState;              // filter_state
  int64_t PackIndex = 0;                // pack_index
  int64_t StartSeconds = 0;             // start_seconds
  int64_t LeftSeconds = 0;              // left_seconds
  int64_t ProgressObjOK = 0;            // progress_obj_ok
  int64_t ProgressByteOK = 0;           // progress_byte_ok
  int64_t ProgressObjFailed = 0;        // progress_obj_failed
  int64_t ProgressObjFailedBytes = 0;   // progress_obj_failed_bytes
  int64_t AllowFailed = 0;              // allow_failed (-1 any, 0 none, N in a row)
  std::string MigrateTimes;             // migrate_times
  int64_t MaxWorkerNum = 0;             // max_worker_num
  int64_t BurstPerWorker = 0;           // burst_per_worker
  int64_t UrlFileOffset = 0;            // url_file_offset
  std::string PrefixListMarker;         // prefix_list_marker
  std::string RenamePattern;            // rename_pattern
  std::string RenameString;             // rename_string
  int64_t SingleFlowThreshold = 0;      // single_flow_threshold
  int64_t WaiteQuotaThreshold = 0;      // waite_quota_threshold
  int64_t SingleMigConcurrency = 0;     // single_mig_concurrency
  bool IsVerifyCrc = false;             // is_verify_crc
  bool SkipArchiveObject = false;       // skip_archive_object
  std::string StorageClassDirective;    // storage_class_directive (a directive name)
  int32_t MaxPacksInMigrating = 0;      // max_packs_in_migrating
  int64_t CPULimitPerWorker = 0;        // cpu_limit_per_worker
  int64_t MEMLimitPerWorker = 0;        // mem_limit_per_worker
  int64_t URLListConcurrency = 0;       // url_list_concurrency
  int64_t MaxKeys = 0;                  // max_keys
  int64_t BytesLimitPerSubtask = 0;     // bytes_limit_per_subtask
  int64_t ObjCountLimitPerSubtask = 0;  // obj_count_limit_per_subtask
  std::string ReportPathPrefix;         // report_path_prefix
  std::string ProgressSpeed;            // progress_speed (JSON of ProgressSpeed)
  bool KeepLastModified = false;        // keep_last_modified
  bool IsURLTryRangeGet = false;        // is_url_try_range_get
  bool IsForbiddenRangeCheck = false;   // is_forbidden_range_check
  bool IsReportReady = false;           // is_report_ready
  bool SkipRetry = false;               // skip_retry
  int64_t URLGetTimeoutSec = 0;         // url_get_timeout_sec
  bool URLFastList = false;             // url_fast_list
  int64_t RetryCount = 0;               // retry_count
  int64_t RetryInitialBackoffMs = 0;    // retry_initial_backoff_ms
  std::string ResultUploadID;           // result_upload_id
  int32_t ResultStage = 0;              // result_stage
  int64_t UnfilteredPackID = 0;         // unfiltered_pack_id
  int64_t FilteredPackID = 0;           // filtered_pack_id
  int32_t ResultPartID = 0;             // result_part_id
  std::string PartsRecord;              // parts_record
  std::optional<model::PrivateLinkMeta> PrivateLinkMeta;  // private_link_meta (JSON)
  std::string SecretKey;                // secret_key (secret)
  std::string SecretAlgorithm;          // secret_algorithm

  // Not stored.
  Chan<TransferTaskInfo> InfoQueue{10};
  Chan<RunSignal> RunQueue{1};
  Chan<StopFunc> StopQueue{1};
  std::optional<Chan<DetailFunc>> Detail;  // made by whoever serves detail requests
  DetailFunc DetailCallback;
  std::shared_ptr<std::atomic<bool>> Stopping = std::make_shared<std::atomic<bool>>(false);
  StopFunc StoppedCallback;
  std::string QuotaToken;  // the task's token at the quota service (secret)

  Chan<TransferTaskInfo> InfoNotifier() const { return InfoQueue; }
  std::optional<Chan<DetailFunc>> DetailNotifier() const override { return Detail; }
  Chan<RunSignal> RunNotifier() const override { return RunQueue; }
  Chan<StopFunc> StopNotifier() const override { return StopQueue; }
  // The key of this build's edition.
  std::string UniqueKey() const override;
  std::string UniqueKey(config::Edition edition) const;

  // True without a private link: no meta, or VPC, subnet and IDC address all empty.
  bool IsPrivateLinkMetaZero() const;
};

// A row with fresh queues.
MigrateTask NewMigrateTask();

// Whether the task's report can be fetched: the flag, or a finished state.
bool IsReportReady(const MigrateTask& task);

}  // namespace convoy::server::model
