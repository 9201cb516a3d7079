// The operator of a local or mounted directory tree: a bucket is a directory,
// a key a path below it. Listing is depth-first by name and resumable from
// any listed key; writes go through a temporary file renamed into place.
//
//   auto op = api::NewFileOperator(nullptr, false);
//   api::ReqListObjects req{.Bucket = "/data/", .MaxKeys = 1000};
//   auto page = op->ListObjects(req);
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api/operator.h"
#include "server/model/endpoint.h"

namespace convoy::api {

class FileOperator final : public Operator {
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
  std::string Type() const override { return "file_operator"; }
  void UpdateProxy(const std::string&) override {}
  OpResult<RespUploadPart> UploadPart(const ReqUploadPart& req) override;
  HTTPTransport* getHTTPTransport() override { return nullptr; }

 private:
  friend std::unique_ptr<FileOperator> NewFileOperator(const std::shared_ptr<server::model::ScannerInfo>&, bool);
  FileOperator() = default;

  std::unique_ptr<Scanner> scanner_;
  bool crcInFileTail_ = false;
};

// `crcInFileTail`: every file ends in an 8-byte big-endian CRC-64 trailer
// that HeadObject reports (encrypted file targets).
std::unique_ptr<FileOperator> NewFileOperator(const std::shared_ptr<server::model::ScannerInfo>& scanner,
                                              bool crcInFileTail);

// Whether a key stays inside its bucket directory: not absolute, and no ".."
// that climbs above the bucket.
bool keyStaysInside(const std::string& key);

}  // namespace convoy::api
