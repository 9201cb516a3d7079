// The operator of S3-compatible stores: construction (transport, private-link
// dialer, Accept-Encoding re-signing, log bridge), the call rules every S3
// operation shares (attempt counters, operation timers, retries, failure
// texts, requester pays), listing with the file-bucket walk, object and
// multipart operations, and the S3 pre-sign client.
//
//   api::BucketInfo info{.Name = "b", .Region = "us-east-1", .Endpoint = "s3.example.com",
//                        .Accesskey = ak, .Secretkey = sk};
//   auto op = api::NewS3v4Operator(info, nullptr);      // null on failure (logged)
//   auto head = op->HeadObject({.Bucket = "b", .Key = "k"});
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "api/file_bucket_walk.h"
#include "api/http_transport.h"
#include "api/operator.h"
#include "common/credentials.h"
#include "lib/logging/logger.h"
#include "lib/objstore/s3/client.h"
#include "server/model/endpoint.h"

namespace convoy::api {

// The log interface the S3 client calls, written at Info through the facade
// logger it was built with.
class S3WarpLogger {
 public:
  explicit S3WarpLogger(std::shared_ptr<logging::Logger> logger) : logger_(std::move(logger)) {}
  // "<classification> <message>", or the message alone without a classification.
  void Logf(std::string_view classification, const std::string& message) const;
  static std::string Line(std::string_view classification, const std::string& message);

 private:
  std::shared_ptr<logging::Logger> logger_;
};
std::shared_ptr<S3WarpLogger> NewS3WarpLogger(std::shared_ptr<logging::Logger> logger);

// The S3 client's configuration as the re-signing wrapper reads it at every
// request (filled after the wrapper is made).
struct S3ClientConfig {
  std::shared_ptr<common::CredentialsProvider> Credentials;
  std::string Region;
  std::shared_ptr<S3WarpLogger> Logger;
  bool LogSigning = false;
};

// Sends requests whose Accept-Encoding header travels unsigned: the header
// is taken off, the request signed again at its original time, the header
// put back. Stores that rewrite the header on the way then still match.
class MutateAcceptEncoding {
 public:
  MutateAcceptEncoding(objstore::s3::RoundTripper next, std::shared_ptr<const S3ClientConfig> cfg)
      : next_(std::move(next)), cfg_(std::move(cfg)) {}
  Result<std::unique_ptr<http::Response>> RoundTrip(const Context& ctx, http::Request req) const;

 private:
  Error recalculateV4(const Context& ctx, http::Request& req) const;
  objstore::s3::RoundTripper next_;
  std::shared_ptr<const S3ClientConfig> cfg_;
};
std::shared_ptr<MutateAcceptEncoding> NewMutateAcceptEncoding(objstore::s3::RoundTripper next,
                                                              std::shared_ptr<const S3ClientConfig> cfg);

class S3v4Operator final : public Operator {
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
  std::string Type() const override { return "s3_v4_operator"; }
  void UpdateProxy(const std::string& proxy) override { changeProxy(transport_.get(), proxy); }
  OpResult<RespUploadPart> UploadPart(const ReqUploadPart& req) override;
  HTTPTransport* getHTTPTransport() override { return transport_.get(); }

  OpResult<RespListObjects> ListObjectsWithOnePrefix(ReqListObjects& req);
  OpResult<fbLevelPage> deepScanList(const std::string& level, const std::string& marker, int32_t count,
                                     const ReqListObjects& req);

  bool fileBktScan() const { return fileBktScan_.load(); }
  bool hasHostResolver() const { return hostResolver_ != nullptr; }
  bool mutatesAcceptEncoding() const { return mutate_ != nullptr; }
  bool hasClientLogger() const { return static_cast<bool>(client_->options().logger); }
  const objstore::s3::Client& client() const { return *client_; }

 private:
  friend std::unique_ptr<S3v4Operator> NewS3v4Operator(const BucketInfo&,
                                                       const std::shared_ptr<server::model::ScannerInfo>&);
  S3v4Operator() = default;
  OpResult<RespListObjects> pagedList(const ReqListObjects& req);

  BucketInfo info_;
  std::unique_ptr<objstore::s3::Client> client_;
  std::shared_ptr<HTTPTransport> transport_;
  std::shared_ptr<MutateAcceptEncoding> mutate_;
  std::unique_ptr<Scanner> scanner_;
  std::shared_ptr<CustomDialer> hostResolver_;
  std::atomic<bool> fileBktScan_{false};
  bool isEncodingTypeURL_ = false;
  bool isRequestPayer_ = false;
};

// Null on failure (logged at Warn).
std::unique_ptr<S3v4Operator> NewS3v4Operator(const BucketInfo& info,
                                              const std::shared_ptr<server::model::ScannerInfo>& scanner);

// Decodes the reply's keys and next marker as URL query components in place
// ("a%2Fb+c" -> "a/b c"); what does not decode is logged and kept.
void urlDecodeObjectsKey(objstore::s3::ListObjectsOutput& out);

// Pre-signed GetObject, PutObject and UploadPart URLs, valid for 7 days.
class S3v4PreSignClient final : public PreSignClient {
 public:
  Result<std::string> PreSignGetObject(const Context& ctx, const PreSignInput& in) override;
  Result<std::string> PreSignPutObject(const Context& ctx, const PreSignInput& in) override;
  Result<std::string> PreSignUploadPart(const Context& ctx, const PreSignInput& in) override;

 private:
  friend std::unique_ptr<S3v4PreSignClient> NewS3v4PreSignClient(const Context&, const BucketInfo&);
  std::unique_ptr<objstore::s3::Client> preSignClient_;
  std::shared_ptr<HTTPTransport> transport_;
};
std::unique_ptr<S3v4PreSignClient> NewS3v4PreSignClient(const Context& ctx, const BucketInfo& info);

inline constexpr Duration kS3PresignExpiry = std::chrono::seconds(604800);

}  // namespace convoy::api
