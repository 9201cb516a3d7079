#include "bee/engine.h"

#include <openssl/evp.h>

#include <cctype>
#include <charconv>
#include <ctime>

#include "api/storage_class.h"
#include "bee/timings.h"
#include "common/errors.h"
#include "common/mtime.h"
#include "common/quota.h"
#include "common/retry.h"
#include "lib/logging/log.h"
#include "lib/metrics/client.h"
#include "lib/objstore/crc64.h"
#include "lib/platform/format.h"

namespace convoy::bee {

namespace {

// The migrator's own metrics client: the v1 client under the engine's face.
class agentMetrics final : public common::MetricsClientV2 {
 public:
  explicit agentMetrics(std::shared_ptr<metrics::MetricsClientV2> c) : c_(std::move(c)) {}
  Error EmitCounter(const std::string& name, double value, const common::MetricTags& tags) override {
    return c_->EmitCounter(name, value, toTags(tags));
  }
  Error EmitStore(const std::string& name, double value, const common::MetricTags& tags) override {
    return c_->EmitStore(name, value, toTags(tags));
  }
  Error EmitTimer(const std::string& name, double value, const common::MetricTags& tags) override {
    return c_->EmitTimer(name, value, toTags(tags));
  }
  Error Flush() override {
    c_->Flush();
    return {};
  }

 private:
  static std::vector<metrics::T> toTags(const common::MetricTags& tags) {
    std::vector<metrics::T> out;
    out.reserve(tags.size());
    for (const auto& [k, v] : tags) out.push_back(metrics::Tag(k, v));
    return out;
  }
  std::shared_ptr<metrics::MetricsClientV2> c_;
};

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

uint64_t parseU64(const std::string& s) {
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

std::string localNow() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

void emitCounter(const std::string& name, const common::MetricTags& tags) {
  if (auto mc = common::GetMetricsClientV2()) (void)mc->EmitCounter(name, 1, tags);
}

bool isVerifyError(const Error& e) {
  return Is(e, common::ErrSizeVerifyFailed) || Is(e, common::ErrCrcVerifyFailed) ||
         Is(e, common::ErrRangeCheckFailed);
}

}  // namespace

EngineHooks& GlobalEngineHooks() {
  static EngineHooks hooks{
      .newMetricsClient =
          [](const std::string& prefix) -> std::shared_ptr<common::MetricsClientV2> {
        return std::make_shared<agentMetrics>(metrics::NewDefaultMetricsClientV2(prefix, true));
      },
      .newQuotaClient = nullptr,
  };
  return hooks;
}

std::shared_ptr<Migrator> NewTransferEngine(const MigratorInfo& info) { return std::make_shared<TransferEngine>(info); }

void InstallTransferEngine() { (void)SetMigratorFactory(NewTransferEngine); }

TransferEngine::TransferEngine(const MigratorInfo& info) : Migrator(info) {
  SecretAlgorithm = lower(SecretAlgorithm);
  auto& hooks = GlobalEngineHooks();
  if ((MetricEnable || !LimiterKey.empty()) && hooks.newMetricsClient) metricClient_ = hooks.newMetricsClient(kMetricPrefix);
  if (!LimiterKey.empty()) {
    common::InitQgateMethodList({"read", "write"}, {}, {}, {});
    const char* domain = std::getenv("QVX_K8S_DOMAIN");
    const std::string addr = Sprintf("%s.%s.svc.%s:8971", "convoy-qgate", "convoy", domain ? domain : "");
    if (hooks.newQuotaClient) {
      // A failure leaves the engine without a quota client; the client logs it.
      if (auto qc = hooks.newQuotaClient("dns", addr, LimiterToken)) limiterClient_ = std::move(*qc);
    }
  }
  if (Bandwidth > 0) {
    limiterBandwidth_ = std::make_unique<RateLimiter>(static_cast<double>(Bandwidth), Bandwidth,
                                                      *GlobalTransferTimings().clock);
  }
  if (Mps > 0) limiterMps_ = std::make_unique<RateLimiter>(static_cast<double>(Mps), Mps, *GlobalTransferTimings().clock);

  env_.Crc64Enable = Crc64Enable;
  env_.Md5Enable = Md5Enable;
  env_.SecretAlgorithm = SecretAlgorithm;
  env_.LimiterKey = LimiterKey;
  env_.AccountID = AccountID;
  env_.TaskName = TaskName;
  env_.Tag = Tag;
  env_.limiterBandwidth = limiterBandwidth_.get();
  env_.limiterClient = limiterClient_.get();
  env_.metricClient = metricClient_;
}

TransferEngine::~TransferEngine() = default;

void TransferEngine::CloseQgateConn() {
  if (!limiterClient_) return;
  if (Error err = limiterClient_->Close(); err) logging::Error("close qgate err %s", err);
}

common::MetricTags TransferEngine::stageTags(const std::string& stage) const {
  return {{"stage", stage}, {"accountID", AccountID}, {"taskID", TaskName}, {"workerID", Tag}};
}

common::RetryConfig TransferEngine::operatorRetry() const {
  common::RetryConfig r;
  r.RetryInitialBackoff = RetryInitialBackoff;
  r.RetryCount = RetryCount;
  r.SkipRetry = SkipRetry;
  r.IfRetryFun = [](const Error& e) { return e.Text().find("StatusCode=404") == std::string::npos; };
  return r;
}

std::string TransferEngine::targetName(const MigrateKey& key) const {
  return PutPrefix + (key.ReName.empty() ? key.Key : key.ReName);
}

bool TransferEngine::isFileTarget() const { return Dst && Dst->Type() == "file_operator"; }

TargetEncryption TransferEngine::targetEncryption() const {
  TargetEncryption e;
  if (SecretAlgorithm == "sse-nox") {
    e.ServerSideEncryption = "AES256";
  } else if (SecretAlgorithm == "sse-c") {
    e.SSECAlgorithm = "AES256";
    e.SSECKey = Base64(SecretKey);
    e.SSECKeyMD5 = Base64(Md5Bytes(SecretKey));
  }
  return e;
}

Result<std::string> TransferEngine::createUpload(const MigrateKey& key, const std::string& name,
                                                 const TargetEncryption& te) {
  auto created = Dst->CreateUpload({.Bucket = key.DstBucket,
                                    .Key = name,
                                    .UserMeta = key.UserMeta,
                                    .Mtime = key.Mtime,
                                    .Retry = *common::GetDefaultRetryConfig(),
                                    .StorageClass = key.StorageClass,
                                    .KeepLastModified = key.KeepLastModified,
                                    .HttpStandardHeader = key.HttpStandardHeader,
                                    .ServerSideEncryption = te.ServerSideEncryption,
                                    .SSECKeyMD5 = te.SSECKeyMD5,
                                    .SSECKey = te.SSECKey,
                                    .SSECAlgorithm = te.SSECAlgorithm,
                                    .IsForbidOverWrite = Policy == OverWriteNone});
  if (!created) return Unexpected(created.error().RawErr);
  return created->UploadID;
}

void TransferEngine::DoMigrate(MigrateKey& key, const Context& ctx) {
  const TransferTimings& timings = GlobalTransferTimings();
  common::RetryConfig cfg;
  cfg.RetryInitialBackoff = timings.verifyRetryBase;
  cfg.RetryCount = timings.verifyRetries;
  // Whether to repeat is decided by the first attempt's error alone: once a
  // copy failed verification, later attempts repeat whatever they fail with.
  auto first = std::make_shared<bool>(true);
  cfg.IfRetryFun = [first](const Error& e) {
    if (!*first) return true;
    *first = false;
    return isVerifyError(e);
  };
  const Context rctx = WithClock(ctx, *timings.clock);
  Error err = common::Retry(&cfg, [&] { return attempt(key, rctx); }, rctx);
  if (err) {
    key.Status = MigStatusFailed;
    key.ErrMsg = err.Text();
  }
  key.CompleteTime = localNow();
}

Error TransferEngine::attempt(MigrateKey& key, const Context& ctx) {
  // Nothing computed by an earlier attempt may judge this one.
  key.Crc64.reset();
  key.Crc64Calc.reset();
  key.DstCrc64.reset();
  key.Md5.clear();
  key.ErrMsg.clear();

  common::TraceLog tl = common::NewTracer([](const std::string& line) { logging::Trace("%s", line); });
  const std::string prefix = Sprintf("[tracelog]AccountID: %s, TaskName: %s, Object: %s", AccountID, TaskName, key.Key);
  struct Report {
    common::TraceLog& tl;
    const std::string& prefix;
    const TransferEngine& m;
    ~Report() { tl.ReportInfo(prefix, {{"accountID", m.AccountID}, {"taskID", m.TaskName}, {"workerID", m.Tag}}); }
  } report{tl, prefix, *this};

  if (key.Type == MigOpDelete) {
    auto span = tl.StartSpan("deleteMigrateKey");
    Error err = Delete(key);
    span->Finish();
    return err;
  }
  if (key.Type != MigOpMigrate) return Error::New("\nInvalid op type");
  if (ctx.Done()) {
    logging::Warn("Migrate object stopped caused by context canceled, %+v", key);
    return common::ErrExecutorCtxCanceled;
  }

  auto headSpan = tl.StartSpan("upload.src.headObject.us");
  auto head = Src->HeadObject({.Bucket = key.SrcBucket, .Key = key.Key, .Retry = operatorRetry()});
  headSpan->Finish();
  if (!head) {
    if (head.error().OpErr == api::ErrKeyNotFound) {
      key.Status = MigStatusNotExist;
      return {};
    }
    return head.error().RawErr;
  }
  key.Size = head->ContentLength;
  key.Mtime = head->Mtime;
  key.HttpStandardHeader = head->HttpStandardHeader;
  key.ETag = head->Etag;
  key.URLSupportRange = IsURLTryRangeGet ? head->URLSupportRange : false;
  if (head->Crc64) key.Crc64 = parseU64(*head->Crc64);
  key.UserMeta.clear();
  if (head->UserMeta) {
    for (const auto& [k, v] : *head->UserMeta) {
      if (k != "response-last-modified" && k != "response-origin-last-modified") key.UserMeta[k] = v;
    }
  }
  key.KeepLastModified = KeepLastModified;

  key.StorageClass = api::CalcStorageClass(head->StorageClass, StorageClassDirective);
  if (key.StorageClass == "UNKNOWN") {
    key.ErrMsg = "unknown storage class, upload with default standard storage class";
    key.StorageClass = "STANDARD";
  }
  if (isSkipByStorageClass(key, *head)) return {};

  if (Error err = Upload(key, ctx, tl); err) {
    logging::Error("DoMigrate upload error: %s", err);
    emitCounter("object.failed.count", stageTags("upload"));
    return err;
  }
  if (key.Status != MigStatusSuccess) return {};
  if (Error err = Verify(key, head->ContentLength); err) {
    logging::Error("DoMigrate verify error: %s", err);
    emitCounter("object.failed.count", stageTags("verify"));
    return err;
  }
  emitCounter("object.success.count", {{"accountID", AccountID}, {"taskID", TaskName}, {"workerID", Tag}});
  return {};
}

Error TransferEngine::Delete(MigrateKey& key) {
  auto r = Dst->DeleteObject({.Bucket = key.DstBucket, .Key = key.Key});
  if (!r) return r.error().RawErr;
  key.Status = MigStatusSuccess;
  return {};
}

bool TransferEngine::isSkipByStorageClass(MigrateKey& key, const api::RespHeadObject& head) {
  const bool archive = head.StorageClass == "COLD_ARCHIVE" || head.StorageClass == "ARCHIVE";
  if (!archive) return false;
  if (!SkipArchiveObject && head.RestoreState != "Init" && head.RestoreState != "Doing") return false;
  emitCounter("object.skipped.count", {{"accountID", AccountID}, {"taskID", TaskName}, {"workerID", Tag}});
  key.Status = MigStatusSkip;
  return true;
}

Error TransferEngine::Upload(MigrateKey& key, const Context& ctx, common::TraceLog& tl) {
  if (limiterMps_) {
    // No deadline of its own: a busy executor waits its turn, and only the
    // end of the run ends the wait.
    auto span = tl.StartSpan("upload.qgate.wait.us");
    Error err = limiterMps_->WaitN(ctx, 1);
    span->Finish();
    if (err) {
      logging::Error("reached the mps limit, %s", err);
      if (ctx.Done()) return Errorf("%w: %v", common::ErrExecutorCtxCanceled, err);
      return err;
    }
  }
  if (key.Status != MigStatusFailed && (Policy == OverWriteNone || Policy == OverWriteLastModify)) {
    key.ErrMsg.clear();
    common::RetryConfig r;
    r.RetryInitialBackoff = std::chrono::seconds(5);
    r.RetryCount = RetryCount;
    r.IfRetryFun = [](const Error& e) { return e.Text().find("StatusCode=404") == std::string::npos; };
    auto span = tl.StartSpan("upload.dst.headObject.us");
    auto head = Dst->HeadObject({.Bucket = key.DstBucket, .Key = targetName(key), .Retry = r});
    span->Finish();
    if (!head && head.error().OpErr != api::ErrKeyNotFound) return head.error().RawErr;
    if (head) {
      const int64_t dstTime = common::GetMtime(head->Mtime, head->UserMeta.value_or(api::MetaMap{}));
      const int64_t srcTime = std::chrono::floor<std::chrono::seconds>(key.Mtime.time_since_epoch()).count();
      if (dstTime == srcTime) {
        key.Status = MigStatusSuccess;
        logging::Info("%s has been transferred", key.Key);
        return {};
      }
      if (Policy == OverWriteNone || dstTime > srcTime) {
        key.Status = MigStatusSkip;
        return {};
      }
    }
  }
  if (IsSrcURL && key.Size > kURLSizeCap && !key.URLSupportRange) {
    key.Status = MigStatusFailed;
    return Error::New(Sprintf("url source not support file size > %d Bytes", kURLSizeCap));
  }
  if (auto mc = common::GetMetricsClientV2()) {
    (void)mc->EmitStore("object.size", static_cast<double>(key.Size),
                        {{"accountID", AccountID}, {"workerID", Tag}, {"taskID", TaskName}});
  }
  // The Nox v1 source answers every read with the whole object, so its
  // objects are copied in one stream at any size.
  const bool wholeOnly = Src->Type() == "nox_v1_operator";
  if (!wholeOnly && UseMultipartUpload(IsSrcURL, key.Size, MultipartSize, key.URLSupportRange, Dst->Type())) {
    return UploadMultipart(key, ctx, tl);
  }
  return UploadSingle(key, ctx, tl);
}

bool UseMultipartUpload(bool isSrcURL, int64_t size, int64_t multipartSize, bool urlSupportRange,
                        const std::string& dstType) {
  return size >= multipartSize && dstType != "file_operator" && (!isSrcURL || urlSupportRange);
}

int64_t CalcMultipartSize(const MigrateKey& key) {
  constexpr int64_t k10MiB = 10485760;
  return k10MiB * ((key.Size / 10000) / k10MiB + 1);
}

int64_t infDiv(int64_t a, int64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

std::vector<ConcurrInfo> computeFlowInfo(const MigrateKey& key, int64_t* totalParts) {
  const int64_t p = CalcMultipartSize(key);
  const int64_t flows = key.FlowNum > 0 ? key.FlowNum : 1;
  const int64_t share = key.Size / flows;
  const int64_t k = infDiv(std::max(share, p), p);
  std::vector<ConcurrInfo> out;
  int64_t remaining = key.Size, next = 1, offset = 0, total = 0;
  while (remaining > 0) {
    const int64_t length = std::min(k * p, remaining);
    const int64_t parts = infDiv(length, p);
    out.push_back({.PartNumStart = next, .Offset = offset, .Length = length, .PartSize = p, .PartNum = parts});
    total += parts;
    next += parts;
    offset += length;
    remaining -= length;
  }
  logging::Info("obj %s: concurrency %d", key.Key, out.size());
  if (totalParts) *totalParts = total;
  return out;
}

uint64_t EcmaCRC64Combine(uint64_t crc1, uint64_t crc2, uint64_t len2) {
  return objstore::CRC64Combine(crc1, crc2, len2);
}

std::string Base64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Md5Bytes(std::string_view data) {
  unsigned char d[16];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(d), n);
}

}  // namespace convoy::bee
