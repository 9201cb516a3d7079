// The API enumeration of source vendors: the vendor of a source store (0 to
// 8) or the kind of a source no vendor's name describes (128 to 131),
// travelling by name.
//
//   String(StorageVendor::URLAtInnerBkt);            // "StorageVendorURLAtInnerBkt"
//   StorageVendorFromString("StorageVendorNOX");     // StorageVendor::NOX
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/platform/error.h"

namespace convoy::common {

enum class StorageVendor : int64_t {
  NOX = 0,
  S3 = 1,
  OrvCloud = 2,
  OBS = 3,
  COS = 4,
  OSS = 5,
  Kodo = 6,
  Ks3 = 7,
  GCS = 8,
  URLAtInnerBkt = 128,
  URLAtEndPoint = 129,
  FileAtEndPoint = 130,
  BucketInventory = 131,
};

// "StorageVendor" and the member name; "<UNSET>" for a number without a member.
std::string String(StorageVendor v);
// The member of exactly this name; "not a valid StorageVendor string" otherwise.
Result<StorageVendor> StorageVendorFromString(std::string_view s);

}  // namespace convoy::common
