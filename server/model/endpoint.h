// The source, target or inner-store endpoint of a task and its scanner
// settings, with the JSON form the task store keeps them in.
//
//   ObjectEndpoint src;
//   src.Type = common::ProtoVersion::S3; src.BucketName = "photos"; src.Sk = secret;
//   std::string stored = MarshalEndpoint(src);          // column `source`
//   ObjectEndpoint back; Error err = UnmarshalEndpoint(stored, back);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/enums.h"
#include "lib/platform/error.h"

namespace convoy::server::model {

// Overwrite policy of a target; None and LastModify skip objects already there.
enum class Policy : int32_t { Force = 0, None = 1, LastModify = 2 };

// Storage vendor numbers the model itself relies on.
inline constexpr int64_t kStorageVendorGCS = 8;
// The service's own inner bucket that holds URL lists and failure lists.
inline constexpr int64_t kStorageVendorURLAtInnerBkt = 128;

struct ScannerInfo;

struct ObjectEndpoint {
  common::ProtoVersion Type = common::ProtoVersion::Noxv4;  // type
  std::shared_ptr<model::ScannerInfo> ScannerInfo;                // scanner_info, absent when null
  std::string Prefix;                                       // prefix
  std::string Suffix;                                       // suffix
  std::string KeyListFile;                                  // key_list_file
  std::string PrefixListFile;                               // prefix_list_file
  std::string BucketInventoryManifest;                      // bucket_inventory_manifest
  std::string StartTime;                                    // start_time
  model::Policy Policy = model::Policy::Force;              // overwrite
  int64_t Vendor = 0;                                       // vendor (StorageVendor)
  std::string Endpoint;                                     // endpoint
  std::string Region;                                       // region
  std::string BucketName;                                   // bucket_name (directory of a local source)
  std::string Ak;                                           // ak
  std::string Sk;                                           // sk (secret)
  std::string StsToken;                                     // sts_token (secret)
  std::string RoleXrn;                                      // role_xrn
  std::string HTTPProxy;                                    // http_proxy
  bool FileBktScan = false;                                 // file_bkt_scan
  bool IsEncodingTypeURL = false;                           // is_encoding_type_url
  bool IsRequestPayer = false;                              // is_request_payer
  std::vector<std::string> PrefixList;                      // prefix_list

  // One line for logs: every field by name, secret key and token masked.
  std::string String() const;
};

// Where a task's list of objects comes from.
struct ScannerInfo {
  common::ScannerType Type = common::ScannerType::NoneScan;  // type
  ObjectEndpoint Endpoint;                                   // scanner_endpoint (no scanner of its own)
};

// Deep equality (scanner settings compared by value).
bool operator==(const ObjectEndpoint& a, const ObjectEndpoint& b);
bool operator==(const ScannerInfo& a, const ScannerInfo& b);

nlohmann::ordered_json EndpointToJson(const ObjectEndpoint& ep);
nlohmann::ordered_json ScannerInfoToJson(const ScannerInfo& si);
// Decodes into `ep` field by field; returns the first problem found, the
// other fields decoded all the same.
Error EndpointFromJson(const nlohmann::json& j, ObjectEndpoint& ep);
Error ScannerInfoFromJson(const nlohmann::json& j, ScannerInfo& si);

// The stored text form.
std::string MarshalEndpoint(const ObjectEndpoint& ep);
// Replaces `ep` by a fresh endpoint decoded from `text`; on error `ep` keeps
// what was decoded before the problem.
Error UnmarshalEndpoint(std::string_view text, ObjectEndpoint& ep);

// Scanner settings of a URL-list task: table scan of the list `name` in the
// region's URL-list bucket (vendor 128), `name` as prefix and suffix.
std::shared_ptr<ScannerInfo> NewDefaultURLScannerInfo(std::string_view name, std::string_view region);
// Scanner settings of a retry-the-failures task: array scan of the failure
// lists under `folder` in the inner bucket of the configured region.
std::shared_ptr<ScannerInfo> NewFailureTryScannerInfo(std::string_view folder);

// Serialises JSON the way every stored form of the model is written
// (compact; invalid UTF-8 replaced rather than failing).
std::string DumpJson(const nlohmann::ordered_json& j);

}  // namespace convoy::server::model
