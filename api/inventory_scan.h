// The scanner of a bucket inventory: a JSON manifest naming gzip-compressed
// CSV data files, read through the owning operator and decompressed while
// read; pages resume by a marker of data file and last key.
//
//   InventoryScan scan(op, "inventory/manifest.json");
//   ReqListObjects req{.Bucket = "b", .MaxKeys = 1000};
//   auto page = scan.ListObjects(req);      // page->BucketInventoryMarker resumes
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/operator.h"

namespace convoy::api {

struct InventoryFiles {
  std::string Key;
  int64_t Size = 0;
  std::string MD5Checksum;
  int64_t InventoriedRecord = 0;
};

struct InventorySchema {
  std::string CreationTimestamp;
  std::string SourceBucket;
  std::string DestinationBucket;
  std::string FileFormat;
  std::string FileSchema;
  std::string Version;
  std::vector<InventoryFiles> Files;  // held in ascending key order
};

// The position of the first element equal to `s`.
std::pair<size_t, bool> SearchStrings(const std::vector<std::string>& list, const std::string& s);

class InventoryReader;

class InventoryScan final : public Scanner {
 public:
  InventoryScan(Operator* op, std::string manifestFile);
  ~InventoryScan() override;
  OpResult<RespHeadBucket> HeadBucket(const ReqHeadBucket& req) override;
  OpResult<RespListObjects> ListObjects(ReqListObjects& req) override;
  std::string TypeName() const override { return "*api.InventoryScan"; }

 private:
  OpResult<bool> getManifest(const std::string& bucket);
  OpResult<bool> openFile(const std::string& bucket, const std::string& file);
  std::string fileAfter(const std::string& file) const;
  void resetReader();

  Operator* op_;
  std::string manifestFile_;
  std::optional<InventorySchema> inventory_;
  std::unique_ptr<InventoryReader> curReader_;
  // The data file being read (or to read next) and the last key returned.
  std::string inventoryMarker_;
  std::string objectMarker_;
  std::array<size_t, 4> indexes_{};
};

}  // namespace convoy::api
