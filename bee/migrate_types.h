// The transfer engine's records: what is done to an object (MigOpType), how
// it ended (MigStatus), the overwrite rule (OverWritePolicy), one object's
// migration (MigrateKey) and the engine's settings (MigratorInfo).
//
//   bee::MigrateKey key{.Type = bee::MigOpMigrate, .SrcBucket = "src", .DstBucket = "dst",
//                       .Key = "a/b.txt", .Status = bee::MigStatusPending, .SubtaskID = 7};
//   migrator->DoMigrate(key, runCtx);                 // the outcome lands in the key
//   if (key.Status == bee::MigStatusFailed) logging::Warn("%s", key.ErrMsg);
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "api/operator.h"
#include "convoy/monitor/monitor.h"
#include "lib/platform/clock.h"

namespace convoy::bee {

// The operation on an object.
enum MigOpType : uint8_t {
  MigOpMigrate = 0,  // copy from source to target
  MigOpDelete = 1,   // delete at the target
};

// The outcome of one object.
enum MigStatus : int32_t {
  MigStatusFailed = -1,    // the copy or its verification failed; ErrMsg says why
  MigStatusSuccess = 0,    // copied and verified, found already there, or deleted
  MigStatusNotExist = 1,   // the source object does not exist
  MigStatusSkip = 2,       // not copied: overwrite policy or archive class
  MigStatusPending = 3,    // not migrated yet
};

// What to do when the target already holds an object under the target key.
enum OverWritePolicy : uint8_t {
  OverWriteForce = 0,       // copy always; the target is not looked at
  OverWriteNone = 1,        // copy only when the target object is missing
  OverWriteLastModify = 2,  // copy when the target is missing or older than the source
};

// "Failed", "Success", ... for log lines; the number for values out of range.
std::string MigStatusName(MigStatus s);

// One object's migration. Created by the object worker, passed by reference
// to the engine, which fills in the results; touched by one worker at a time.
struct MigrateKey {
  MigOpType Type = MigOpMigrate;
  std::string SrcBucket{};
  std::string DstBucket{};
  std::string Key{};
  // The key at the target when the task renames; empty: the target key is Key.
  std::string ReName{};
  // Listed size, replaced by the source's content length at every attempt.
  int64_t Size = 0;
  TimePoint Mtime{};
  std::optional<std::string> ETag{};
  // Source user metadata without the two last-modified keys.
  std::map<std::string, std::string> UserMeta{};
  // MD5 digest of the bytes moved (raw bytes); reported as lower-case hex.
  std::string Md5{};
  // The source's CRC-64, or the one computed while copying when it had none.
  std::optional<uint64_t> Crc64{};
  // The CRC-64 computed over the bytes read, when the source gave none.
  std::optional<uint64_t> Crc64Calc{};
  MigStatus Status = MigStatusPending;
  std::string ErrMsg{};
  // Local time "YYYY-MM-DD hh:mm:ss" at which the migration ended.
  std::string CompleteTime{};
  // The MD5 text the server listed.
  std::string Md5Str{};
  // The status the server listed for an object it already counts as done.
  std::optional<monitor::TransferObjectStatus> StatusFromServer{};
  // Burst tokens held: the number of parallel flows of the object.
  int FlowNum = 0;
  int64_t SubtaskID = 0;
  // CRC-64 as decimal text for the report.
  std::string CRC64Str{};
  std::string StorageClass{};
  bool KeepLastModified = false;
  bool URLSupportRange = false;
  api::HttpStandardHeader HttpStandardHeader{};
  // CRC-64 of the bytes written to a file-system target while decrypting.
  std::optional<uint64_t> DstCrc64{};

  // Adds `n` to the byte or object counter of the key's sub-task in the
  // progress registry (bee/progress.h); nothing when the sub-task has no entry.
  void RecordProgressObjBytes(int64_t n) const;
  void RecordProgressObjCount(int64_t n) const;

  // Every field by name ("%+v").
  void FormatFields(auto& f) const {
    f("Type", static_cast<int>(Type))("SrcBucket", SrcBucket)("DstBucket", DstBucket)("Key", Key)("ReName", ReName)(
        "Size", Size)("Mtime", Mtime)("ETag", ETag)("UserMeta", UserMeta)("Md5", Md5Hex())("Crc64", Crc64)(
        "Crc64Calc", Crc64Calc)("Status", static_cast<int>(Status))("ErrMsg", ErrMsg)("CompleteTime", CompleteTime)(
        "Md5Str", Md5Str)("StatusFromServer", StatusFromServerNumber())("FlowNum", FlowNum)("SubtaskID", SubtaskID)(
        "CRC64Str", CRC64Str)("StorageClass", StorageClass)("KeepLastModified", KeepLastModified)(
        "URLSupportRange", URLSupportRange)("HttpStandardHeader", HttpStandardHeader)("DstCrc64", DstCrc64);
  }

  // Md5 as lower-case hexadecimal ("" when no digest was made).
  std::string Md5Hex() const;

 private:
  std::optional<int64_t> StatusFromServerNumber() const {
    if (!StatusFromServer) return std::nullopt;
    return static_cast<int64_t>(*StatusFromServer);
  }
};

// The engine's settings, filled from the executor's command line and its
// first sub-task.
struct MigratorInfo {
  std::shared_ptr<api::Operator> Src{};
  std::shared_ptr<api::Operator> Dst{};
  // The executor's worker identifier; the "workerID" metric tag.
  std::string Tag{};
  OverWritePolicy Policy = OverWriteForce;
  // Put in front of every target key; empty means none.
  std::string PutPrefix{};
  // The source is a URL list.
  bool IsSrcURL = false;
  // Size from which objects are copied in parts.
  int64_t MultipartSize = 0;
  bool Crc64Enable = false;
  bool Md5Enable = false;
  bool MetricEnable = false;
  // Access token of the quota service. A secret: never logged.
  std::string LimiterToken{};
  // The task's quota key; empty: the quota service is not used.
  std::string LimiterKey{};
  // Bytes per second; 0 or less: no local bandwidth limit.
  int64_t Bandwidth = 0;
  // Objects per second; 0 or less: no limit.
  int64_t Mps = 0;
  std::string AccountID{};
  std::string TaskName{};
  bool SkipArchiveObject = false;
  std::string StorageClassDirective{};
  bool KeepLastModified = false;
  bool IsURLTryRangeGet = false;
  bool IsForbiddenRangeCheck = false;
  bool SkipRetry = false;
  int64_t RetryCount = 0;
  Duration RetryInitialBackoff{};
  // The source's HTTP proxy at start; a running migrator's current proxy is
  // Migrator::GetProxyUrl.
  std::string ProxyUrl{};
  // Key material of the sub-task's secret. Never logged.
  std::string SecretKey{};
  std::string SecretAlgorithm{};

  // Every field by name ("%+v"); the token and the secret key are masked.
  void FormatFields(auto& f) const {
    f("Src", Src ? Src->Type() : std::string())("Dst", Dst ? Dst->Type() : std::string())("Tag", Tag)(
        "Policy", static_cast<int>(Policy))("PutPrefix", PutPrefix)("IsSrcURL", IsSrcURL)(
        "MultipartSize", MultipartSize)("Crc64Enable", Crc64Enable)("Md5Enable", Md5Enable)(
        "MetricEnable", MetricEnable)("LimiterToken", api::MaskSecret(LimiterToken))("LimiterKey", LimiterKey)(
        "Bandwidth", Bandwidth)("Mps", Mps)("AccountID", AccountID)("TaskName", TaskName)(
        "SkipArchiveObject", SkipArchiveObject)("StorageClassDirective", StorageClassDirective)(
        "KeepLastModified", KeepLastModified)("IsURLTryRangeGet", IsURLTryRangeGet)(
        "IsForbiddenRangeCheck", IsForbiddenRangeCheck)("SkipRetry", SkipRetry)("RetryCount", RetryCount)(
        "RetryInitialBackoff", RetryInitialBackoff)("ProxyUrl", ProxyUrl)("SecretKey", api::MaskSecret(SecretKey))(
        "SecretAlgorithm", SecretAlgorithm);
  }
};

}  // namespace convoy::bee
