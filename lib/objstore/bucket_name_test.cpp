#include "lib/objstore/bucket_name.h"

#include <gtest/gtest.h>

namespace objstore {
namespace {

TEST(BucketName, Rules) {
  EXPECT_FALSE(IsValidBucketName("abc"));
  EXPECT_FALSE(IsValidBucketName("a-1-b"));
  EXPECT_FALSE(IsValidBucketName(std::string(63, 'a')));
  EXPECT_EQ(IsValidBucketName("ab").Text(), "invalid bucket name, the length must be [3, 63]");
  EXPECT_EQ(IsValidBucketName(std::string(64, 'a')).Text(), "invalid bucket name, the length must be [3, 63]");
  EXPECT_EQ(IsValidBucketName("Abc").Text(), "invalid bucket name, the character set is illegal");
  EXPECT_EQ(IsValidBucketName("a.b").Text(), "invalid bucket name, the character set is illegal");
  EXPECT_EQ(IsValidBucketName("-ab").Text(),
            "invalid bucket name, the bucket name can be neither starting with '-' nor ending with '-'");
  EXPECT_EQ(IsValidBucketName("ab-"), IsValidBucketName("-ab"));  // the same value each time
}

}  // namespace
}  // namespace objstore
