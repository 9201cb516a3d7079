#include "common/storage_vendor.h"

#include <gtest/gtest.h>

namespace convoy::common {
namespace {

TEST(StorageVendor, NamesBothWays) {
  EXPECT_EQ(String(StorageVendor::OSS), "StorageVendorOSS");
  EXPECT_EQ(String(StorageVendor::URLAtInnerBkt), "StorageVendorURLAtInnerBkt");
  for (int64_t unset : {9, 127, 132, -1}) EXPECT_EQ(String(static_cast<StorageVendor>(unset)), "<UNSET>");
  EXPECT_EQ(StorageVendorFromString("StorageVendorBucketInventory"), StorageVendor::BucketInventory);
  EXPECT_EQ(StorageVendorFromString("StorageVendorNOX"), StorageVendor::NOX);
  for (const char* bad : {"S3", "StorageVendorS3 "}) {
    auto r = StorageVendorFromString(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "not a valid StorageVendor string");
  }
}

}  // namespace
}  // namespace convoy::common
