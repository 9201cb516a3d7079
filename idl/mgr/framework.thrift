// The service framework's records: the job context that every framework
// call carries, the management request and response headers, the status of
// a call with its details, and the bodies of the framework's built-in
// listing actions. Their JSON form is the one the framework's actions
// exchange; enumerations travel by member name there and as i32 on the wire.
//
// Annotations read by the generator besides those of monitor.thrift:
//   convoy.json = "null"   an absent optional field is written in JSON as
//                          null instead of being left out

namespace cpp framework

// The managed product a request, job or response belongs to. Codes 1 to 34
// are products; 0 and ProductTotal bound that range.
enum Product {
  MgrFramework = 0,
  Product1 = 1,
  Product2 = 2,
  Product3 = 3,
  Product4 = 4,
  InfraMgmt = 5,
  Product6 = 6,
  Product7 = 7,
  Product8 = 8,
  Product9 = 9,
  Product10 = 10,
  Product11 = 11,
  Product12 = 12,
  Product13 = 13,
  Product14 = 14,
  Product15 = 15,
  Product16 = 16,
  Product17 = 17,
  Product18 = 18,
  Product19 = 19,
  Product20 = 20,
  Product21 = 21,
  Product22 = 22,
  Product23 = 23,
  Product24 = 24,
  Product25 = 25,
  Product26 = 26,
  Convoy = 27,
  Product28 = 28,
  Product29 = 29,
  Product30 = 30,
  Product31 = 31,
  Product32 = 32,
  Product33 = 33,
  Product34 = 34,
  ProductTotal = 35,
}

enum JobStatus {
  Init = 0,
  PreCheck = 1,
  Ready = 2,
  Running = 3,
  Completed = 4,
  Failed = 5,
  Pending = 6,
  Abort = 7,
  Pause = 8,
  Wait = 9,
  Migrated = 10,
  StateNum = 11,
}

// The operation asked of a job.
enum JobOption {
  Init = 0,
  Retry = 1,
  Rollback = 2,
  Abort = 3,
  OptionNum = 4,
}

// The framework's built-in actions, by name only.
enum DefaultAction {
  MGRListJobs = 0,
  MGRCheckHealth = 1,
  DescribeJobDef = 2,
  MGRVersion = 3,
  MultiMGRListLives = 4,
} (convoy.text = "names")

// Facts about the caller that the gateway sets; Version is the API version
// under which the action is looked up.
struct TopInfo {
  1: string Source
  2: string RealIP
  3: bool AccountIsInternal
  4: string RoleID
  5: string Region
  6: string Moniker
  7: string Site
  8: bool IsOpsRequest
  9: string Version
  10: string Service
}

// The context of a framework call and the identity of the job that runs it.
struct JobContext {
  1: required string RequestID
  2: required Product Product
  3: optional i32 AccountID
  4: string Desc
  5: string StartTime
  6: string EndTime
  7: optional i32 UserID
  8: optional string Pad
  9: optional TopInfo Top (convoy.json = "null")
  10: optional string ClusterDomain
  11: string ProductStr
  12: optional i64 AccountID64
  21: string GetJobStatusID
  22: string Action
  23: string Stage
  24: JobStatus CurStatus
  25: string CurStage
  27: JobOption JobOps
  28: i32 SaveVersion
  255: optional map<string,string> Extra (convoy.json = "null")
}

// The management request: the first member of the request envelope.
struct MgrReq {
  1: required JobContext Ctx
}

// Debug data of a failure: raw stack entries and a detail text.
struct DebugInfo {
  1: optional list<binary> StackEntries
  2: optional string Detail
}

struct Details {
  1: optional DebugInfo DebugInfo
}

// The outcome of a call or of a job.
struct Status {
  1: required i32 Code
  2: required string Status
  3: required string Message
  4: optional Details Details (convoy.json = "null")
  5: required i64 HTTPCode
}

// The common part of every framework answer.
struct CommonResponse {
  1: required string RequestID
  2: required Status Status
  3: required Product Product
  4: bool Async
  5: string ProductStr
}

// The response header of an Action call.
struct MgrResp {
  1: required CommonResponse common (convoy.member = "Common")
  2: optional JobContext Ctx
}

// Bodies of the built-in listing actions.
struct MGRListJobsReq {
  1: optional string JobID
  2: optional JobStatus State
} (convoy.new = "false")

struct MGRListJobsResp {
  1: required map<JobStatus,list<string>> Jobs
} (convoy.new = "false")

struct MGRVersionResp {
  1: required string PkgVersion
  2: required string MgrInstanceID
  3: required string Cluster
} (convoy.new = "false")

struct MultiMGRListLivesResp {
  1: required list<string> Lives
} (convoy.new = "false")
