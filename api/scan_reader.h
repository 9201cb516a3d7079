// Where scanners find and read their list files: local files, one file at
// an HTTP(S) address, or objects of a bucket through a storage operator.
//
//   auto reader = api::NewScanReader(info);          // null when none can be built
//   auto names = reader->ListReaderCloser(nullptr);  // the list files
//   auto body = reader->GetReadCloser((*names)[0], offset, nullptr);  // null body: offset at the end
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/file_operator.h"
#include "api/http_transport.h"
#include "api/operator.h"
#include "server/model/endpoint.h"

namespace convoy::api {

class ScanReader {
 public:
  virtual ~ScanReader() = default;
  // A stream of `name` from `offset`; a null stream (and no error) when the
  // offset is at or past the end. The caller closes the stream.
  virtual OpResult<std::unique_ptr<ReadCloser>> GetReadCloser(const std::string& name, int64_t offset,
                                                              const common::RetryConfig* retry) = 0;
  virtual std::string GetVendor() const = 0;
  virtual OpResult<bool> IsExist(const common::RetryConfig* retry) = 0;
  virtual OpResult<std::vector<std::string>> ListReaderCloser(const common::RetryConfig* retry) = 0;
};

// List files on the local file system.
class LocalFileScanReader final : public ScanReader {
 public:
  LocalFileScanReader(std::string rootPath, std::string prefix, std::string suffix);
  OpResult<std::unique_ptr<ReadCloser>> GetReadCloser(const std::string& name, int64_t offset,
                                                      const common::RetryConfig* retry) override;
  std::string GetVendor() const override { return "Posix"; }
  OpResult<bool> IsExist(const common::RetryConfig* retry) override;
  OpResult<std::vector<std::string>> ListReaderCloser(const common::RetryConfig* retry) override;

  std::string RootPath;
  std::string Prefix;
  std::string Suffix;
  int32_t listObjsOnce = 1000;  // the configured objects per listing

 private:
  std::unique_ptr<FileOperator> fileClient_;
};

// One list file at an HTTP(S) address, read by ranges.
class WebScanReader final : public ScanReader {
 public:
  WebScanReader(std::string downloadAddr, std::shared_ptr<HTTPTransport> transport);
  OpResult<std::unique_ptr<ReadCloser>> GetReadCloser(const std::string& name, int64_t offset,
                                                      const common::RetryConfig* retry) override;
  std::string GetVendor() const override { return "Http"; }
  OpResult<bool> IsExist(const common::RetryConfig* retry) override;
  OpResult<std::vector<std::string>> ListReaderCloser(const common::RetryConfig*) override {
    return std::vector<std::string>{DownloadAddr};
  }

  std::string DownloadAddr;
  // Redirects followed before a reply counts as final.
  int maxRedirects = 10;

 private:
  Result<std::unique_ptr<http::Response>> send(const std::string& method, const std::string& url,
                                               const http::Header& header);
  std::shared_ptr<HTTPTransport> transport_;
  std::mutex mu_;
  std::string acceptRanges_;
};

// List files kept as objects of a bucket, read through a storage operator.
class BucketScanReader final : public ScanReader {
 public:
  BucketScanReader(std::string bucket, std::string prefix, std::string suffix, std::string vendor,
                   std::shared_ptr<Operator> op);
  OpResult<std::unique_ptr<ReadCloser>> GetReadCloser(const std::string& name, int64_t offset,
                                                      const common::RetryConfig* retry) override;
  std::string GetVendor() const override { return Vendor; }
  OpResult<bool> IsExist(const common::RetryConfig* retry) override;
  OpResult<std::vector<std::string>> ListReaderCloser(const common::RetryConfig* retry) override;

  std::string Bucket;
  std::string Prefix;
  std::string Suffix;
  std::string Vendor;
  // Keys asked per listing page; every page is read.
  int32_t listPage = 10000;

 private:
  std::shared_ptr<Operator> opClient_;
};

// Builds the operator of an endpoint (the operator factory's job); the
// bucket readers get their operators here.
using ScanReaderOperatorFactory = std::function<Result<std::shared_ptr<Operator>>(const server::model::ObjectEndpoint&)>;
ScanReaderOperatorFactory SetScanReaderOperatorFactory(ScanReaderOperatorFactory factory);

// The reader of the settings: local files in tool mode; in service mode a
// web reader for list addresses and a bucket reader for lists kept in a
// bucket. Null when none can be built (logged).
std::unique_ptr<ScanReader> NewScanReader(const std::shared_ptr<server::model::ScannerInfo>& info);

}  // namespace convoy::api
