// The operator of Nox buckets over the older Nox client (v1 scheme, one client
// per bucket): flat listing by prefix, heads, whole-object and ranged reads,
// writes, deletes and multipart uploads, with the size-dependent time-out of
// whole-object transfers and the bridge of the client's log lines.
//
//   api::BucketInfo info{.Name = "b", .Endpoint = "http://nox.example.com", .Accesskey = bucketKey};
//   auto op = api::NewNoxv1Operator(info);             // null on failure (logged)
//   auto got = op->GetObject({.Bucket = "b", .Key = "k", .Length = size});
//   ... read got->Body ...; got->Cancel();
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api/operator.h"
#include "lib/logging/logger.h"
#include "lib/objstore/v1/client.h"

namespace convoy::api {

// Hands the v1 client's lines to a facade logger: warnings at Warn, the rest
// at Info.
class V1WarpLogger final : public objstore::v1::Logger {
 public:
  explicit V1WarpLogger(std::shared_ptr<logging::Logger> logger) : logger_(std::move(logger)) {}
  void Infof(const std::string& line) override { logger_->Info("%s", line); }
  void Warningf(const std::string& line) override { logger_->Warn("%s", line); }

 private:
  std::shared_ptr<logging::Logger> logger_;
};

// The time-out of a whole-object transfer of `size` bytes: 60 s up to 16 MB,
// then 5 min, 10 min, 30 min, 1 h, and 24 h beyond 1 GB (decimal units).
Duration getMigTimeout(int64_t size);

// The endpoint without one leading "https://" or "http://" (case-sensitive).
std::string stripV1Scheme(const std::string& endpoint);

class Noxv1Operator final : public Operator {
 public:
  OpResult<RespAbortUpload> AbortUpload(const ReqAbortUpload& req) override;
  OpResult<RespCompleteUpload> CompleteUpload(const ReqCompleteUpload& req) override;
  OpResult<RespCreateUpload> CreateUpload(const ReqCreateUpload& req) override;
  OpResult<RespDeleteObject> DeleteObject(const ReqDeleteObject& req) override;
  OpResult<RespGetObject> GetObject(const ReqGetObject& req) override;
  OpResult<RespHeadBucket> HeadBucket(const ReqHeadBucket& req) override;
  OpResult<RespHeadObject> HeadObject(const ReqHeadObject& req) override;
  OpResult<RespListObjects> ListObjects(ReqListObjects& req) override;
  OpResult<RespListParts> ListParts(const ReqListParts& req) override;
  void ModifyHostConv(const std::string&, const std::vector<std::string>&) override {}
  OpResult<RespPutObject> PutObject(const ReqPutObject& req) override;
  void SetFileBktScan(bool) override {}
  std::string Type() const override { return "nox_v1_operator"; }
  void UpdateProxy(const std::string&) override {}
  OpResult<RespUploadPart> UploadPart(const ReqUploadPart& req) override;
  HTTPTransport* getHTTPTransport() override { return nullptr; }

  objstore::v1::Nox& client() { return *client_; }

 private:
  friend std::unique_ptr<Noxv1Operator> NewNoxv1Operator(const BucketInfo&);
  Noxv1Operator() = default;

  BucketInfo info_;
  std::unique_ptr<objstore::v1::Nox> client_;
};

// Null when the client cannot be made (logged at Error).
std::unique_ptr<Noxv1Operator> NewNoxv1Operator(const BucketInfo& info);

}  // namespace convoy::api
