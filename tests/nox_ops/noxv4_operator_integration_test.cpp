// The Nox v4 operator against the Nox test store on loopback: the call pattern
// as metrics show it, listing, heads and reads, writes, multipart uploads,
// the file-bucket walk, pre-signed URLs and the store's fault arms.
#include <gtest/gtest.h>

#include "api/noxv4_operator.h"
#include "tests/harness/recording_metrics.h"
#include "tests/nox_ops/op_test_util.h"

namespace convoy::api {
namespace {

using namespace noxtest;
using convoy::tests::NoxStoreServer;
using convoy::tests::harness::RecordingMetrics;

constexpr char kRegion[] = "cn-test-1";
constexpr char kAK[] = "NOXV4AK";
constexpr char kSK[] = "noxv4-test-only-secret";

class Noxv4OperatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto s = NoxStoreServer::Start(
        {.region = kRegion, .v4Keys = {{kAK, kSK, ""}}, .buckets = {{"bkt", "", false}, {"tree", "", true}}});
    ASSERT_TRUE(s) << s.error().Text();
    store_ = s->release();
  }
  static void TearDownTestSuite() {
    delete store_;
    store_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(store_, nullptr) << "the Nox test store did not start";
    ASSERT_FALSE(store_->ClearFaults());
  }
  static BucketInfo info(const std::string& bucket) {
    return BucketInfo{.Name = bucket, .Region = kRegion, .Endpoint = store_->Host(), .Accesskey = kAK, .Secretkey = kSK};
  }
  static std::unique_ptr<Noxv4Operator> op(const std::string& bucket = "bkt") {
    auto o = NewNoxv4Operator(info(bucket), nullptr);
    EXPECT_TRUE(o);
    return o;
  }
  static void fault(const nlohmann::json& j) { ASSERT_FALSE(store_->ArmFault(j.dump())); }
  static NoxStoreServer* store_;
};
NoxStoreServer* Noxv4OperatorTest::store_ = nullptr;

common::MetricTags tags(const std::string& op, const std::string& bucket, const std::string& status) {
  return {{"op", op}, {"bucket", bucket}, {"status_code", status}, {"protocol", "noxV4"}};
}

TEST(Noxv4OperatorUnit, ConstructionAndSmallOperations) {
  BucketInfo in{.Name = "bkt", .Region = "cn-x", .Endpoint = "nox.example.com", .Accesskey = "ak", .Secretkey = "sk"};
  auto o = NewNoxv4Operator(in, nullptr);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->Type(), "nox_v4_operator");
  EXPECT_EQ(o->client().scheme(), "http");
  EXPECT_FALSE(o->hasHostResolver());
  o->ModifyHostConv("h", {"10.0.0.1"});  // no map: nothing happens
  EXPECT_FALSE(o->fileBktScan());
  o->SetFileBktScan(true);
  EXPECT_TRUE(o->fileBktScan());
  in.Endpoint = "https://nox.example.com";
  in.HostConvs = HostConvMap{{"bkt.nox.example.com", {"127.0.0.1"}}};
  auto s = NewNoxv4Operator(in, nullptr);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->client().scheme(), "https");
  EXPECT_TRUE(s->hasHostResolver());
  in.HTTPProxy = "::not a url";
  LogCapture logs;
  EXPECT_FALSE(NewNoxv4Operator(in, nullptr));
  // The warning names the record with its secret masked.
  EXPECT_TRUE(logs.has("warn", "[noxV4]new client failed, info: "));
  EXPECT_FALSE(logs.has("warn", "sk,"));
  in.HTTPProxy.reset();
  in.Name = "Bad_Bucket!";
  EXPECT_FALSE(NewNoxv4Operator(in, nullptr));
  EXPECT_TRUE(logs.has("warn", "[noxV4]new bucket handler failed"));
}

TEST_F(Noxv4OperatorTest, CallPatternTable) {
  auto o = op();
  ASSERT_FALSE(put(*o, "bkt", "cp/one", "1"));
  RecordingMetrics rec;
  LogCapture logs;

  ASSERT_TRUE(o->HeadObject({.Bucket = "bkt", .Key = "cp/one"}));
  auto missing = o->HeadObject({.Bucket = "bkt", .Key = "cp/none"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().OpErr, ErrKeyNotFound);
  EXPECT_EQ(logs.size(), 0u) << "a missing key is no warning";
  auto nobody = o->PutObject({.Bucket = "bkt", .Key = "cp/nobody", .Length = 5});
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().OpErr, ErrUndefined);
  EXPECT_TRUE(Is(nobody.error().RawErr, common::ErrNilBodyWithLength));
  EXPECT_TRUE(logs.has("error", "obj cp/nobody, body is nil but length is 5"));

  fault({{"kind", "status"}, {"status", 503}, {"op", "create"}, {"count", 3}});
  auto cu = o->CreateUpload({.Bucket = "bkt", .Key = "cp/mp", .Retry = retries(2), .SSECKeyMD5 = "md5",
                             .SSECKey = "very-secret-customer-key", .SSECAlgorithm = "AES256"});
  ASSERT_FALSE(cu);
  EXPECT_EQ(cu.error().OpErr, ErrUndefined);
  const std::string text = cu.error().RawErr.Text();
  EXPECT_TRUE(text.starts_with("[noxV4]create multipart upload failed, req: ")) << text;
  // A reply with an error body carries its message, not its status, so its
  // status tag is "unknown"; the text is the last attempt's.
  EXPECT_NE(text.find("req_id:nox-"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("err: injected fault")) << text;
  EXPECT_EQ(text.find("very-secret-customer-key"), std::string::npos) << "the customer key is masked: " << text;

  struct Want {
    std::string kind;
    common::MetricTags tags;
  };
  const std::vector<Want> want = {
      {"counter", tags("HeadObject", "bkt", "200")},
      {"timer", tags("HeadObject", "bkt", "200")},
      {"counter", tags("HeadObject", "bkt", "404")},
      {"timer", tags("HeadObject", "bkt", "404")},
      {"timer", tags("PutObject", "bkt", "200")},  // refused before any store call
      {"counter", tags("CreateMultipartUpload", "bkt", "unknown")},
      {"counter", tags("CreateMultipartUpload", "bkt", "unknown")},
      {"counter", tags("CreateMultipartUpload", "bkt", "unknown")},
      {"timer", tags("CreateUpload", "bkt", "unknown")},
  };
  auto got = rec.All();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].kind, want[i].kind) << i;
    EXPECT_EQ(got[i].name, want[i].kind == "counter" ? "operator.api.count" : "operator.api.timeConsuming.ms") << i;
    EXPECT_EQ(got[i].tags, want[i].tags) << i;
    if (want[i].kind == "counter") {
      EXPECT_EQ(got[i].value, 1) << i;
    }
  }
}

TEST_F(Noxv4OperatorTest, HeadRetriedThroughFaultSucceedsOnTheThirdAttempt) {
  auto o = op();
  ASSERT_FALSE(put(*o, "bkt", "rt/k", "retried"));
  RecordingMetrics rec;
  fault({{"kind", "status"}, {"status", 503}, {"op", "head"}, {"count", 2}});
  auto h = o->HeadObject({.Bucket = "bkt", .Key = "rt/k", .Retry = retries(2)});
  ASSERT_TRUE(h) << h.error().RawErr.Text();
  EXPECT_EQ(h->ContentLength, 7);
  auto counters = rec.Named("operator.api.count");
  ASSERT_EQ(counters.size(), 3u);
  EXPECT_EQ(counters[0].tags, tags("HeadObject", "bkt", "503"));
  EXPECT_EQ(counters[2].tags, tags("HeadObject", "bkt", "200"));
  auto timers = rec.Named("operator.api.timeConsuming.ms");
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].tags, tags("HeadObject", "bkt", "200"));
}

TEST_F(Noxv4OperatorTest, HeadReportsObjectFields) {
  auto o = op();
  // Written by the client itself so the store keeps a class the operator
  // would never send.
  auto client = nox::Bucket::New(o->client(), "bkt");
  ASSERT_TRUE(client);
  auto body = std::make_shared<nox::BytesReader>("glacier");
  ASSERT_TRUE(client->PutObject(Background(), "hd/glacier", body,
                                {nox::WithHeader("x-nox-storage-class", "GLACIER"), nox::WithMeta("a", "b"),
                                 nox::WithContentType("text/plain")}));
  auto h = o->HeadObject({.Bucket = "bkt", .Key = "hd/glacier"});
  ASSERT_TRUE(h) << h.error().RawErr.Text();
  EXPECT_EQ(h->StorageClass, "UNKNOWN");
  EXPECT_EQ(h->RestoreState, "Init");
  EXPECT_EQ(h->ContentLength, 7);
  ASSERT_TRUE(h->Crc64 && h->Etag);
  EXPECT_FALSE(h->Crc64->empty());
  ASSERT_TRUE(h->UserMeta);
  EXPECT_EQ(h->UserMeta->at("a"), "b");
  EXPECT_EQ(h->HttpStandardHeader.ContentType, "text/plain");
  EXPECT_GT(h->Mtime, TimePoint{});
  EXPECT_FALSE(h->URLSupportRange);

  ASSERT_FALSE(put(*o, "bkt", "hd/plain", "x"));
  auto p = o->HeadObject({.Bucket = "bkt", .Key = "hd/plain"});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->StorageClass, "STANDARD");  // sent as STANDARD for an empty class
}

TEST_F(Noxv4OperatorTest, HeadersOfWritesAndHeads) {
  auto o = op();
  clearRequests(*store_);
  http::StringReader b1("ssec");
  ASSERT_TRUE(o->PutObject({.Bucket = "bkt",
                            .Key = "hdr/a",
                            .Length = 4,
                            .Body = &b1,
                            .UserMeta = {{"response-last-modified", "user"}},
                            .Mtime = TimePoint{} + std::chrono::seconds(1700000000),
                            .CallBackHeader = "cb",
                            .StorageClass = "GLACIER",
                            .KeepLastModified = true,
                            .ServerSideEncryption = "AES256",
                            .SSECKeyMD5 = "",
                            .SSECKey = "k",
                            .SSECAlgorithm = "AES256",
                            .IsForbidOverWrite = true}));
  ASSERT_TRUE(o->HeadObject(
      {.Bucket = "bkt", .Key = "hdr/a", .SSECKeyMD5 = "", .SSECKey = "key", .SSECAlgorithm = "AES256"}));
  auto reqs = requests(*store_);
  ASSERT_EQ(reqs.size(), 2u);
  const http::Header& put = reqs[0].header;
  EXPECT_EQ(put.Get("X-Nox-Storage-Class"), "UNKNOWN");
  EXPECT_EQ(put.Get("X-Nox-Meta-Response-Last-Modified"), "1700000000");
  EXPECT_EQ(put.Get("X-Nox-Callback"), "cb");
  EXPECT_EQ(put.Get("X-Nox-Server-Side-Encryption"), "AES256");
  EXPECT_EQ(put.Get("X-Nox-Forbid-Overwrite"), "true");
  for (const auto& r : reqs) {
    EXPECT_EQ(r.header.Get("X-Nox-Server-Side-Encryption-Customer-Key"), "") << "SSE-C without its MD5 is not sent";
    EXPECT_EQ(r.header.Get("X-Nox-Server-Side-Encryption-Customer-Algorithm"), "");
  }

  // Forbid-overwrite: the second write of the key is refused.
  http::StringReader b2("again");
  auto again = o->PutObject({.Bucket = "bkt", .Key = "hdr/a", .Length = 5, .Body = &b2, .IsForbidOverWrite = true});
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().RawErr.Text().find("may not be overwritten"), std::string::npos)
      << again.error().RawErr.Text();

  // Length 0 with a stream: an empty object, whatever the stream holds.
  http::StringReader b3("ignored");
  auto empty = o->PutObject({.Bucket = "bkt", .Key = "hdr/empty", .Length = 0, .Body = &b3});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Status, 200);
  auto h = o->HeadObject({.Bucket = "bkt", .Key = "hdr/empty"});
  ASSERT_TRUE(h);
  EXPECT_EQ(h->ContentLength, 0);
}

TEST_F(Noxv4OperatorTest, RangesMissingKeysAndDroppedBodies) {
  auto o = op();
  const std::string data = pattern(1000);
  ASSERT_FALSE(put(*o, "bkt", "rd/k", data));
  struct Case {
    int64_t offset, length;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{0, 0, data}, {-1, 50, data}, {100, 50, data.substr(100, 51)},
                                         {900, 100, data.substr(900)}}) {
    auto g = o->GetObject({.Bucket = "bkt", .Key = "rd/k", .Offset = c.offset, .Length = c.length});
    ASSERT_TRUE(g) << g.error().RawErr.Text();
    EXPECT_EQ(readBody(*g->Body).first, c.want) << c.offset << "+" << c.length;
  }
  auto missing = o->GetObject({.Bucket = "bkt", .Key = "rd/none"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().OpErr, ErrUndefined);
  EXPECT_TRUE(missing.error().RawErr.Text().starts_with("[noxV4]get object failed, req: "));

  // Large enough that the reply is streamed, not taken whole by the transport.
  const std::string big = pattern(8 << 20);
  ASSERT_FALSE(put(*o, "bkt", "rd/big", big));
  fault({{"kind", "drop-body"}, {"op", "get"}, {"count", 1}});
  auto g = o->GetObject({.Bucket = "bkt", .Key = "rd/big"});
  ASSERT_TRUE(g) << g.error().RawErr.Text();
  auto [got, err] = readBody(*g->Body);
  EXPECT_TRUE(err) << "a dropped body reaches the reader as an error";
  EXPECT_LT(got.size(), big.size());
}

TEST_F(Noxv4OperatorTest, ListingPagesFiltersAndMarkers) {
  auto o = op();
  for (int i = 0; i < 100; ++i) {
    ASSERT_FALSE(put(*o, "bkt", Sprintf("ls/%03d%s", i, i % 10 == 0 ? ".jpg" : ".png"), "x"));
  }
  ASSERT_FALSE(put(*o, "bkt", "ls/z.jpg", "x"));
  RecordingMetrics rec;
  // MaxKeys 0 or less: one page.
  for (int32_t mk : {0, -1}) {
    rec.Clear();
    ReqListObjects req{.Bucket = "bkt", .MaxKeys = mk, .Prefix = "ls/"};
    auto r = o->ListObjects(req);
    ASSERT_TRUE(r) << r.error().RawErr.Text();
    EXPECT_EQ(rec.Named("operator.api.count").size(), 1u) << mk;
  }
  // A full page whose suffix keeps 10 of 100 goes on after the page's last key.
  rec.Clear();
  ReqListObjects req{.Bucket = "bkt", .MaxKeys = 100, .Prefix = "ls/", .Suffix = ".jpg", .FetchMeta = true};
  auto r = o->ListObjects(req);
  ASSERT_TRUE(r) << r.error().RawErr.Text();
  EXPECT_EQ(rec.Named("operator.api.count").size(), 2u);
  ASSERT_EQ(r->Keys.size(), 11u);
  EXPECT_EQ(r->Keys.back().Key, "ls/z.jpg");
  EXPECT_FALSE(r->IsTruncated);
  EXPECT_EQ(r->Keys[0].UserMeta.count("response-origin-last-modified"), 1u);
  EXPECT_GT(r->Keys[0].Mtime, TimePoint{});
  EXPECT_EQ(rec.Named("operator.api.timeConsuming.ms").size(), 1u);

  // Time bounds are inclusive; pages continue from NextMarker.
  const TimePoint mt = r->Keys[0].Mtime;
  auto all = listAll(*o, {.Bucket = "bkt", .MaxKeys = 7, .Prefix = "ls/", .BeginTime = mt - std::chrono::hours(1),
                          .EndTime = mt + std::chrono::hours(1)});
  EXPECT_EQ(all.size(), 101u);
  auto none = listAll(*o, {.Bucket = "bkt", .MaxKeys = 50, .Prefix = "ls/", .EndTime = mt - std::chrono::hours(1)});
  EXPECT_TRUE(none.empty());
}

TEST_F(Noxv4OperatorTest, WalkOfAnHnsBucket) {
  auto o = op("tree");
  auto hb = o->HeadBucket({.Bucket = "tree"});
  ASSERT_TRUE(hb) << hb.error().RawErr.Text();
  EXPECT_EQ(hb->BucketType, "hns");
  auto flat = op("bkt")->HeadBucket({.Bucket = "bkt"});
  ASSERT_TRUE(flat);
  EXPECT_NE(flat->BucketType, "hns");
  auto missing = o->HeadBucket({.Bucket = "no-such-bucket"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().RawErr.Text().starts_with("[noxV4]head bucket failed, req: "));

  o->SetFileBktScan(true);
  const std::vector<std::string> keys = {"w/a/b/c/k", "w/a/b/c/l", "w/a/b/d", "w/a/g", "w/b/f", "w/b/x/y/z", "w/c"};
  for (auto& k : keys) ASSERT_FALSE(put(*o, "tree", k, "d"));
  for (int32_t page : {2, 3, 100}) {
    EXPECT_EQ(keysOf(listAll(*o, {.Bucket = "tree", .MaxKeys = page, .Prefix = "w/"})), keys) << "page " << page;
  }
  // One level: the level itself is not an entry, sub-directories come first.
  auto level = o->deepScanList("w/", "", 100, {.Bucket = "tree"});
  ASSERT_TRUE(level);
  std::vector<std::string> names;
  for (auto& e : level->entries) names.push_back(e.entry.Key + (e.isCommonPrefix ? "*" : ""));
  EXPECT_EQ(names, (std::vector<std::string>{"w/a/*", "w/b/*", "w/c"}));
}

TEST_F(Noxv4OperatorTest, MultipartInTheGivenOrder) {
  auto o = op();
  auto cu = o->CreateUpload({.Bucket = "bkt", .Key = "mp/obj", .StorageClass = "IA"});
  ASSERT_TRUE(cu) << cu.error().RawErr.Text();
  const std::string p1 = pattern(5 << 20), p2 = pattern(3 << 20).substr(7), p3 = "tail";
  std::vector<CompletedPart> parts;
  for (auto [n, d] : std::vector<std::pair<int32_t, std::string>>{{3, p3}, {1, p1}, {2, p2}}) {
    http::StringReader body(d);
    auto up = o->UploadPart({.Bucket = "bkt", .Key = "mp/obj", .UploadID = cu->UploadID, .Body = &body,
                             .Length = static_cast<int64_t>(d.size()), .PartID = n});
    ASSERT_TRUE(up) << up.error().RawErr.Text();
    EXPECT_EQ(up->Part.PartID, n);
    parts.push_back(up->Part);
  }
  auto lp = o->ListParts({.Key = "mp/obj", .UploadID = cu->UploadID, .MaxParts = 2});
  ASSERT_TRUE(lp) << lp.error().RawErr.Text();
  ASSERT_EQ(lp->Parts.size(), 2u);
  EXPECT_TRUE(lp->IsTruncated);
  EXPECT_EQ(lp->Parts[0].PartID, 1);
  ASSERT_TRUE(o->CompleteUpload({.Bucket = "bkt", .Key = "mp/obj", .UploadID = cu->UploadID, .Parts = parts}));
  auto g = o->GetObject({.Bucket = "bkt", .Key = "mp/obj"});
  ASSERT_TRUE(g);
  EXPECT_TRUE(readBody(*g->Body).first == p1 + p2 + p3);

  // Completion refused by forbid-overwrite; an abort of an unknown upload fails.
  auto cu2 = o->CreateUpload({.Bucket = "bkt", .Key = "mp/obj"});
  ASSERT_TRUE(cu2);
  http::StringReader body("x");
  auto up = o->UploadPart({.Bucket = "bkt", .Key = "mp/obj", .UploadID = cu2->UploadID, .Body = &body, .Length = 1,
                           .PartID = 1});
  ASSERT_TRUE(up);
  auto done = o->CompleteUpload(
      {.Bucket = "bkt", .Key = "mp/obj", .UploadID = cu2->UploadID, .Parts = {up->Part}, .IsForbidOverWrite = true});
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().RawErr.Text().starts_with("[noxV4]complete multipart upload failed"));
  ASSERT_TRUE(o->AbortUpload({.Bucket = "bkt", .Key = "mp/obj", .UploadID = cu2->UploadID}));
  auto ab = o->AbortUpload({.Bucket = "bkt", .Key = "mp/obj", .UploadID = "no-such-upload"});
  ASSERT_FALSE(ab);
  EXPECT_TRUE(ab.error().RawErr.Text().starts_with("[noxV4]abort multipart upload failed"));
}

TEST_F(Noxv4OperatorTest, PresignedGetFetchedWithCurl) {
  auto o = op();
  ASSERT_FALSE(put(*o, "bkt", "pre/signed", "presigned-body"));
  BucketInfo in = info("bkt");
  in.Endpoint = store_->Endpoint();
  auto pc = NewNoxv4PreSignClient(in);
  ASSERT_TRUE(pc);
  EXPECT_EQ(pc->Expires, 604800);
  auto url = pc->PreSignGetObject(Background(), {.Bucket = "bkt", .Key = "pre/signed"});
  ASSERT_TRUE(url) << url.error().Text();
  EXPECT_NE(url->find("604800"), std::string::npos) << *url;
  auto got = curl({*url});
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "presigned-body");
  auto part = pc->PreSignUploadPart(Background(), {.Bucket = "bkt", .Key = "pre/signed"});
  ASSERT_FALSE(part);
  EXPECT_EQ(part.error().Text(), "unspport PreSignUploadPart");
}

}  // namespace
}  // namespace convoy::api
