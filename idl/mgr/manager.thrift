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
