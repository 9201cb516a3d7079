// The web controller's records that the framework's job services use: the
// job-sink listing and setting messages, and the controller's result codes
// and call names. They travel as JSON bodies of the controller's Action call.

namespace cpp controller

// The web controller's result codes.
enum Error {
  OK = 0,
  Retry = 1,
  NoPerm = 2,
  InvalidParam = 3,
  NotExist = 4,
  DbErr = 5,
  ConnErr = 6,
  InternalErr = 7,
  NotAllowedByCircuitBreak = 8,
  Throttled = 9,
} (convoy.text = "names")

// The web controller's calls, by name.
enum Action {
  SetForwardPolicy = 0,
  DeleteForwardPolicy = 1,
  ListForwardPolicy = 2,
  ListPolicyByProduct = 3,
  SetPolicyByProduct = 4,
  PutLimitPolicy = 5,
  ListLimitPolicy = 6,
  DeleteLimitPolicy = 7,
  PutEntryLimitPolicy = 8,
  ListEntryLimitPolicy = 9,
  DeleteEntryLimitPolicy = 10,
  ListProduct = 11,
  ListActionByProduct = 12,
  GetRunningStatus = 13,
  Ping = 14,
  PutCircuitBreakerPolicy = 15,
  ListCircuitBreakerPolicy = 16,
  DeleteCircuitBreakerPolicy = 17,
  GetDefaultCircuitBreakerConfig = 18,
  SetJobSink = 19,
  ListJobSink = 20,
  ActionTotal = 21,
} (convoy.text = "names")

// A product and the instance its job sink is set for.
struct JobSinkProduct {
  1: required string ProductStr
  2: required string Instance
}

struct ListJobSinkReq {
} (convoy.new = "false")

struct ListJobSinkResp {
  1: required list<JobSinkProduct> Data
} (convoy.new = "false")

// Switches the job sink of one product on or off for one instance.
struct SetJobSinkReq {
  1: required string ProductStr
  2: required string Instance
  3: optional bool Enabled
} (convoy.new = "false")

struct SetJobSinkResp {
} (convoy.new = "false")
