// The Convoy API: its enumerations (carried in JSON by member name, as i32
// on the Thrift wire), the action names and operation codes, and the API
// records. Annotations read by the generator are described in
// monitor.thrift and, for enumerations, in tools/idlgen.

namespace cpp server

enum MigrateTaskState {
  Preparing = 0,
  Transferring = 1,
  Suspended = 2,
  Success = 3,
  Stopping = 4,
  Stopped = 5,
  Failure = 6,
  ResultGenerating = 7,
}

enum StorageType {
  StorageTypeObject = 0,
  StorageTypePosix = 1,
  StorageTypeUrl = 2,
}

enum StorageVendor {
  StorageVendorNOX = 0,
  StorageVendorS3 = 1,
  StorageVendorOrvCloud = 2,
  StorageVendorOBS = 3,
  StorageVendorCOS = 4,
  StorageVendorOSS = 5,
  StorageVendorKodo = 6,
  StorageVendorKs3 = 7,
  StorageVendorGCS = 8,
  StorageVendorURLAtInnerBkt = 128,
  StorageVendorURLAtEndPoint = 129,
  StorageVendorFileAtEndPoint = 130,
  // Set by the service itself for the listing of an inventory; a request
  // cannot name it.
  StorageVendorBucketInventory = 131 (convoy.json = "write"),
} (convoy.ptr = "true")

enum OverwritePolicy {
  Force = 0,
  None = 1,
  LastModify = 2,
}

enum StorageClassDirective {
  Standard = 0,
  InheritSource = 1,
  Ia = 2,
  ArchiveFr = 3,
  IntelligentTiering = 4,
  ColdArchive = 5,
  Archive = 6,
  DeepColdArchive = 7,
}

enum ModifyKey {
  Bandwidth = 0,
  RangeBandwidth = 1,
  AllowFailedNum = 2,
  MaxWorkerNum = 3,
  BurstPerWorker = 4,
}

enum ConnectStatus {
  ConnectOK = 0,
  ConnectFailed = 1,
}

enum ServerStatus {
  Idle = 0,
  Busy = 1,
  Faulty = 2,
  Unknown = 3,
}

enum SupportedImportType {
  StlnDisk = 0,
  UserDisk = 1,
}

enum DevType {
  StlnDisk = 0,
  UserDisk = 1,
  Holdfast = 2,
}

enum ExpressCompany {
  Other = 0,
  SF = 1,
  JD = 2,
}

enum ExpressType {
  Stellix = 0,
  User = 1,
}

enum CaptchaType {
  Phone = 0,
}

enum OrderStatus {
  Unknown = 0,
  EDiskToSent = 1,
  EDiskSent = 2,
  EDiskSign = 3,
  DiskToReceive = 4,
  DiskReceiving = 5,
  DataTransferring = 6,
  TransFailed = 7,
  TransPartFailed = 8,
  Terminating = 9,
  Terminated = 10,
  Success = 11,
  DiskToBack = 12,
  DiskBacking = 13,
  DiskBacked = 14,
  End = 15,
}

enum TimeSortType {
  ASC = 0,
  DESC = 1,
}

enum DiskStatus {
  UnKnown = 0,
  PreChecking = 1,
  Ready = 2,
  PreCheckFailed = 3,
  Transferring = 4,
  Failed = 5,
  Completed = 6,
  Naked = 7,
  Teardown = 8,
}

enum DiskType {
  SSD = 0,
  HDD = 1,
  Holdfast = 2,
}

enum DMZAction {
  CreateObjectMigrateTask = 0,
  DeleteMigrateTask = 1,
  NasSetup = 2,
  NasRebuild = 3,
  NasTeardown = 4,
  NasMute = 5,
}

enum MetricsFunc {
  EmitCounter = 1,
  EmitTimer = 2,
  EmitStore = 3,
}

enum CBStatus {
  Undo = 0,
  Success = 1,
  Failed = 2,
  Doing = 3,
}

enum HoldfastStatus {
  Init = 0,
  Racked = 1,
  Ready = 2,
  TransConfirmed = 3,
  DataCleaned = 4,
  Teardown1 = 5,
  DevRebuildStart = 6,
  DevRebuilding = 7,
  DevRebuild = 8,
  Teardown2 = 9,
} (convoy.text = "names")

enum CallBackType {
  Order = 0,
} (convoy.text = "names")

enum Action {
  ListMigrateTask = 0,
  StopMigrateTask = 1,
  ResumeMigrateTask = 2,
  DeleteMigrateTask = 3,
  CreateObjectMigrateTask = 4,
  ModifyObjectMigrateTask = 5,
  QueryObjectMigrateTask = 6,
  CreateFailureMigrateTask = 7,
  CheckObjectEndpointConnect = 8,
  DetectServerStatus = 9,
  ListRegion = 10,
  GetDefaultNoxDomain = 11,
  ListOrder = 12,
  CreateOrder = 13,
  GetOrder = 14,
  ModifyOrder = 15,
  DeleteOrder = 16,
  CancelOrder = 17,
  SendCaptcha = 18,
  CheckCaptcha = 19,
  SendBackDisk = 20,
  GetSignature = 21,
  DmzHelperOps = 22,
  SkipFailed = 23,
  ListAccount = 24,
  GetPreSignUrl = 25,
  GetPreSignURLList = 26,
  QueryDeviceOverview = 27,
  QueryParcelPrice = 28,
  ListBuckets = 29,
  MgrOps = 30,
  RetryCallBack = 31,
  ApplyOrder = 32,
  GetENITrustPolicy = 33,
  GetDetailProgress = 34,
  ListOrderDiskInfo = 35,
  CreateDataMigrateTask = 36,
  QueryDataMigrateTask = 37,
  CreateFailureDataMigrateTask = 38,
  ListDataMigrateTask = 39,
  ResumeDataMigrateTask = 40,
  StopDataMigrateTask = 41,
  ActionTotal = 42,
} (convoy.text = "names")

enum OpType {
  CreateObjectMigrateTask = 0,
  DeleteMigrateTask = 1,
  GetPreSignURLList = 2,
  ListAccount = 3,
  ListMigrateTask = 4,
  ModifyObjectMigrateTask = 5,
  QueryObjectMigrateTask = 6,
  ResumeMigrateTask = 7,
  StopMigrateTask = 8,
  ListTaskParams = 9,
  ModifyTaskParams = 10,
  ListOrder = 11,
  GetOrder = 12,
  OpsGetTidepathUrl = 13,
  OpsGetReportInfo = 14,
  OpsGetDiskInfo = 15,
  OpsModifyDiskInfo = 16,
  OpsInsertUDBind = 17,
  OpsDelUDBind = 18,
  OpsListUserQuota = 19,
  OpsModifyUserQuota = 20,
  OpsAddUserQuota = 21,
  OpsListArchiveTask = 22,
  CreateDataMigrateTask = 23,
  QueryDataMigrateTask = 24,
  CreateFailureDataMigrateTask = 25,
  ListDataMigrateTask = 26,
}

struct ObjectEndpoint {
  1: optional string Region
  2: optional string Endpoint
  3: optional string AK
  4: optional string SK
  5: required string BucketName
  6: required StorageType Type
  7: optional StorageVendor Vendor
  8: optional string Prefix
  9: optional string Suffix
  10: optional string StartTime
  11: optional OverwritePolicy Policy
  12: optional string RoleXrn
  13: optional string SecurityToken
  14: optional string HTTPProxy
  15: optional bool IsFileBktScan
  16: optional list<string> PrefixList
  17: optional string KeyListFile
  18: optional string PrefixListFile
  19: optional string BucketInventoryManifest
}

struct TaskProgress {
  1: i64 TotalBytes
  2: i64 TransferBytes
  3: i64 LeftBytes
  4: i64 TotalObjects
  5: i64 TransferObjects
  6: i64 FailedObjects
  7: i64 LeftObjects
  8: i64 TotalSeconds
  9: i64 LeftSeconds
  10: i64 SkipObjectCount
  11: i64 NotExistObjectCount
  12: i64 FailedBytes
  14: i64 SkipBytes
  15: i64 NotExistBytes
  16: i64 TransferCountSpeed
  17: i64 TransferBytesSpeed
}

// Task definition: the records with which a user describes a task. Only
// ObjectEndpoint and the small embedded records have a New<Record>; the
// request records are made at their zero value.

struct PrivateLinkMeta {
  1: required string VpcID
  2: required string SubnetID
  3: required list<string> SecurityGroupIDs
  4: required string IdcIP
  5: required i32 IdcPort
  6: optional string ENIRole
}

struct RenameFilter {
  1: required string Pattern
  2: required string ReplaceStr
}

struct IncreaseMigrate {
  1: i32 Times
  2: i32 Interval
}

struct TimeBandwidth {
  1: i32 start (convoy.member = "Start")
  2: i32 end (convoy.member = "End")
  3: i64 Bandwidth
}

struct IncreaseMigrateInfo {
  1: i32 Times
  2: i32 Interval
  3: i32 Stage
}

struct CreateObjectMigrateTaskReq {
  1: required string TaskName
  2: required ObjectEndpoint Source
  3: required ObjectEndpoint Target
  4: optional IncreaseMigrate Increase
  5: optional i64 Bandwidth
  6: optional list<TimeBandwidth> Ranges
  7: optional RenameFilter RenameFilter
  8: optional i64 Mps
  9: optional bool Md5Enable
  10: optional bool CrcEnable
  11: optional bool SkipArchiveObject
  12: optional StorageClassDirective Directive
  13: optional string ReportPathPrefix
  14: optional PrivateLinkMeta PrivateLinkMeta
  15: optional bool IsURLTryRangeGet
  16: optional bool KeepLastModified
  17: optional i64 AllowFailedNum
  18: optional bool IsForbiddenRangeCheck
  19: optional bool UrlFastList
  20: optional string SecretKey
  21: optional string SecretAlgorithm
} (convoy.new = "false")

struct CreateFailureMigrateTaskReq {
  1: required i64 OriginTaskID
  2: required string TaskName
} (convoy.new = "false")

struct ModifyObjectMigrateTaskReq {
  1: i64 ID
  2: ModifyKey Key
  3: string Value
} (convoy.new = "false")

struct DeleteMigrateTaskReq {
  1: i64 ID
  2: string TaskName
} (convoy.new = "false")

// Task progress and control: the task view, the list with its total, the
// connectivity check, stop and resume.

struct IncreasesProgress {
  1: required i64 ObjOK
  2: required i64 ObjFailed
  3: required i64 ObjTotal
  4: required i64 ByteOK
  5: required i64 ByteFailed
  6: required i64 ByteTotal
}

struct MigrateTimeRange {
  1: required string StartTime
  2: required string EndTime
  3: required IncreasesProgress Progress
}

struct ObjectMigrateTaskInfo {
  1: i64 ID
  2: i64 AccountId
  3: string TaskName
  4: ObjectEndpoint Source
  5: ObjectEndpoint Target
  6: MigrateTaskState TaskStatus
  7: string CreateTime
  8: i64 Bandwidth
  9: optional IncreaseMigrateInfo Increase
  10: optional list<TimeBandwidth> Ranges
  11: optional TaskProgress Progress
  12: optional string EndTime
  13: optional list<MigrateTimeRange> MigrateTimes
  14: optional i32 AllowFailedNum
  15: optional i32 MaxWorkerNum
  16: optional i32 BurstPerWorker
  17: optional RenameFilter RenameRule
  18: optional string RetriedTaskName
  19: optional bool SkipArchiveObject
  20: optional StorageClassDirective Directive
  21: optional string ProcessSpeed
  22: optional PrivateLinkMeta PrivateLinkMeta
  23: optional bool KeepLastModified
  24: optional bool IsURLTryRangeGet
  25: optional bool IsFileBktScan
  26: required bool IsForbiddenRangeCheck
  27: required bool IsReportReady
}

struct QueryObjectMigrateTaskReq {
  1: i64 ID
} (convoy.new = "false")

struct QueryObjectMigrateTaskResp {
  1: ObjectMigrateTaskInfo Info
} (convoy.new = "false")

struct MigrateTaskInfo {
  1: i64 ID
  2: i64 AccountId
  3: string TaskName
  4: string TaskType
  5: string Region
  6: MigrateTaskState TaskStatus
  7: string CreateTime
  8: string BucketName
  9: string ReportName
  10: optional string RetriedTaskName
  11: optional TaskProgress Progress
  12: required bool IsReportReady
}

struct ListMigrateTaskReq {
  1: i32 Offset
  2: i32 Limit
  3: optional MigrateTaskState TaskStatus
} (convoy.new = "false")

struct ListMigrateTaskResp {
  1: list<MigrateTaskInfo> Infos
  2: i32 total (convoy.member = "Total")
} (convoy.new = "false")

struct CheckObjectEndpointConnectReq {
  1: required ObjectEndpoint SrcEndpoint
  2: required ObjectEndpoint DestEndpoint
  3: optional PrivateLinkMeta PrivateLinkMeta
} (convoy.new = "false")

struct CheckObjectEndpointConnectResp {
  1: required ConnectStatus Status
} (convoy.new = "false")

struct StopMigrateTaskReq {
  1: i64 ID
} (convoy.new = "false")

struct ResumeMigrateTaskReq {
  1: i64 ID
} (convoy.new = "false")

// Service status, regions, the default domain and the trust policy.

struct DetectServerStatusReq {
} (convoy.new = "false")

struct DetectServerStatusResp {
  1: ServerStatus Status
  2: string Message
} (convoy.new = "false")

struct ListRegionReq {
} (convoy.new = "false")

struct RegionMap {
  1: string Id
  2: string Value
}

struct ListRegionResp {
  1: list<RegionMap> Regions
} (convoy.new = "false")

struct GetDefaultNoxDomainReq {
} (convoy.new = "false")

struct GetDefaultNoxDomainResp {
  1: string Domain
} (convoy.new = "false")

struct GetENITrustPolicyResp {
  1: required string ENIPolicy
  2: required string RoleTrust
} (convoy.new = "false")

// Accounts, pre-signed URLs, skipping failures, bucket listing and devices.

struct ListAccountReq {
} (convoy.new = "false")

struct ListAccountResp {
  1: required list<i64> AccountIDs
} (convoy.new = "false")

struct GetPreSignUrlReq {
  1: required string Region
} (convoy.new = "false")

struct GetPreSignUrlResp {
  1: required string PreSignUrl
  2: required string ObjectName
} (convoy.new = "false")

struct GetPreSignURLListReq {
  1: required i64 TaskID
  2: optional binary Data
} (convoy.new = "false")

struct GetPreSignURLListResp {
  1: required binary Data
  2: optional string Marker
} (convoy.new = "false")

struct SkipFailedReq {
  1: required i32 AccountID
  2: required i32 TaskID
  3: required i32 AllowFailedNum
} (convoy.new = "false")

struct SkipFailedResp {
  1: i32 AllowFailedNum
} (convoy.new = "false")

// The secret key is a required text, so the text form would show it:
// it prints as "SK:" with nothing after the colon.
struct ListBucketsReq {
  1: required string AK
  2: required string SK (convoy.redact = "text")
  3: required StorageVendor Vendor
} (convoy.new = "false")

struct BucketInfo {
  1: required string BucketName
  2: required string Region
  3: required string EndPoint
}

struct ListBucketsResp {
  1: list<BucketInfo> BucketInfos
} (convoy.new = "false")

struct QueryParcelPriceReq {
} (convoy.new = "false")

struct QueryDeviceOverviewReq {
} (convoy.new = "false")

struct DeviceCount {
  1: required string SpecificationsLabel
  2: required string SpecificationsName
  3: required i32 Remain
}

struct DeviceInfo {
  1: required string DeviceTypeLabel
  2: required string DeviceTypeName
  3: required list<DeviceCount> DeviceCounts
}

struct QueryDeviceOverviewResp {
  1: list<DeviceInfo> DeviceTypeInfos
} (convoy.new = "false")

// The open API: a task described by configuration groups, and its control.
// The secret keys of the access settings are read from a request but never
// written into JSON: the task query returns these records.

struct BasicConfig {
  1: required string TaskName
  2: optional i64 Bandwidth
  3: optional i64 FailedNumToAbort
  4: required OverwritePolicy OverwritePolicy
  5: optional bool EnableRangeCheck
  6: required StorageType SourceType
  7: optional StorageClassDirective StorageClass
}

struct AdvanceConfig {
  1: optional PrivateLinkMeta PrivateLink
  2: optional IncreaseMigrate IncreaseSetting
  3: optional list<TimeBandwidth> TimeBandwidthSetting
  4: optional RenameFilter RenameSetting
}

struct BucketAccessConfig {
  1: optional string Region
  2: optional string Endpoint
  3: optional string AK
  4: optional string SK (convoy.redact = "json")
  5: required string BucketName
  6: optional string RoleXrn
  7: optional StorageVendor Vendor
}

struct TargetBucketConfig {
  1: optional string AK
  2: optional string SK (convoy.redact = "json")
  3: required string BucketName
  4: optional string RoleXrn
}

struct ObjectSourceConfig {
  1: required BucketAccessConfig BucketAccessConfig
  2: optional list<string> PrefixList
  3: required bool ScanWithDelimiter
  4: optional string StartTime
  5: optional string PrefixListFile
  6: optional string KeyListFile
}

struct UrlSourceConfig {
  1: optional bool IsUrlTryRangeGet
  2: optional string UrlListLink
  3: optional BucketAccessConfig BucketAccessConfig
  4: optional string UrlListName
}

struct Source {
  1: optional UrlSourceConfig UrlSourceConfig
  2: optional ObjectSourceConfig ObjectSourceConfig
}

struct CreateDataMigrateTaskReq {
  1: required BasicConfig BasicConfig
  2: optional AdvanceConfig AdvanceConfig
  3: required Source Source
  4: required TargetBucketConfig Target
} (convoy.new = "false")

struct CreateDataMigrateTaskResp {
  1: required i64 TaskID
} (convoy.new = "false")

struct ConvoyTaskProgress {
  1: required i64 FailedBytes
  2: required i64 FailedObjects
  3: required i64 RemainingBytes
  4: required i64 RemainingObjects
  5: required i64 NotExistBytes
  6: required i64 NotExistObjectCount
  7: required i64 SkipBytes
  8: required i64 SkipObjectCount
  9: required i64 TotalBytes
  10: required i64 TotalObjects
  11: required i64 TransferredBytes
  12: required i64 TransferredObjects
  13: required i64 TransferBytesSpeed
  14: required i64 TransferCountSpeed
}

struct TaskReport {
  1: required string SuccessListName
  2: required string FailedListName
  3: required string ReportName
}

struct QueryDataMigrateTaskReq {
  1: required i64 TaskID
} (convoy.new = "false")

struct QueryDataMigrateTaskResp {
  1: required string CreateTime
  2: required i64 TaskID
  3: required MigrateTaskState TaskStatus
  4: required BasicConfig BasicConfig
  5: required AdvanceConfig AdvanceConfig
  6: required Source Source
  7: required TargetBucketConfig Target
  8: required ConvoyTaskProgress TaskProgress
  9: required TaskReport TaskReport
} (convoy.new = "false")

struct StopDataMigrateTaskReq {
  1: required i64 TaskID
} (convoy.new = "false")

struct ResumeDataMigrateTaskReq {
  1: required i64 TaskID
} (convoy.new = "false")

struct CreateFailureDataMigrateTaskReq {
  1: required i64 OriginTaskID
  2: required string TaskName
} (convoy.new = "false")

struct CreateFailureDataMigrateTaskResp {
  1: required i64 TaskID
} (convoy.new = "false")

struct ListDataMigrateTaskReq {
  1: required i32 Offset
  2: optional i32 Limit
  3: optional MigrateTaskState TaskStatus
} (convoy.new = "false")

struct ConvoyTaskInfo {
  1: required string CreateTime
  2: required i64 TaskID
  3: required string TaskName
  4: required MigrateTaskState TaskStatus
  5: required ConvoyTaskProgress TaskProgress
}

struct ListDataMigrateTaskResp {
  1: optional list<ConvoyTaskInfo> TaskList
  2: required i32 Count
  3: required i32 Total
} (convoy.new = "false")
