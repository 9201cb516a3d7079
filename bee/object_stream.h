// The metered stream one object (or one range of it) flows through from the
// source body into an upload: it delivers at most a set length, draws
// bandwidth ahead of reading in batches of 512 KiB (local bucket, then the
// task, account and cluster quota keys), hashes every byte with MD5 and
// CRC-64, and for multipart flows saves the hash states at each part boundary
// so a part that failed can be sent again from a fresh source.
//
//   ObjectStream s(env, runCtx, key, body.get(), partSize);
//   op.UploadPart({..., .Body = &s, .Length = partSize});
//   CONVOY_TRY(s.Commit());                    // part boundary
//   ...failed part: CONVOY_TRY(s.RollBackToLastPart(newBody.get()));
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bee/md5.h"
#include "bee/stream_env.h"
#include "lib/objstore/crc64.h"
#include "lib/platform/context.h"
#include "lib/platform/http/body.h"

namespace convoy::bee {

inline constexpr int64_t kQosSize = 524288;

class ObjectStream final : public http::Reader {
 public:
  // `src` is borrowed: the caller owns and closes the bodies.
  ObjectStream(const StreamEnv& env, Context ctx, std::string object, http::Reader* src, int64_t length);

  Result<size_t> Read(std::span<char> buf) override;
  Error Commit();
  Error RollBackToLastPart(http::Reader* src);

  std::optional<uint64_t> Crc64() const;
  std::optional<Md5Digest> Md5Sum() const;
  // The CRC-64 the file cipher feeds in its modes.
  objstore::Hash64& Crc64W() { return crc_; }
  int64_t Transferred() const { return transferred_; }
  int64_t QosBalance() const { return qosSizeRemaining_; }

 private:
  Error acquireLimit(int64_t a);
  Error acquireQuota(const std::string& scope, const std::string& key, int64_t a);
  void timer(const char* name, double value);

  const StreamEnv& m_;
  Context ctx_;
  http::Reader* in_;
  std::string jobName_;
  std::string object_;
  bool isCalcMd5_;
  Md5 currentMd5_;
  std::optional<Md5> lastMd5Bin_;
  int64_t qosSize_ = kQosSize;
  int64_t qosSizeRemaining_ = 0;
  bool isCalcCrc_;
  bool tapCrc_;
  objstore::digest crc_;
  std::optional<uint64_t> lastCrc64Bin_;
  TimePoint ts_{};
  int64_t remaining_;
  int64_t partLen_;
  int64_t transferred_ = 0;
  std::shared_ptr<common::MetricsClientV2> global_;
  common::MetricTags tags_;
};

}  // namespace convoy::bee
