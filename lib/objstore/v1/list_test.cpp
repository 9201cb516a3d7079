#include <gtest/gtest.h>

#include "lib/objstore/v1/client.h"

namespace objstore::v1 {
namespace {

TEST(ListingReplies, CompatibleRepliesBecomeOnePage) {
  auto page = handleListPrefixOutput(true, R"({"Name":"b","IsTruncated":true,"CommonPrefixes":[{"Prefix":"p/"}],)"
                                           R"("Contents":[{"Key":"k","ETag":"\"e\"","Size":3,"StorageClass":"S",)"
                                           R"("LastModified":"t","Owner":{"ID":"o"}},null]})");
  ASSERT_TRUE(page) << page.error().Text();
  EXPECT_TRUE(page->IsTruncated);
  EXPECT_EQ(page->StartAfter, "");  // no NextMarker
  EXPECT_EQ(page->CommonPrefix, std::vector<std::string>{"p/"});
  ASSERT_EQ(page->Objects.size(), 2u);
  EXPECT_EQ(page->Objects[0].Etag, "\"e\"");
  EXPECT_EQ(page->Objects[0].Size, 3);
  EXPECT_EQ(page->Objects[1].Key, "");
  EXPECT_EQ(page->Objects[1].Size, 0);
}

TEST(ListingReplies, NativeRepliesAndBrokenBodies) {
  auto page = handleListPrefixOutput(false, R"({"success":1,"payload":{"isTruncated":false,"startAfter":"k",)"
                                            R"("objects":[{"key":"k","lastModified":"Mon, 02 Jan 2006 15:04:05 GMT",)"
                                            R"("size":1,"etag":"e","storageClass":"S"}]}})");
  ASSERT_TRUE(page) << page.error().Text();
  ASSERT_EQ(page->Objects.size(), 1u);
  EXPECT_EQ(page->Objects[0].LastModified, "Mon, 02 Jan 2006 15:04:05 GMT");
  EXPECT_FALSE(handleListPrefixOutput(false, ""));
  EXPECT_FALSE(handleListPrefixOutput(false, R"({"payload":{"objects":[{"size":"big"}]}})"));
  EXPECT_FALSE(handleListPrefixOutput(true, R"({"Contents":{}})"));
}

}  // namespace
}  // namespace objstore::v1
