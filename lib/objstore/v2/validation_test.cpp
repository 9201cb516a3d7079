#include "lib/objstore/v2/validation.h"

#include <gtest/gtest.h>

namespace nox {
namespace {

TEST(Validation, BucketNames) {
  struct Case {
    std::string name;
    const Error* want;  // nullptr: accepted
  } cases[] = {
      {"ab", &ErrBucketNameLength},
      {"A_", &ErrBucketNameLength},  // length first even with bad characters
      {std::string(64, 'a'), &ErrBucketNameLength},
      {"abc", nullptr},
      {std::string(63, '9'), nullptr},
      {"a-b", nullptr},
      {"Abc", &ErrBucketNameCharset},
      {"a.b", &ErrBucketNameCharset},
      {"a_b", &ErrBucketNameCharset},
      {"-Ab", &ErrBucketNameCharset},  // the character rule before the hyphen rule
      {"---", &ErrBucketNameHyphen},
      {"-ab", &ErrBucketNameHyphen},
      {"ab-", &ErrBucketNameHyphen},
      {"ab\xc3\xa9", &ErrBucketNameCharset},
      {std::string(60, 'a') + "\xc3\xa9\xc3\xa9", &ErrBucketNameLength},  // 62 characters, 64 bytes
  };
  for (const auto& c : cases) {
    Error got = IsValidBucketName(c.name);
    if (!c.want) {
      EXPECT_FALSE(got) << c.name;
    } else {
      EXPECT_EQ(got, *c.want) << c.name << ": " << got.Text();
    }
  }
}

TEST(Validation, Keys) {
  EXPECT_FALSE(validKey(std::string(5000, 'k')));
  EXPECT_FALSE(validKey("\\leading"));
  EXPECT_EQ(validKey(""), ErrObjectNameLength);
  EXPECT_EQ(ErrObjectNameLength.Text(), "invalid object name, the length must be [1, 696]");
  EXPECT_EQ(isValidKey("a", {"b", ""}), ErrObjectNameLength);
  EXPECT_FALSE(isValidKey("a", {"b"}));
  EXPECT_EQ(isValidNames("B", ""), ErrBucketNameLength);
  EXPECT_EQ(isValidNames("Bad", ""), ErrBucketNameCharset);
  EXPECT_EQ(isValidNames("bkt", ""), ErrObjectNameLength);
}

TEST(Validation, Enumerations) {
  EXPECT_FALSE(isValidACL("bucket-owner-entrusted"));
  EXPECT_EQ(isValidACL("Private"), ErrInvalidACL);
  EXPECT_EQ(isValidACL(""), ErrInvalidACL);
  EXPECT_FALSE(isValidStorageClass("ARCHIVE_FR"));
  EXPECT_EQ(isValidStorageClass("standard"), ErrInvalidStorageClass);
  EXPECT_EQ(isValidStorageClass(""), ErrInvalidStorageClass);
  EXPECT_FALSE(isValidGrantee("Group"));
  EXPECT_EQ(isValidGrantee("group"), ErrInvalidGrantee);
  EXPECT_FALSE(isValidCannedType("AuthenticatedUsers"));
  EXPECT_EQ(isValidCannedType("allusers"), ErrInvalidCannedType);
  EXPECT_FALSE(isValidAzRedundancy("multi-az"));
  EXPECT_EQ(isValidAzRedundancy("Single-az"), ErrInvalidAzRedundancy);
  EXPECT_FALSE(isValidMetadataDirective("REPLACE"));
  EXPECT_EQ(isValidMetadataDirective("copy"), ErrInvalidMetadataDirective);
  EXPECT_FALSE(isValidPermission("WRITE_ACP"));
  EXPECT_EQ(isValidPermission("Read"), ErrInvalidPermission);
  EXPECT_FALSE(isValidSSECAlgorithm("kms"));
  EXPECT_FALSE(isValidSSECAlgorithm("AES256"));
  EXPECT_EQ(isValidSSECAlgorithm("aes256"), ErrInvalidSSECAlgorithm);
  EXPECT_EQ(ErrInvalidSSECAlgorithm.Text(), "invalid encryption-decryption algorithm");
}

}  // namespace
}  // namespace nox
