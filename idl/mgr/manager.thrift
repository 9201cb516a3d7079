// The job manager's records: the stored form of a framework job with its
// stage history, and the requests and replies with which the framework's
// job engine, its built-in job actions and its job services read, list,
// delete and save jobs. They travel as JSON bodies of Action calls; their
// Thrift codecs agree with any standard peer all the same.
//
// Every job-service request ends with the same trailer: ProductStr,
// OldMode (optional) and JobMode.

include "framework.thrift"

namespace cpp manager

// The outcome of a bulk operation on jobs.
enum JobsOperationStat {
  Succeed = 0,
  Failed = 1,
}

// The two kinds of job service, by the names they register under.
enum JobMode {
  LocalDB = 0,
  WebController = 1,
} (convoy.text = "names")

// The job-service actions, by name.
enum Action {
  ListJobs = 0,
  SaveJob = 1,
  RetryJob = 2,
  AbortJob = 3,
  RollbackJob = 4,
  DescribeJobs = 5,
  GetJob = 6,
  PerfTest = 7,
  SaveJobWithVersion = 8,
  JobsOperation = 9,
  DeleteJob = 10,
  SaveJobAllData = 11,
  MigrateJobDB = 12,
  ActionTotal = 13,
} (convoy.text = "names")

// One stored framework job.
struct JobRecord {
  1: required framework.JobContext Ctx
  2: required framework.Status Status
  3: required framework.PrivateReq Req
  4: optional framework.PrivateResp Resp (convoy.json = "null")
  // The JSON text of the job's JobHistory.
  5: optional binary History (convoy.json = "null")
  // What the job's state machine needs to resume it.
  6: optional binary StageCtx (convoy.json = "null")
  10: required string MgrId
  11: required string Source
}

// One entry of a job's stage history.
struct StageRecord {
  1: required string Stage
  2: required string StartTime
  3: optional string EndTime
}

struct JobHistory {
  1: required list<StageRecord> History
} (convoy.new = "false")

struct GetJobReq {
  1: required string JobID
  2: string ProductStr
  3: optional bool OldMode
  4: string JobMode
}

struct GetJobResp {
  1: required JobRecord Job
}

struct DeleteJobReq {
  1: required string JobID
  2: string ProductStr
  3: optional bool OldMode
  4: string JobMode
} (convoy.new = "false")

struct DeleteJobResp {
}

struct ListJobsReq {
  1: i64 Offset
  2: i64 Limit
  // Conditions: a job-table column with an operator at its end, and a value.
  3: optional map<string,string> SearchPattern
  4: string ProductStr
  5: optional bool OldMode
  6: string JobMode
}

struct ListJobsResp {
  1: optional list<JobRecord> Records
  2: i64 Total
}

struct SaveJobReq {
  1: required string JobID
  2: required string CurStage
  3: required framework.JobStatus CurStatus
  4: optional framework.Status Status
  5: optional binary StageCtx (convoy.json = "null")
  6: optional binary Resp
  7: required string NextStage
  8: optional string MgrId
  9: optional string StartTime
  10: optional string EndTime
  11: string ProductStr
  12: optional bool OldMode
  13: string JobMode
}

struct SaveJobResp {
  1: required string Ph
}

struct SaveJobAllDataReq {
  1: required string JobID
  2: required string CurStage
  3: required framework.JobStatus CurStatus
  4: optional framework.Status Status
  5: optional binary StageCtx (convoy.json = "null")
  6: optional binary Resp
  7: required string NextStage
  8: optional string MgrId
  9: optional string StartTime
  10: optional string EndTime
  11: optional binary History
  12: optional binary Req
  13: optional binary JobContext
  14: string ProductStr
  15: optional bool OldMode
  16: string JobMode
} (convoy.new = "false")

struct SaveJobAllDataResp {
  1: required string Ph
}

// A save of a job's progress, applied only while the stored version still
// equals Version.
struct SaveJobWithVersionReq {
  1: required string JobID
  2: required string CurStage
  3: required framework.JobStatus CurStatus
  4: optional framework.Status Status
  5: optional binary StageCtx (convoy.json = "null")
  6: optional binary Resp
  7: required string NextStage
  8: required i32 version (convoy.member = "Version")
  9: optional string MgrId
  10: optional string StartTime
  11: optional string EndTime
  12: string ProductStr
  13: optional bool OldMode
  14: string JobMode
}

struct SaveJobWithVersionResp {
  1: required string Ph
  2: required i32 version (convoy.member = "Version")
}

// Abort, retry and roll back one job: one shape under three names.
struct AbortJobReq {
  1: required string JobID
  2: required framework.Product Product
  3: string ProductStr
  4: optional bool OldMode
  5: string JobMode
}

struct AbortJobResp {
  1: required string Ph
}

struct RetryJobReq {
  1: required string JobID
  2: required framework.Product Product
  3: string ProductStr
  4: optional bool OldMode
  5: string JobMode
}

struct RetryJobResp {
  1: required string Ph
}

struct RollbackJobReq {
  1: required string JobID
  2: required framework.Product Product
  3: string ProductStr
  4: optional bool OldMode
  5: string JobMode
}

struct RollbackJobResp {
  1: required string Ph
}

// One page of stored job records.
struct DescribeJobsReq {
  1: required string Product
  2: required bool Finished
  3: i64 Offset
  4: i64 Limit
  5: optional map<string,string> SearchPattern
  6: bool Desc
  // Status names; "ALL" ends the list.
  7: optional list<string> JobStatus
  8: optional string MgrId
  9: optional bool OldMode
  10: string JobMode
}

struct DescribeJobsResp {
  1: optional list<JobRecord> Records
  2: i64 Total
}

// One maintenance operation over a set of stored jobs.
struct JobsOperationReq {
  1: required string Operation
  2: required list<string> JobID
  3: optional string OpCtx
  4: string ProductStr
  5: optional bool OldMode
  6: string JobMode
}

struct JobsOperationResp {
  1: required string Operation
  2: required JobsOperationStat OperationStatus
  3: required i32 SucceedNum
  4: required i32 Total
}

// Moves stored jobs from one job service to another.
struct MigrateJobDBReq {
  1: required string SourceDB
  2: required string TargetDB
  3: required list<string> JobID
  4: required string ProductStr
}

struct MigrateJobDBResp {
  1: required JobsOperationStat OperationStatus
  2: required i32 SucceedNum
  3: required i32 Total
}
