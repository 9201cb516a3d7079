// The operator of URL sources: the key is the URL. It heads (falling back to
// GET) and gets URLs, optionally through a private link; listings come from
// its scanner over the URL list; every write is refused.
//
//   auto op = api::NewSimpleHTTPOperator();
//   auto head = op->HeadObject({.Key = "http://example.com/file.bin"});
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/http_transport.h"
#include "api/operator.h"
#include "server/model/endpoint.h"

namespace convoy::api {

// Streamed bodies above this length are copied as one stream unless ranges are used.
inline constexpr int64_t kURLStreamAbove = int64_t(5) << 30;

class httpOperator final : public Operator {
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
  void SetFileBktScan(bool) override {}
  std::string Type() const override { return "http_operator"; }
  void UpdateProxy(const std::string& proxy) override { changeProxy(transport_.get(), proxy); }
  OpResult<RespUploadPart> UploadPart(const ReqUploadPart& req) override;
  HTTPTransport* getHTTPTransport() override { return transport_.get(); }

  // The host part with the private-link port when both link settings are
  // present (a port already in the host is replaced); else unchanged.
  std::string getHost(const std::string& host) const;

  // Time limit of the HEAD before falling back to GET.
  Duration headTimeout = std::chrono::seconds(2);

 private:
  friend std::unique_ptr<httpOperator> NewHTTPOperator(const BucketInfo&,
                                                       std::shared_ptr<server::model::ScannerInfo>);
  friend std::unique_ptr<httpOperator> NewSimpleHTTPOperator();
  httpOperator() = default;

  std::shared_ptr<HTTPTransport> transport_;
  std::unique_ptr<Scanner> scanner_;
  std::shared_ptr<ConvoyCustomDialer> hostResolver_;
  std::optional<std::string> hijackReqIp_;
  std::optional<int64_t> hijackReqPort_;
};

// Null when the proxy does not parse or no scanner can be built.
std::unique_ptr<httpOperator> NewHTTPOperator(const BucketInfo& info,
                                              std::shared_ptr<server::model::ScannerInfo> scanner);
std::unique_ptr<httpOperator> NewSimpleHTTPOperator();

}  // namespace convoy::api
