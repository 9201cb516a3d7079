#include "lib/objstore/v2/multipart.h"

#include <gtest/gtest.h>

namespace nox {
namespace {

TEST(Completion, SortedByPartNumber) {
  EXPECT_EQ(*completionBody({{3, "\"c\""}, {1, "a"}, {2, "b"}}),
            R"({"Parts":[{"PartNumber":1,"ETag":"a"},{"PartNumber":2,"ETag":"b"},{"PartNumber":3,"ETag":"\"c\""}]})");
  EXPECT_EQ(completionBody({{2, "x"}, {2, "y"}})->find(R"({"PartNumber":2,"ETag":"x"},{"PartNumber":2,"ETag":"y"})"), 10u);
  EXPECT_EQ(*completionBody({}), R"({"Parts":[]})");
  EXPECT_EQ(*completionBody({{1, "<&>"}}), R"({"Parts":[{"PartNumber":1,"ETag":"\u003c\u0026\u003e"}]})");
}

TEST(UploadPartV2, ChecksBeforeSending) {
  auto c = NewClientV2("http://127.0.0.1:1", {WithCredentials(NewStaticCredentials("AK", "SK")), WithRegion("r")});
  ASSERT_TRUE(c);
  EXPECT_EQ(UploadPartV2(**c, convoy::Background(), nullptr).error(), ErrInvalidInputData);
  UploadPartV2Input in;
  in.UploadPartBasicInput.Bucket = "bkt";
  in.UploadPartBasicInput.Key = "k";
  in.UploadPartBasicInput.UploadID = "u";
  EXPECT_EQ(UploadPartV2(**c, convoy::Background(), &in).error(), ErrInvalidPartNumber);
  in.UploadPartBasicInput.PartNumber = 1;
  in.UploadPartBasicInput.UploadID = "";
  EXPECT_EQ(UploadPartV2(**c, convoy::Background(), &in).error(), ErrInvalidUploadID);
  in.UploadPartBasicInput.Bucket = "B";
  EXPECT_EQ(UploadPartV2(**c, convoy::Background(), &in).error(), ErrBucketNameLength);
}

}  // namespace
}  // namespace nox
