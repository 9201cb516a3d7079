// Listings of the Nox client v2 against the Nox test store: marker pages in
// both facades, the type-2 loop, versions, and CRC and metadata of entries.
#include <gtest/gtest.h>
#include <lzma.h>

#include "lib/objstore/v2/buckets.h"
#include "lib/objstore/v2/listing.h"
#include "tests/signing/nox_store_server.h"

namespace nox {
namespace {

using convoy::tests::NoxStoreServer;

uint64_t lzmaCrc(std::string_view d) { return lzma_crc64(reinterpret_cast<const uint8_t*>(d.data()), d.size(), 0); }

class NoxListingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto s = NoxStoreServer::Start({.region = "cn-test-1", .v4Keys = {{"AK", "SK", ""}}, .buckets = {{"bkt", "", false}}});
    ASSERT_TRUE(s) << s.error().Text();
    store_ = std::move(*s).release();
    auto c = NewClientV2(store_->Endpoint(), {WithCredentials(NewStaticCredentials("AK", "SK")), WithRegion("cn-test-1")});
    ASSERT_TRUE(c);
    client_ = std::move(*c).release();
    auto b = Bucket::New(*client_, "bkt");
    ASSERT_TRUE(b);
    for (int i = 0; i < 25; ++i) {
      char key[32];
      snprintf(key, sizeof key, "obj/%02d.txt", i);
      ASSERT_TRUE(b->PutObject(convoy::Background(), key, std::make_shared<BytesReader>(std::string(key)),
                               {WithMeta("Idx", std::to_string(i))}));
    }
    ASSERT_TRUE(b->PutObject(convoy::Background(), "dir/a", std::make_shared<BytesReader>("a")));
  }
  static void TearDownTestSuite() {
    delete client_;
    delete store_;
  }
  static NoxStoreServer* store_;
  static ClientV2* client_;
};
NoxStoreServer* NoxListingTest::store_ = nullptr;
ClientV2* NoxListingTest::client_ = nullptr;

TEST_F(NoxListingTest, MarkerPages) {
  auto b = Bucket::New(*client_, "bkt");
  ASSERT_TRUE(b);
  ListObjectsInput in;
  in.Prefix = "obj/";
  in.MaxKeys = 10;
  in.FetchMeta = true;
  auto page = ListObjects(*b, convoy::Background(), in);
  ASSERT_TRUE(page) << page.error().Text();
  ASSERT_EQ(page->Contents.size(), 10u);
  EXPECT_TRUE(page->IsTruncated);
  EXPECT_EQ(page->NextMarker, "obj/09.txt");
  EXPECT_EQ(page->Contents[3].Meta->Get("idx").first, "3");

  ListObjectsV2Input v2;
  v2.Bucket = "bkt";
  v2.ListObjectsInput.Delimiter = "/";
  auto top = ListObjectsV2(*client_, convoy::Background(), v2);
  ASSERT_TRUE(top) << top.error().Text();
  ASSERT_EQ(top->CommonPrefixes.size(), 2u);
  EXPECT_EQ(top->CommonPrefixes[0].Prefix, "dir/");
  v2.ListObjectsInput.Delimiter = "";
  v2.ListObjectsInput.Prefix = "obj/0";
  auto zeros = ListObjectsV2(*client_, convoy::Background(), v2);
  ASSERT_TRUE(zeros);
  ASSERT_EQ(zeros->Contents.size(), 10u);
  EXPECT_EQ(zeros->Contents[0].HashCrc64ecma, lzmaCrc("obj/00.txt"));
  EXPECT_NE(zeros->Contents[0].LastModified, convoy::TimePoint{});
  v2.Bucket = "Bad";
  EXPECT_EQ(ListObjectsV2(*client_, convoy::Background(), v2).error(), ErrBucketNameCharset);
}

TEST_F(NoxListingTest, Type2Loop) {
  ListObjectsType2Input in;
  in.Bucket = "bkt";
  in.Prefix = "obj/";
  in.MaxKeys = 7;
  in.ListOnlyOnce = true;
  auto once = ListObjectsType2(*client_, convoy::Background(), in);
  ASSERT_TRUE(once) << once.error().Text();
  EXPECT_EQ(once->Contents.size(), 7u);
  EXPECT_TRUE(once->IsTruncated);

  // Without the once flag the loop gathers pages up to MaxKeys.
  in.ListOnlyOnce = false;
  in.MaxKeys = 0;  // 1000: everything
  auto all = ListObjectsType2(*client_, convoy::Background(), in);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->Contents.size(), 25u);
  EXPECT_FALSE(all->IsTruncated);
  EXPECT_EQ(in.MaxKeys, 0);  // the caller's record is untouched

  // Prefixes use up the count without contents: the loop asks again, the
  // second time with no max-keys at all, and merges the pages.
  ListObjectsType2Input grouped;
  grouped.Bucket = "bkt";
  grouped.Delimiter = "/";
  grouped.MaxKeys = 1;
  auto merged = ListObjectsType2(*client_, convoy::Background(), grouped);
  ASSERT_TRUE(merged) << merged.error().Text();
  ASSERT_EQ(merged->CommonPrefixes.size(), 2u);
  EXPECT_EQ(merged->CommonPrefixes[1].Prefix, "obj/");
  EXPECT_EQ(merged->KeyCount, 2);
  EXPECT_EQ(merged->MaxKeys, 1);
  EXPECT_FALSE(merged->IsTruncated);
}

TEST_F(NoxListingTest, Versions) {
  auto b = Bucket::New(*client_, "bkt");
  ASSERT_TRUE(b);
  ListObjectVersionsInput in;
  in.Prefix = "dir/";
  auto old = ListObjectVersions(*b, convoy::Background(), in);
  ASSERT_TRUE(old) << old.error().Text();
  ASSERT_EQ(old->Versions.size(), 1u);
  EXPECT_TRUE(old->Versions[0].IsLatest);
  EXPECT_FALSE(old->Versions[0].VersionID.empty());
  ListObjectVersionsV2Input v2;
  v2.Bucket = "bkt";
  v2.ListObjectVersionsInput.Prefix = "dir/";
  auto nv = ListObjectVersionsV2(*client_, convoy::Background(), v2);
  ASSERT_TRUE(nv) << nv.error().Text();
  ASSERT_EQ(nv->Versions.size(), 1u);
  EXPECT_EQ(nv->Versions[0].HashCrc64ecma, lzmaCrc("a"));
}

TEST_F(NoxListingTest, BucketOperations) {
  CreateBucketV2Input create;
  create.Bucket = "made-here";
  create.ACL = "private";
  create.AzRedundancy = "multi-az";
  create.StorageClass = "standard";
  EXPECT_EQ(CreateBucketV2(*client_, convoy::Background(), create).error(), ErrInvalidStorageClass);
  create.StorageClass = "";
  auto made = CreateBucketV2(*client_, convoy::Background(), create);
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(made->Location, "/made-here");

  HeadBucketInput head;
  head.Bucket = "made-here";
  auto h = HeadBucket(*client_, convoy::Background(), head);
  ASSERT_TRUE(h) << h.error().Text();
  EXPECT_EQ(h->Region, "cn-test-1");
  EXPECT_EQ(h->AzRedundancy.String(), "");

  auto list = ListBuckets(*client_, convoy::Background(), ListBucketsInput{});
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->Buckets.size(), 2u);
  EXPECT_EQ(list->Buckets[1].Name, "made-here");
  EXPECT_EQ(list->Owner.ID, "nox-test");

  GetBucketLocationInput loc{"made-here"};
  auto where = GetBucketLocation(*client_, convoy::Background(), &loc);
  ASSERT_TRUE(where) << where.error().Text();
  EXPECT_EQ(where->Region, "cn-test-1");
  EXPECT_EQ(GetBucketLocation(*client_, convoy::Background(), nullptr).error(), ErrInputIsNil);

  PutBucketVersioningInput ver;
  ver.Bucket = "made-here";
  ver.Status = "Enabled";
  ASSERT_TRUE(PutBucketVersioning(*client_, convoy::Background(), &ver));
  GetBucketVersioningInput gv{"made-here"};
  auto status = GetBucketVersioning(*client_, convoy::Background(), &gv);
  ASSERT_TRUE(status) << status.error().Text();
  EXPECT_EQ(status->Status.String(), "Enabled");

  PutBucketStorageClassInput sc;
  sc.Bucket = "made-here";
  EXPECT_EQ(PutBucketStorageClass(*client_, convoy::Background(), &sc).error(), ErrInvalidStorageClass);
  sc.StorageClass = "IA";
  EXPECT_TRUE(PutBucketStorageClass(*client_, convoy::Background(), &sc));

  DeleteBucketInput del{"made-here"};
  ASSERT_FALSE(store_->ArmFault(R"({"kind":"status","status":200,"op":"deletebucket"})"));
  auto wrong = DeleteBucket(*client_, convoy::Background(), del);
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().Text().find("ExpectedCodes=[204]"), std::string::npos);
  ASSERT_TRUE(DeleteBucket(*client_, convoy::Background(), del));
  auto gone = HeadBucket(*client_, convoy::Background(), head);
  ASSERT_FALSE(gone);
  EXPECT_EQ(StatusCode(gone.error()), 404);
  EXPECT_EQ(Bucket::New(*client_, "ab").error(), ErrBucketNameLength);
}

}  // namespace
}  // namespace nox
