// Verification of a copied object: CRC-64, sampled byte ranges, entity tag
// (informational) and size, each counted by VerifyMetrics.
#include <cctype>
#include <charconv>
#include <cstring>
#include <random>

#include "bee/engine.h"
#include "common/errors.h"
#include "common/retry.h"
#include "lib/logging/log.h"
#include "lib/platform/format.h"

namespace convoy::bee {

namespace {

constexpr int64_t kRangeStep = 10;
constexpr int kRangeSamples = 5;

uint64_t parseU64(const std::string& s) {
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

bool equalFold(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Reads up to n bytes into a zeroed buffer; the read error, if any.
std::pair<std::string, Error> readUpTo(api::ReadCloser& r, size_t n) {
  std::string buf(n, '\0');
  size_t got = 0;
  while (got < n) {
    auto k = r.Read(std::span<char>(buf.data() + got, n - got));
    if (!k) return {buf, k.error()};
    if (*k == 0) break;
    got += *k;
  }
  return {buf, {}};
}

}  // namespace

Error VerifyMetrics(const std::string& name, bool match, const std::string& objName, const std::string& accountID,
                    const std::string& taskName, const std::string& workerID, const std::string& crcSource) {
  auto mc = common::GetMetricsClientV2();
  if (!mc) return {};
  return mc->EmitCounter(name, 1,
                         {{"accountID", accountID},
                          {"taskID", taskName},
                          {"workerID", workerID},
                          {"result", match ? "match" : "dis-match"},
                          {"objName", match ? "-" : objName},
                          {"isCrcCal", crcSource}});
}

Error TransferEngine::Verify(MigrateKey& key, int64_t srcLength) {
  const std::string name = targetName(key);
  const std::string dstType = Dst->Type();
  const bool cipher = SecretAlgorithm == "parcel-cbc-encrypt" || SecretAlgorithm == "parcel-cbc-decrypt";
  uint64_t dstCrc = 0;
  if (dstType == "file_operator" && SecretAlgorithm == "parcel-cbc-decrypt" && key.DstCrc64) dstCrc = *key.DstCrc64;
  api::ReqHeadObject req{.Bucket = key.DstBucket, .Key = name, .Retry = *common::GetDefaultRetryConfig()};
  if (SecretAlgorithm == "sse-c") {
    req.SSECKey = Base64(SecretKey);
    req.SSECKeyMD5 = Base64(Md5Bytes(SecretKey));
    req.SSECAlgorithm = "AES256";
  }
  auto head = Dst->HeadObject(req);
  if (!head) return head.error().RawErr;
  if (dstCrc == 0 && head->Crc64) dstCrc = parseU64(*head->Crc64);

  auto metric = [&](const char* n, bool match, const std::string& src) {
    (void)VerifyMetrics(n, match, key.ReName, AccountID, TaskName, Tag, src);
  };
  std::string crcSource = "src";
  if (dstCrc != 0 && key.Crc64) {
    if (key.Crc64Calc) crcSource = "cal";
    if (dstCrc != *key.Crc64) {
      key.Status = MigStatusFailed;
      key.ErrMsg = Sprintf("migrated object crc64 mismatch, dst: %v != src: %v, calc: %v", dstCrc, *key.Crc64,
                           key.Crc64Calc.value_or(0));
      logging::Error("%s", key.ErrMsg);
      metric("object.crc64.verify", false, crcSource);
      return common::ErrCrcVerifyFailed;
    }
    metric("object.crc64.verify", true, crcSource);
    key.CRC64Str = std::to_string(*key.Crc64);
  }
  // Sampled ranges compare source bytes with target bytes, which only means
  // something when the target holds the source's bytes: not for encrypted or
  // decrypted file targets, nor for a source that ignores ranges.
  const bool rangesComparable = !cipher && Src->Type() != "nox_v1_operator";
  if (crcSource == "cal" && !IsForbiddenRangeCheck && rangesComparable) {
    if (Error err = rangeCheck(key); err) {
      key.Status = MigStatusFailed;
      metric("object.range.verify", false, crcSource);
      return err;
    }
    metric("object.range.verify", true, crcSource);
  }
  if (head->Etag && key.ETag && !req.SSECKey.empty()) {
    if (equalFold(*head->Etag, *key.ETag)) {
      metric("object.etag.verify", true, crcSource);
    } else {
      logging::Info("migrated object etag mismatch, dst: %s != src: %s", *head->Etag, *key.ETag);
      metric("object.etag.verify", false, crcSource);
    }
  }
  // A target that reports no bytes for a source that has some is a failed copy.
  const int64_t dstLen = head->ContentLength;
  const bool mismatch = srcLength > 0 && key.Size > 0 && (key.Size != srcLength || dstLen != key.Size) && !cipher;
  if (mismatch) {
    key.Status = MigStatusFailed;
    const std::string detail =
        Sprintf("source size:%d transfer size:%d destination size:%d", srcLength, key.Size, dstLen);
    key.ErrMsg = "migrated object length mismatch, " + detail;
    logging::Error("migrated object %s length mismatch, %s", key.Key, detail);
    metric("object.size.verify", false, crcSource);
    return common::ErrSizeVerifyFailed;
  }
  metric("object.size.verify", true, crcSource);
  return {};
}

Error TransferEngine::rangeCheck(MigrateKey& key) {
  if (key.Size < 1024) return {};
  if (IsSrcURL && !key.URLSupportRange) return {};
  // A generator per thread, seeded once: a shared one would race between
  // concurrent checks, and seeding one per call costs more than the check.
  thread_local std::mt19937_64 gen = [] {
    std::random_device rd;
    return std::mt19937_64((static_cast<uint64_t>(rd()) << 32) ^ rd());
  }();
  std::uniform_int_distribution<int64_t> dist(0, key.Size - kRangeStep - 1);
  int64_t offsets[kRangeSamples];
  for (auto& o : offsets) o = dist(gen);
  const std::string name = targetName(key);
  for (int64_t off : offsets) {
    auto src = Src->GetObject({.Bucket = key.SrcBucket,
                               .Key = key.Key,
                               .Offset = off,
                               .Length = kRangeStep,
                               .IfMatch = key.ETag,
                               .Retry = *common::GetDefaultRetryConfig(),
                               .URLUseRange = key.URLSupportRange});
    if (!src) {
      logging::Error("[range check] src GetObject failed, err = %v", src.error().RawErr);
      return {};
    }
    auto dst = Dst->GetObject({.Bucket = key.DstBucket,
                               .Key = name,
                               .Offset = off,
                               .Length = kRangeStep,
                               .Retry = *common::GetDefaultRetryConfig(),
                               .URLUseRange = key.URLSupportRange});
    if (!dst) {
      if (src->Body) src->Body->Close();
      logging::Error("[range check] dest GetObject failed, err = %v", dst.error().RawErr);
      return {};
    }
    std::string a(kRangeStep, '\0'), b(kRangeStep, '\0');
    if (src->Body) {
      auto [buf, err] = readUpTo(*src->Body, kRangeStep);
      if (err) logging::Error("read from src failed, err = %v", err);
      a = buf;
      src->Body->Close();
    }
    if (dst->Body) {
      auto [buf, err] = readUpTo(*dst->Body, kRangeStep);
      if (err) logging::Error("read from dest failed, err = %v", err);
      b = buf;
      dst->Body->Close();
    }
    if (a != b) {
      logging::Error("obj:%s start:%d step %d not match", key.Key, off, kRangeStep);
      return common::ErrRangeCheckFailed;
    }
  }
  return {};
}

}  // namespace convoy::bee
