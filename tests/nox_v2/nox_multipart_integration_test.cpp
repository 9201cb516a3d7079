// Multipart uploads of the Nox client v2 against the Nox test store: parts
// from streams and file sections with their CRC-64, completion order, the
// whole object's CRC, listings, aborts and the store's faults.
#include <openssl/md5.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <lzma.h>

#include "lib/objstore/crc64.h"
#include "lib/objstore/v2/copy.h"
#include "lib/objstore/v2/multipart.h"
#include "tests/harness/process.h"
#include "tests/signing/nox_store_server.h"

namespace nox {
namespace {

using convoy::tests::NoxStoreServer;
namespace harness = convoy::tests::harness;

uint64_t lzmaCrc(std::string_view d) { return lzma_crc64(reinterpret_cast<const uint8_t*>(d.data()), d.size(), 0); }

class NoxMultipartTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto s = NoxStoreServer::Start({.region = "cn-test-1", .v4Keys = {{"AK", "SK", ""}}, .buckets = {{"bkt", "", false}}});
    ASSERT_TRUE(s) << s.error().Text();
    store_ = std::move(*s).release();
  }
  static void TearDownTestSuite() {
    delete store_;
    store_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(store_, nullptr);
    ASSERT_FALSE(store_->ClearFaults());
    auto c = NewClientV2(store_->Endpoint(), {WithCredentials(NewStaticCredentials("AK", "SK")), WithRegion("cn-test-1")});
    ASSERT_TRUE(c);
    client_ = std::move(*c);
  }

  std::string create(const std::string& key) {
    CreateMultipartUploadV2Input in;
    in.Bucket = "bkt";
    in.Key = key;
    auto out = CreateMultipartUploadV2(*client_, convoy::Background(), in);
    EXPECT_TRUE(out) << out.error().Text();
    return out ? out->UploadID : "";
  }

  Result<UploadPartV2Output> part(const std::string& key, const std::string& upload, int64_t n, std::string data) {
    UploadPartV2Input in;
    in.UploadPartBasicInput.Bucket = "bkt";
    in.UploadPartBasicInput.Key = key;
    in.UploadPartBasicInput.UploadID = upload;
    in.UploadPartBasicInput.PartNumber = n;
    in.Content = std::make_shared<BytesReader>(std::move(data));
    return UploadPartV2(*client_, convoy::Background(), &in);
  }

  static NoxStoreServer* store_;
  std::unique_ptr<ClientV2> client_;
};
NoxStoreServer* NoxMultipartTest::store_ = nullptr;

TEST_F(NoxMultipartTest, WholeObjectCrcIsTheCombinationOfItsParts) {
  const std::string upload = create("big.bin");
  const std::string pieces[] = {std::string(300000, 'a'), std::string(200001, 'b'), std::string(7, 'c')};
  std::vector<UploadedPartV2> parts;
  // Uploaded out of order; completed as 3, 1, 2.
  for (int n : {3, 1, 2}) {
    auto out = part("big.bin", upload, n, pieces[n - 1]);
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_EQ(out->HashCrc64ecma, lzmaCrc(pieces[n - 1]));
    parts.emplace_back(n, out->ETag);
  }
  ListPartsInput lp;
  lp.Bucket = "bkt";
  lp.Key = "big.bin";
  lp.UploadID = upload;
  auto listed = ListParts(*client_, convoy::Background(), lp);
  ASSERT_TRUE(listed) << listed.error().Text();
  ASSERT_EQ(listed->Parts.size(), 3u);
  EXPECT_EQ(listed->Parts[0].Size, 300000);
  EXPECT_NE(listed->Parts[0].LastModified, convoy::TimePoint{});
  auto bucket = Bucket::New(*client_, "bkt");
  ASSERT_TRUE(bucket);
  ListUploadedPartsInput lup;
  lup.Key = "big.bin";
  lup.UploadID = upload;
  auto older = ListUploadedParts(*bucket, convoy::Background(), lup);
  ASSERT_TRUE(older) << older.error().Text();
  EXPECT_EQ(older->UploadedParts.size(), 3u);
  EXPECT_EQ(older->UploadID, upload);

  ListMultipartUploadsV2Input lu;
  lu.Bucket = "bkt";
  lu.Prefix = "big";
  auto uploads = ListMultipartUploadsV2(*client_, convoy::Background(), lu);
  ASSERT_TRUE(uploads) << uploads.error().Text();
  ASSERT_EQ(uploads->Uploads.size(), 1u);
  EXPECT_EQ(uploads->Uploads[0].UploadID, upload);

  CompleteMultipartUploadV2Input done;
  done.Bucket = "bkt";
  done.Key = "big.bin";
  done.UploadID = upload;
  done.Parts = {parts[0], parts[1], parts[2]};
  auto completed = CompleteMultipartUploadV2(*client_, convoy::Background(), done);
  ASSERT_TRUE(completed) << completed.error().Text();
  const std::string whole = pieces[0] + pieces[1] + pieces[2];
  uint64_t combined = lzmaCrc(pieces[0]);
  combined = objstore::CRC64Combine(combined, lzmaCrc(pieces[1]), pieces[1].size());
  combined = objstore::CRC64Combine(combined, lzmaCrc(pieces[2]), pieces[2].size());
  EXPECT_EQ(completed->HashCrc64ecma, combined);
  EXPECT_EQ(completed->HashCrc64ecma, lzmaCrc(whole));
  EXPECT_EQ(done.Parts[0].PartNumber, 3);  // the caller's list is not reordered
}

TEST_F(NoxMultipartTest, PartNumbersAndFaults) {
  const std::string upload = create("edge.bin");
  auto zero = part("edge.bin", upload, 0, "x");
  EXPECT_EQ(zero.error(), ErrInvalidPartNumber);
  for (int64_t n : {-1, 10001}) {
    auto out = part("edge.bin", upload, n, "x");
    ASSERT_FALSE(out);
    EXPECT_EQ(StatusCode(out.error()), 400);  // sent unchanged; the store refuses
  }
  ASSERT_FALSE(store_->ArmFault(R"({"kind":"bad-crc","op":"part"})"));
  auto bad = part("edge.bin", upload, 1, "payload");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "nox: crc64 check failed, expected:" + std::to_string(lzmaCrc("payload") ^ 0x5A5A) +
                                    ", in fact:" + std::to_string(lzmaCrc("payload")));

  // An abort answered 200 is an unexpected status; a real abort succeeds.
  AbortMultipartUploadInput abort;
  abort.Bucket = "bkt";
  abort.Key = "edge.bin";
  abort.UploadID = upload;
  ASSERT_FALSE(store_->ArmFault(R"({"kind":"status","status":200,"op":"abort"})"));
  EXPECT_FALSE(AbortMultipartUpload(*client_, convoy::Background(), abort));
  EXPECT_TRUE(AbortMultipartUpload(*client_, convoy::Background(), abort));
  auto gone = part("edge.bin", upload, 1, "x");
  ASSERT_FALSE(gone);
  EXPECT_EQ(AsServerError(gone.error())->Code, "NoSuchUpload");
}

TEST_F(NoxMultipartTest, PartsFromFileSections) {
  harness::TempDir dir;
  std::string data;
  for (int i = 0; i < 100; ++i) data += static_cast<char>('0' + i % 10);
  std::ofstream(dir.path() + "/f.bin") << data;
  const std::string upload = create("file.bin");
  UploadPartFromFileInput in;
  in.UploadPartBasicInput.Bucket = "bkt";
  in.UploadPartBasicInput.Key = "file.bin";
  in.UploadPartBasicInput.UploadID = upload;
  in.UploadPartBasicInput.PartNumber = 1;
  in.FilePath = dir.path() + "/f.bin";
  in.Offset = 10;
  in.PartSize = 20;
  auto first = UploadPartFromFile(*client_, convoy::Background(), in);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->UploadPartV2Output.HashCrc64ecma, lzmaCrc(data.substr(10, 20)));
  in.UploadPartBasicInput.PartNumber = 2;
  in.Offset = 30;
  in.PartSize = 0;  // to the end
  auto rest = UploadPartFromFile(*client_, convoy::Background(), in);
  ASSERT_TRUE(rest) << rest.error().Text();
  EXPECT_EQ(rest->UploadPartV2Output.HashCrc64ecma, lzmaCrc(data.substr(30)));

  auto bucket = Bucket::New(*client_, "bkt");
  ASSERT_TRUE(bucket);
  CompleteMultipartUploadInput done;
  done.Key = "file.bin";
  done.UploadID = upload;
  done.UploadedParts = {std::make_shared<UploadPartFromFileOutput>(*rest),
                        std::make_shared<UploadPartFromFileOutput>(*first)};
  ASSERT_TRUE(CompleteMultipartUpload(*bucket, convoy::Background(), done));
  auto got = bucket->GetObject(convoy::Background(), "file.bin");
  ASSERT_TRUE(got);
  EXPECT_EQ(*convoy::http::ReadAll(*got->Content), data.substr(10));

  in.FilePath = dir.path() + "/missing";
  EXPECT_FALSE(UploadPartFromFile(*client_, convoy::Background(), in));
}

TEST_F(NoxMultipartTest, ServerSideCopies) {
  auto bucket = Bucket::New(*client_, "bkt");
  ASSERT_TRUE(bucket);
  ASSERT_TRUE(bucket->PutObject(convoy::Background(), "a b/c.txt", std::make_shared<BytesReader>("copy me, please")));
  auto copied = CopyObject(*bucket, convoy::Background(), "a b/c.txt", "copied.txt");
  ASSERT_TRUE(copied) << copied.error().Text();
  EXPECT_FALSE(copied->ETag.empty());
  auto got = bucket->GetObject(convoy::Background(), "copied.txt");
  ASSERT_TRUE(got);
  EXPECT_EQ(*convoy::http::ReadAll(*got->Content), "copy me, please");

  // The version travels inside the copy-source header.
  CopyObjectInput in;
  in.Bucket = "bkt";
  in.Key = "copied-v2.txt";
  in.SrcBucket = "bkt";
  in.SrcKey = "a b/c.txt";
  in.SrcVersionID = copied->SourceVersionID;
  in.MetadataDirective = "REPLACE";
  in.Meta = {{"k", "v"}};
  auto v2 = CopyObject(*client_, convoy::Background(), in);
  ASSERT_TRUE(v2) << v2.error().Text();
  in.MetadataDirective = "copy";
  EXPECT_EQ(CopyObject(*client_, convoy::Background(), in).error(), ErrInvalidMetadataDirective);

  // A failure inside a 200 reply.
  in.MetadataDirective = "";
  ASSERT_FALSE(store_->ArmFault(R"({"kind":"copy-fail","op":"copy"})"));
  auto failed = CopyObject(*client_, convoy::Background(), in);
  ASSERT_FALSE(failed);
  const NoxServerError* se = AsServerError(failed.error());
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->Code, "InternalError");
  EXPECT_EQ(se->Info.StatusCode, 200);
  EXPECT_EQ(failed.error().Text(), "injected copy failure");

  // Part copies with ranges, completed into one object.
  const std::string upload = create("assembled.txt");
  UploadPartCopyInput p1;
  p1.UploadID = upload;
  p1.DestinationKey = "assembled.txt";
  p1.SourceBucket = "bkt";
  p1.SourceKey = "a b/c.txt";
  p1.StartOffset = 0;
  p1.PartSize = 5;
  p1.PartNumber = 1;
  auto c1 = UploadPartCopy(*bucket, convoy::Background(), p1);
  ASSERT_TRUE(c1) << c1.error().Text();
  UploadPartCopyV2Input p2;
  p2.Bucket = "bkt";
  p2.Key = "assembled.txt";
  p2.UploadID = upload;
  p2.PartNumber = 2;
  p2.SrcBucket = "bkt";
  p2.SrcKey = "a b/c.txt";
  p2.CopySourceRange = "bytes=9-14";
  auto c2 = UploadPartCopyV2(*client_, convoy::Background(), p2);
  ASSERT_TRUE(c2) << c2.error().Text();
  CompleteMultipartUploadInput done;
  done.Key = "assembled.txt";
  done.UploadID = upload;
  done.UploadedParts = {std::make_shared<UploadPartCopyOutput>(*c1),
                        std::make_shared<UploadedPartV2>(c2->PartNumber, c2->ETag)};
  ASSERT_TRUE(CompleteMultipartUpload(*bucket, convoy::Background(), done));
  got = bucket->GetObject(convoy::Background(), "assembled.txt");
  ASSERT_TRUE(got);
  EXPECT_EQ(*convoy::http::ReadAll(*got->Content), "copy please");
}

// One client shared by workers uploading parts at once (run under TSan too).
TEST_F(NoxMultipartTest, PartsInParallelOnOneClient) {
  const std::string upload = create("parallel.bin");
  constexpr int kParts = 16;
  std::vector<std::string> etags(kParts);
  std::vector<std::string> pieces;
  for (int n = 0; n < kParts; ++n) pieces.push_back(std::string(100000 + n, static_cast<char>('a' + n)));
  {
    std::vector<std::jthread> workers;
    for (int w = 0; w < 4; ++w) {
      workers.emplace_back([&, w] {
        for (int n = w; n < kParts; n += 4) {
          auto out = part("parallel.bin", upload, n + 1, pieces[static_cast<size_t>(n)]);
          if (out) etags[static_cast<size_t>(n)] = out->ETag;
        }
      });
    }
  }
  CompleteMultipartUploadV2Input done;
  done.Bucket = "bkt";
  done.Key = "parallel.bin";
  done.UploadID = upload;
  std::string whole;
  for (int n = 0; n < kParts; ++n) {
    ASSERT_FALSE(etags[static_cast<size_t>(n)].empty()) << n;
    done.Parts.emplace_back(n + 1, etags[static_cast<size_t>(n)]);
    whole += pieces[static_cast<size_t>(n)];
  }
  auto completed = CompleteMultipartUploadV2(*client_, convoy::Background(), done);
  ASSERT_TRUE(completed) << completed.error().Text();
  EXPECT_EQ(completed->HashCrc64ecma, lzmaCrc(whole));
}

TEST(NoxSinkStore, DigestsWithoutKeepingBytes) {
  auto s = NoxStoreServer::Start(
      {.region = "cn-test-1", .v4Keys = {{"AK", "SK", ""}}, .buckets = {{"bkt", "", false}}, .sink = true});
  ASSERT_TRUE(s) << s.error().Text();
  auto c = NewClientV2((*s)->Endpoint(), {WithCredentials(NewStaticCredentials("AK", "SK")), WithRegion("cn-test-1")});
  ASSERT_TRUE(c);
  const std::string data(3 << 20, 'z');
  PutObjectV2Input put;
  put.PutObjectBasicInput.Bucket = "bkt";
  put.PutObjectBasicInput.Key = "sunk.bin";
  put.Content = std::make_shared<BytesReader>(data);
  auto out = PutObjectV2(**c, convoy::Background(), put);  // the client's CRC check passes
  ASSERT_TRUE(out) << out.error().Text();
  HeadObjectV2Input head;
  head.Bucket = "bkt";
  head.Key = "sunk.bin";
  auto h = HeadObjectV2(**c, convoy::Background(), head);
  ASSERT_TRUE(h) << h.error().Text();
  EXPECT_EQ(h->ContentLength, static_cast<int64_t>(data.size()));
  EXPECT_EQ(h->HashCrc64ecma, lzmaCrc(data));

  CreateMultipartUploadV2Input create;
  create.Bucket = "bkt";
  create.Key = "parts.bin";
  auto up = CreateMultipartUploadV2(**c, convoy::Background(), create);
  ASSERT_TRUE(up);
  CompleteMultipartUploadV2Input done;
  done.Bucket = "bkt";
  done.Key = "parts.bin";
  done.UploadID = up->UploadID;
  for (int n = 1; n <= 2; ++n) {
    UploadPartV2Input part;
    part.UploadPartBasicInput.Bucket = "bkt";
    part.UploadPartBasicInput.Key = "parts.bin";
    part.UploadPartBasicInput.UploadID = up->UploadID;
    part.UploadPartBasicInput.PartNumber = n;
    part.Content = std::make_shared<BytesReader>(std::string(1 << 20, static_cast<char>('0' + n)));
    auto p = UploadPartV2(**c, convoy::Background(), &part);
    ASSERT_TRUE(p) << p.error().Text();
    done.Parts.emplace_back(n, p->ETag);
  }
  auto completed = CompleteMultipartUploadV2(**c, convoy::Background(), done);
  ASSERT_TRUE(completed) << completed.error().Text();
  EXPECT_EQ(completed->HashCrc64ecma, lzmaCrc(std::string(1 << 20, '1') + std::string(1 << 20, '2')));
}

}  // namespace
}  // namespace nox
