// The operator of Nox buckets over the Nox client (v4 signing): construction
// (transport, private-link dialer, rotating credentials), the call rules every
// store call shares (attempt counters, operation timers, retries, failure
// texts with the store's request id), listing with the file-bucket walk,
// object and multipart operations, and the Nox pre-sign client.
//
//   api::BucketInfo info{.Name = "b", .Region = "cn-beijing", .Endpoint = "nox.example.com",
//                        .Accesskey = ak, .Secretkey = sk};
//   auto op = api::NewNoxv4Operator(info, nullptr);     // null on failure (logged)
//   auto head = op->HeadObject({.Bucket = "b", .Key = "k"});
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/file_bucket_walk.h"
#include "api/http_transport.h"
#include "api/operator.h"
#include "lib/objstore/v2/client.h"
#include "lib/objstore/v2/objects.h"
#include "server/model/endpoint.h"

namespace convoy::api {

class Noxv4Operator final : public Operator {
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
  void ModifyHostConv(const std::string& host, const std::vector<std::string>& addrs) override;
  OpResult<RespPutObject> PutObject(const ReqPutObject& req) override;
  void SetFileBktScan(bool on) override { fileBktScan_.store(on); }
  std::string Type() const override { return "nox_v4_operator"; }
  void UpdateProxy(const std::string& proxy) override { changeProxy(transport_.get(), proxy); }
  OpResult<RespUploadPart> UploadPart(const ReqUploadPart& req) override;
  HTTPTransport* getHTTPTransport() override { return transport_.get(); }

  OpResult<RespListObjects> ListObjectsWithOnePrefix(ReqListObjects& req);
  // One directory level (delimiter "/"): sub-directories first, then objects.
  OpResult<fbLevelPage> deepScanList(const std::string& level, const std::string& marker, int32_t count,
                                     const ReqListObjects& req);

  bool fileBktScan() const { return fileBktScan_.load(); }
  bool hasHostResolver() const { return hostResolver_ != nullptr; }
  const nox::Client& client() const { return *client_; }

 private:
  friend std::unique_ptr<Noxv4Operator> NewNoxv4Operator(const BucketInfo&,
                                                         const std::shared_ptr<server::model::ScannerInfo>&);
  Noxv4Operator() = default;
  OpResult<RespListObjects> pagedList(const ReqListObjects& req);

  BucketInfo info_;
  std::unique_ptr<nox::Client> client_;
  std::optional<nox::Bucket> bktHandler_;
  std::shared_ptr<HTTPTransport> transport_;
  std::unique_ptr<Scanner> scanner_;
  std::atomic<bool> fileBktScan_{false};
  std::shared_ptr<CustomDialer> hostResolver_;
};

// Null when the transport, the client or the bucket handle cannot be made
// (logged at Warn).
std::unique_ptr<Noxv4Operator> NewNoxv4Operator(const BucketInfo& info,
                                                const std::shared_ptr<server::model::ScannerInfo>& scanner);

// The request options of an object's standard headers, for the fields that
// are present: type, language, disposition, encoding, cache control, expiry.
std::vector<nox::Option> getHttpStandardHeaderOptions(const HttpStandardHeader& h);

// Pre-signed GetObject and PutObject URLs, valid for 7 days; no UploadPart.
class Noxv4PreSignClient final : public PreSignClient {
 public:
  Result<std::string> PreSignGetObject(const Context& ctx, const PreSignInput& in) override;
  Result<std::string> PreSignPutObject(const Context& ctx, const PreSignInput& in) override;
  Result<std::string> PreSignUploadPart(const Context& ctx, const PreSignInput& in) override;

  int64_t Expires = 604800;

 private:
  friend std::unique_ptr<Noxv4PreSignClient> NewNoxv4PreSignClient(const BucketInfo&);
  Result<std::string> sign(const std::string& method, const PreSignInput& in) const;
  std::unique_ptr<nox::ClientV2> preSignClient_;
};
std::unique_ptr<Noxv4PreSignClient> NewNoxv4PreSignClient(const BucketInfo& info);

}  // namespace convoy::api
