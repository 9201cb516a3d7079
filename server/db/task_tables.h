// The declarations of the tables migrator_task and archive_task, and the
// conversion between their rows and the task and archive records.
#pragma once

#include <string>

#include "lib/platform/sql/model.h"
#include "server/model/archive.h"
#include "server/model/task.h"

namespace convoy::server::db {

// Every field of these lists is stored unchanged under its column; task_state
// follows the head and private_link_meta precedes the tail.
#define CONVOY_TASK_HEAD_COLUMNS(X)                                                              \
  X(ID, "id", .primary = true, .autoIncrement = true)                                           \
  X(AccountID, "account_id")                                                                    \
  X(TaskName, "task_name", .size = 255, .def = "''")                                            \
  X(TaskType, "task_type", .size = 255, .def = "''")

#define CONVOY_TASK_BODY_COLUMNS(X)                                                         \
  X(Source, "source")                                                                           \
  X(Target, "target")                                                                           \
  X(Extends, "extends")                                                                         \
  X(Details, "details")                                                                         \
  X(LogType, "log_type")                                                                        \
  X(TaskLog, "task_log")                                                                        \
  X(Progress, "progress")                                                                       \
  X(RetriedTaskName, "retried_task_name")                                                       \
  X(Bandwidth, "bandwidth")                                                                     \
  X(FileMps, "mps")                                                                             \
  X(IncTimes, "inc_times")                                                                      \
  X(IncInterval, "inc_interval")                                                                \
  X(IncStage, "inc_stage")                                                                      \
  X(ListBeginTime, "list_begin")                                                                \
  X(ListEndTime, "list_end")                                                                    \
  X(CleanMarker, "clean_marker")                                                                \
  X(CleanOK, "clean_ok")                                                                        \
  X(CleanBytes, "clean_bytes")                                                                  \
  X(Marker, "marker")                                                                           \
  X(TransOK, "trans_ok")                                                                        \
  X(TransFailed, "trans_failed")                                                                \
  X(TransSkip, "trans_skip")                                                                    \
  X(TransNotExist, "trans_notExist")                                                            \
  X(TransBytes, "trans_bytes")                                                                  \
  X(TransFailedBytes, "trans_failed_bytes")                                                     \
  X(TransSkipBytes, "trans_skip_bytes")                                                         \
  X(TransNotExistBytes, "trans_notExist_bytes")                                                 \
  X(CreateTime, "create_time")                                                                  \
  X(UpdateTime, "update_time")                                                                  \
  X(EndTime, "end_time")                                                                        \
  X(TimeBandwidths, "time_bandwidths")                                                          \
  X(ListState, "list_state")                                                                    \
  X(FilterState, "filter_state")                                                                \
  X(PackIndex, "pack_index")                                                                    \
  X(StartSeconds, "start_seconds")                                                              \
  X(LeftSeconds, "left_seconds")                                                                \
  X(ProgressObjOK, "progress_obj_ok")                                                           \
  X(ProgressByteOK, "progress_byte_ok")                                                         \
  X(ProgressObjFailed, "progress_obj_failed")                                                   \
  X(ProgressObjFailedBytes, "progress_obj_failed_bytes")                                        \
  X(AllowFailed, "allow_failed")                                                                \
  X(MigrateTimes, "migrate_times")                                                              \
  X(MaxWorkerNum, "max_worker_num", .def = "3")                                                 \
  X(BurstPerWorker, "burst_per_worker", .def = "32")                                            \
  X(UrlFileOffset, "url_file_offset", .def = "0")                                               \
  X(PrefixListMarker, "prefix_list_marker")                                                     \
  X(RenamePattern, "rename_pattern")                                                            \
  X(RenameString, "rename_string")                                                              \
  X(SingleFlowThreshold, "single_flow_threshold")                                               \
  X(WaiteQuotaThreshold, "waite_quota_threshold")                                               \
  X(SingleMigConcurrency, "single_mig_concurrency")                                             \
  X(IsVerifyCrc, "is_verify_crc")                                                               \
  X(SkipArchiveObject, "skip_archive_object")                                                   \
  X(StorageClassDirective, "storage_class_directive")                                           \
  X(MaxPacksInMigrating, "max_packs_in_migrating", .def = "1000")                               \
  X(CPULimitPerWorker, "cpu_limit_per_worker", .def = "2")                                      \
  X(MEMLimitPerWorker, "mem_limit_per_worker", .def = "2000")                                   \
  X(URLListConcurrency, "url_list_concurrency", .def = "10")                                    \
  X(MaxKeys, "max_keys", .def = "1000")                                                         \
  X(BytesLimitPerSubtask, "bytes_limit_per_subtask", .def = "5368709120")                       \
  X(ObjCountLimitPerSubtask, "obj_count_limit_per_subtask", .def = "20000")                     \
  X(ReportPathPrefix, "report_path_prefix")                                                     \
  X(ProgressSpeed, "progress_speed")                                                            \
  X(KeepLastModified, "keep_last_modified")                                                     \
  X(IsURLTryRangeGet, "is_url_try_range_get")                                                   \
  X(IsForbiddenRangeCheck, "is_forbidden_range_check")                                          \
  X(IsReportReady, "is_report_ready")                                                           \
  X(SkipRetry, "skip_retry")                                                                    \
  X(URLGetTimeoutSec, "url_get_timeout_sec", .def = "60")                                       \
  X(URLFastList, "url_fast_list")                                                               \
  X(RetryCount, "retry_count", .def = "-1")                                                     \
  X(RetryInitialBackoffMs, "retry_initial_backoff_ms", .def = "-1")                             \
  X(ResultUploadID, "result_upload_id")                                                         \
  X(ResultStage, "result_stage")                                                                \
  X(UnfilteredPackID, "unfiltered_pack_id")                                                     \
  X(FilteredPackID, "filtered_pack_id")                                                         \
  X(ResultPartID, "result_part_id")                                                             \
  X(PartsRecord, "parts_record")

#define CONVOY_TASK_TAIL_COLUMNS(X)                                                         \
  X(SecretKey, "secret_key")                                                                    \
  X(SecretAlgorithm, "secret_algorithm")

#define CONVOY_TASK_PLAIN_COLUMNS(X) CONVOY_TASK_HEAD_COLUMNS(X) CONVOY_TASK_BODY_COLUMNS(X) CONVOY_TASK_TAIL_COLUMNS(X)

// One stored row of migrator_task: the record's columns with the state as
// its number and the private-link settings as their JSON text.
struct TaskRow {
#define CONVOY_TASK_ROW_FIELD(field, col, ...) decltype(model::MigrateTask::field) field{};
  CONVOY_TASK_PLAIN_COLUMNS(CONVOY_TASK_ROW_FIELD)
#undef CONVOY_TASK_ROW_FIELD
  int64_t TaskState = 0;
  std::string PrivateLinkMeta;
};

const sql::Model<TaskRow>& TaskModel();

TaskRow ToTaskRow(const model::MigrateTask& t);
// The record of a row; the marker is taken as stored.
model::MigrateTask FromTaskRow(const TaskRow& r);

// One stored row of archive_task: names for the two enumerations and the
// times as "YYYY-MM-DD hh:mm:ss" local text ("" leaves update_at to the database).
struct ArchiveRow {
  int64_t ArchiveID = 0;
  std::string ArchiveType;
  int64_t AccountID = 0;
  int64_t TaskID = 0;
  std::string TaskName;
  std::string OrderID;
  std::string SrcType;
  std::string DstRegion;
  std::string DstBucket;
  std::string CreateAt;
  std::string EndAt;
  std::string UpdateAt;
  int64_t ObjNum = 0;
  int64_t Size = 0;
};

const sql::Model<ArchiveRow>& ArchiveModel();

ArchiveRow ToArchiveRow(const model::ArchiveTask& a);
model::ArchiveTask FromArchiveRow(const ArchiveRow& r);

// "YYYY-MM-DD hh:mm:ss" in local time.
std::string LocalDateTime(TimePoint t);
// Reads a stored date and time (a fraction of seconds is ignored); the zero time when unreadable.
TimePoint ParseStoredDateTime(std::string_view text);

}  // namespace convoy::server::db
