#include "api/storage_class.h"

#include <gtest/gtest.h>

#include "api/errors.h"

namespace convoy::api {
namespace {

TEST(StorageClass, S3ToStoreAndBack) {
  const std::pair<const char*, const char*> parse[] = {
      {"STANDARD", "STANDARD"},   {"REDUCED_REDUNDANCY", "STANDARD"}, {"STANDARD_IA", "IA"},
      {"ONEZONE_IA", "IA"},       {"GLACIER_IR", "ARCHIVE_FR"},       {"GLACIER", "ARCHIVE"},
      {"DEEP_ARCHIVE", "COLD_ARCHIVE"}, {"INTELLIGENT_TIERING", "INTELLIGENT_TIERING"},
      {"", "UNKNOWN"},            {"standard", "UNKNOWN"},
  };
  for (auto [in, want] : parse) EXPECT_EQ(ParseS3StorageClass(in), want) << in;

  const std::pair<const char*, const char*> trans[] = {
      {"IA", "STANDARD_IA"}, {"STANDARD", "STANDARD"}, {"ARCHIVE_FR", "GLACIER_IR"}, {"COLD_ARCHIVE", "GLACIER"},
      {"INTELLIGENT_TIERING", "INTELLIGENT_TIERING"}, {"ARCHIVE", "STANDARD"}, {"DEEP_COLD_ARCHIVE", "STANDARD"},
      {"UNKNOWN", "STANDARD"}, {"", "STANDARD"},
  };
  for (auto [in, want] : trans) EXPECT_EQ(TransS3StorageClass(in), want) << in;

  EXPECT_EQ(ParseNoxV4StorageClass(""), "STANDARD");
  EXPECT_EQ(ParseNoxV4StorageClass("GLACIER"), "UNKNOWN");
  EXPECT_EQ(ParseNoxV4StorageClass("DEEP_COLD_ARCHIVE"), "DEEP_COLD_ARCHIVE");
  EXPECT_EQ(ParseNoxV4StorageClass("ia"), "UNKNOWN");
}

TEST(StorageClass, RestoreStates) {
  EXPECT_EQ(ParseS3RestoreState(std::nullopt), "Init");
  EXPECT_EQ(ParseS3RestoreState(""), "Init");
  EXPECT_EQ(ParseS3RestoreState("ongoing-request=\"false\", expiry-date=\"Fri, 21 Dec 2012 00:00:00 GMT\""), "Done");
  EXPECT_EQ(ParseS3RestoreState("ongoing-request=\"true\""), "Doing");
  EXPECT_EQ(ParseS3RestoreState("ongoing-request=\"false\" ongoing-request=\"true\""), "Doing");
  EXPECT_EQ(ParseS3RestoreState("ongoing-request=true"), "Init");
  EXPECT_EQ(ParseNoxV4RestoreState(""), "Init");
}

TEST(OperatorErrors, ComparedByIdentityThroughWrapping) {
  const Error* all[] = {&ErrUndefined, &ErrKeyNotFound, &ErrUnsupportedFunction, &ErrNeedToHandle,
                        &ErrInventorySchemaInvalid, &ErrPosixHeadBucketFailed, &ErrPosixListBucketFailed,
                        &ErrPosixHeadObjectFailed, &ErrPosixGetObjectFailed, &ErrPosixPutObjectFailed,
                        &ErrPosixDeleteObjectFailed};
  Error wrapped = Wrap(ErrKeyNotFound, "head k");
  for (const Error* e : all) EXPECT_EQ(Is(wrapped, *e), e == &ErrKeyNotFound) << e->Text();
  EXPECT_EQ(ErrKeyNotFound.Text(), "key not found, StatusCode=404");
  EXPECT_FALSE(Is(Error::New("key not found, StatusCode=404"), ErrKeyNotFound));
  EXPECT_EQ(ErrPosixPutObjectFailed.Text(), "[posix]put object failed");
}

}  // namespace
}  // namespace convoy::api
