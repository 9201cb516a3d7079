// MonitorService: the executor protocol between the server and its executors.
// Executors fetch sub-tasks (GetTransferContent), report per-object results
// and sub-task progress (ReportTransferTaskInfo), and, in tool mode, report
// their process once started (ReportLaunchedInfo).
//
// Annotations read by the generator:
//   convoy.member = "Name"   the record member's name when it differs from the
//                            field name (default: the field name with its first
//                            letter upper-cased)
//   convoy.redact = "text" | "json" | "text,json"
//                            where the field's value is never shown
//   convoy.new = "false"     (on a struct) no New<Record> constructor

namespace cpp monitor

enum ProtoVersion {
  Noxv4 = 0,
  S3v4 = 1,
  Noxv1 = 2,
  FilePosix = 3,
  FileUrl = 4,
}

enum OverwritePolicy {
  Force = 0,
  None = 1,
  LastModify = 2,
}

enum TransferTaskStatus {
  Transferring = 0,
  Finished = 1,
  Failed = 2,
}

enum TransferObjectStatus {
  Success = 0,
  Failed = 1,
  NotExist = 2,
  Skip = 3,
}

struct HijackReq {
  1: required string IP
  2: required i64 Port
}

struct BucketInfo {
  1: required string Region
  2: required string Endpoint
  3: required string BucketName
  4: required string AK (convoy.redact = "text")
  5: required string SK (convoy.redact = "text,json")
  6: required ProtoVersion Proto
  7: optional string HttpProxy
  8: required OverwritePolicy Policy
  9: optional string RoleXrn
  10: optional string SecurityToken (convoy.redact = "text,json")
  11: optional string ConvoyServiceAK
  12: optional string ConvoyServiceSK (convoy.redact = "text,json")
  13: optional string IAMHost
  14: optional string Prefix
  15: optional HijackReq HijackReq
}

struct ObjectInfo {
  1: required string ObjectName
  2: optional string Version
  3: optional string ReName
  4: optional string Md5
  5: optional string CompletedTime
  6: optional TransferObjectStatus Status
  7: optional string ErrorMsg
  8: optional i64 Size
  9: required string CRC64
}

struct TransferProgress {
  1: required i64 TransferObjCountInc
  2: required i64 TransferBytesInc
}

struct GetTransferContentReq {
  1: required string WorkerID
  2: required i64 SubTaskID
}

struct GetTransferContentResp {
  1: required BucketInfo Source
  2: required BucketInfo target (convoy.member = "Target")
  3: required list<ObjectInfo> ObjectList
  4: required string SubTaskKey
  5: required i64 SubTaskID
  6: required i64 SingleMigConcurrency
  7: required i64 SingleFlowThreshold
  8: required i64 WaiteQuotaThreshold
  9: required bool SkipArchiveObject
  10: required string StorageClassDirective
  11: required bool KeepLastModified
  12: required bool IsURLTryRangeGet
  13: required bool IsForbiddenRangeCheck
  14: required bool IsMutateAcceptEncoding
  15: required bool IsRequestPayer
  16: required bool SkipRetry
  17: required i64 RetryCount
  18: required i64 RetryInitialBackoffMs
  19: optional string SecretKey (convoy.redact = "text,json")
  20: optional string SecretAlgorithm (convoy.redact = "text")
}

struct ObjectReport {
  1: required string ObjectName
  2: required i64 ObjectSize
  3: required string Md5
  4: required string CompletedTime
  5: required TransferObjectStatus Status
  6: required string ErrorMsg
  7: required string ObjectReName
  8: required i64 SubTaskID
  9: required string CRC64
}

struct SubTaskInfo {
  1: required string TaskKey
  2: required TransferTaskStatus Status
  3: required list<ObjectReport> ObjectList
  4: optional string Extends
  5: required string WorkerID
  6: required i64 SubTaskID
  7: optional TransferProgress Progress
}

struct ReportTransferTaskInfoReq {
  1: required list<SubTaskInfo> SubTaskInfos
  2: required string WorkerID
}

struct ReportTransferTaskInfoResp {
  1: required i32 Code
  2: optional string Extends
  3: optional string HttpProxy
}

struct ReportLaunchedInfoReq {
  1: required string WorkerID
  2: optional string PID
}

struct ReportLaunchedInfoResp {
}

// Every method's argument and result records are generated from here:
// "<Method>_args" holding `req` (id 1) and "<Method>_result" holding
// `success` (id 0), as the types <Service><Method>Args and <Service><Method>Result.
service MonitorService {
  GetTransferContentResp GetTransferContent(1: GetTransferContentReq req)
  ReportTransferTaskInfoResp ReportTransferTaskInfo(1: ReportTransferTaskInfoReq req)
  ReportLaunchedInfoResp ReportLaunchedInfo(1: ReportLaunchedInfoReq req)
}
