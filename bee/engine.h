// The transfer engine behind the Migrator seam: one object's migration
// (metadata, archive and overwrite rules, storage class), the single-request,
// chunked and multipart copies, and the verification that repeats a copy
// whose checksum, sampled ranges or size do not match.
//
//   bee::InstallTransferEngine();                       // at start-up
//   auto m = bee::NewMigrator(&info);                  // a TransferEngine
//   m->DoMigrate(key, runCtx);
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bee/migrator.h"
#include "bee/quota.h"
#include "bee/rate_limiter.h"
#include "bee/stream_env.h"
#include "common/metrics_client.h"
#include "common/trace.h"
#include "lib/platform/sync.h"

namespace convoy::bee {

inline constexpr int64_t kURLSizeCap = 322122547200;  // 300 GiB
inline constexpr const char* kMetricPrefix = "convoy.qgate.excutor";

// How the engine makes its outside clients; tests and the executor's start-up
// replace them. A quota client factory that is not set means no quota client.
struct EngineHooks {
  std::function<std::shared_ptr<common::MetricsClientV2>(const std::string& prefix)> newMetricsClient;
  std::function<Result<std::unique_ptr<QuotaAcquirer>>(const std::string& kind, const std::string& addr,
                                                       const std::string& token)>
      newQuotaClient;
};
EngineHooks& GlobalEngineHooks();

// Makes NewMigrator build a TransferEngine.
void InstallTransferEngine();

// One flow of a multipart copy.
struct ConcurrInfo {
  int64_t PartNumStart = 0;
  int64_t Offset = 0;
  int64_t Length = 0;
  int64_t PartSize = 0;
  int64_t PartNum = 0;
  bool operator==(const ConcurrInfo&) const = default;
};

struct Crc64Info {
  uint64_t crc64 = 0;
  int64_t length = 0;
};

struct SSECParam {
  std::string SSECKeyMD5;
  std::string SSECKey;
  std::string SSECAlgorithm;
};

// The target's encryption request fields derived from the secret.
struct TargetEncryption {
  std::string ServerSideEncryption;
  std::string SSECAlgorithm;
  std::string SSECKey;
  std::string SSECKeyMD5;
};

struct UploadObjRangeInput {
  MigrateKey* Key = nullptr;
  ConcurrInfo FlowInfos;
  std::string UploadID;
  std::vector<api::CompletedPart>* Parts = nullptr;
  std::mutex* PartsWritMutex = nullptr;
  std::string Rename;
  WaitGroup* Wg = nullptr;
  Context Ctx;
  std::map<int64_t, Crc64Info>* Crc64s = nullptr;
  SSECParam Ssec;
};

class TransferEngine : public Migrator {
 public:
  explicit TransferEngine(const MigratorInfo& info);
  ~TransferEngine() override;

  void DoMigrate(MigrateKey& key, const Context& ctx) override;
  void CloseQgateConn() override;

  Error Upload(MigrateKey& key, const Context& ctx, common::TraceLog& tl);
  Error Delete(MigrateKey& key);
  bool isSkipByStorageClass(MigrateKey& key, const api::RespHeadObject& head);
  Error Verify(MigrateKey& key, int64_t srcLength);
  Error UploadSingle(MigrateKey& key, const Context& ctx, common::TraceLog& tl);
  Error UploadMultipart(MigrateKey& key, const Context& ctx, common::TraceLog& tl);
  void UploadObjRange(UploadObjRangeInput& in);

  const StreamEnv& streamEnv() const { return env_; }
  bool hasQuotaClient() const { return limiterClient_ != nullptr; }
  bool hasMetricClient() const { return metricClient_ != nullptr; }
  const RateLimiter* limiterBandwidth() const { return limiterBandwidth_.get(); }
  const RateLimiter* limiterMps() const { return limiterMps_.get(); }

  // The name every target request uses: ReName or Key, PutPrefix in front.
  std::string targetName(const MigrateKey& key) const;
  TargetEncryption targetEncryption() const;
  bool isFileTarget() const;

 private:
  Error attempt(MigrateKey& key, const Context& ctx);
  // Starts a multipart upload of the object at the target; its upload id.
  Result<std::string> createUpload(const MigrateKey& key, const std::string& name, const TargetEncryption& te);
  Error uploadSingleOnce(MigrateKey& key, const Context& ctx, common::TraceLog& tl);
  Error uploadSingleChunked(MigrateKey& key, const Context& ctx, api::ReadCloser& body);
  Error rangeCheck(MigrateKey& key);
  common::RetryConfig operatorRetry() const;
  common::MetricTags stageTags(const std::string& stage) const;

  std::shared_ptr<common::MetricsClientV2> metricClient_;
  std::unique_ptr<QuotaAcquirer> limiterClient_;
  std::unique_ptr<RateLimiter> limiterBandwidth_;
  std::unique_ptr<RateLimiter> limiterMps_;
  StreamEnv env_;
};

std::shared_ptr<Migrator> NewTransferEngine(const MigratorInfo& info);

// True when the object goes multipart: at least the threshold, a target other
// than files, and a source that is not a URL list or serves ranges.
bool UseMultipartUpload(bool isSrcURL, int64_t size, int64_t multipartSize, bool urlSupportRange,
                        const std::string& dstType);
// 10 MiB, plus 10 MiB for every full 100000 MiB of the key's Size.
int64_t CalcMultipartSize(const MigrateKey& key);
// The flows of a multipart copy in object order, and the total part count.
std::vector<ConcurrInfo> computeFlowInfo(const MigrateKey& key, int64_t* totalParts);
int64_t infDiv(int64_t a, int64_t b);

// The soft and hard sizes of chunk `chunkNo` (from 1) of the chunked copy:
// 5 MiB and 32 MiB for a source of unknown size (-1), 32 MiB for one of known
// size, both growing by their base every 1000 chunks so that a source of any
// length stays within the 10000 parts an upload may have.
struct ChunkSizes {
  int64_t segSize;
  int64_t capSize;
  bool operator==(const ChunkSizes&) const = default;
};
ChunkSizes chunkedPartSizes(int64_t size, int64_t chunkNo);
uint64_t EcmaCRC64Combine(uint64_t crc1, uint64_t crc2, uint64_t len2);

// Counts one verification result.
Error VerifyMetrics(const std::string& name, bool match, const std::string& objName, const std::string& accountID,
                    const std::string& taskName, const std::string& workerID, const std::string& crcSource);

// Base64 (standard, padded) and the MD5 digest of bytes.
std::string Base64(std::string_view data);
std::string Md5Bytes(std::string_view data);

}  // namespace convoy::bee
