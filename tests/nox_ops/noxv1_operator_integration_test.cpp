// The Nox v1 operator against the v1 side of the Nox test store: listing to
// the end through the engine's paging, ranged reads, heads and their
// metadata, multipart limits, the bucket check and the store's fault arms.
#include <gtest/gtest.h>

#include "api/noxv1_operator.h"
#include "lib/objstore/v2/client.h"
#include "lib/objstore/v2/objects.h"
#include "tests/nox_ops/op_test_util.h"

namespace convoy::api {
namespace {

using namespace noxtest;
using namespace std::chrono_literals;
using convoy::tests::NoxStoreServer;

class Noxv1OperatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto s = NoxStoreServer::Start({.region = "cn-test-1",
                                    .v4Keys = {{"V4AK", "V4SK", ""}},
                                    .buckets = {{"bkt", "bkt-key", false}, {"big", "big-key", false}}});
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
  static std::unique_ptr<Noxv1Operator> op(const std::string& bucket = "bkt") {
    auto o = NewNoxv1Operator({.Name = bucket, .Endpoint = store_->Endpoint(), .Accesskey = bucket + "-key"});
    EXPECT_TRUE(o);
    return o;
  }
  static void fault(const nlohmann::json& j) { ASSERT_FALSE(store_->ArmFault(j.dump())); }
  static NoxStoreServer* store_;
};
NoxStoreServer* Noxv1OperatorTest::store_ = nullptr;

TEST(Noxv1OperatorUnit, SchemeTimeoutAndSmallOperations) {
  struct S {
    std::string in, want;
  };
  for (const S& c : std::vector<S>{{"https://h:1", "h:1"},
                                   {"http://h", "h"},
                                   {"HTTP://h", "HTTP://h"},
                                   {"http://http://h", "http://h"},
                                   {"h", "h"}}) {
    EXPECT_EQ(stripV1Scheme(c.in), c.want) << c.in;
  }
  struct T {
    int64_t size;
    Duration want;
  };
  for (const T& c : std::vector<T>{{-1, 60s},
                                   {0, 60s},
                                   {16'000'000, 60s},
                                   {16'000'001, 5min},
                                   {32'000'001, 10min},
                                   {128'000'001, 30min},
                                   {512'000'001, 1h},
                                   {1'000'000'000, 1h},
                                   {1'000'000'001, 24h}}) {
    EXPECT_EQ(getMigTimeout(c.size), c.want) << c.size;
  }
  auto o = NewNoxv1Operator({.Name = "bkt", .Endpoint = "http://127.0.0.1:1", .Accesskey = "k"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->Type(), "nox_v1_operator");
  auto lp = o->ListParts({});
  ASSERT_FALSE(lp);
  EXPECT_EQ(lp.error().RawErr.Text(), "not impl");
}

TEST_F(Noxv1OperatorTest, ListsToTheEndInPagesOfAThousand) {
  auto o = op("big");
  for (int i = 0; i < 2500; ++i) ASSERT_FALSE(put(*o, "big", Sprintf("k/%05d", i), "x")) << i;
  int pages = 0;
  auto all = listAll(*o, {.Bucket = "big", .MaxKeys = 1000}, &pages);
  ASSERT_EQ(all.size(), 2500u);
  EXPECT_EQ(all.front().Key, "k/00000");
  EXPECT_EQ(all.back().Key, "k/02499");
  EXPECT_EQ(pages, 3);
  EXPECT_GT(all[0].Mtime, TimePoint{});

  // A suffix that keeps nothing of a full page asks for the next one; the
  // time window includes its start second and excludes its end second.
  ReqListObjects req{.Bucket = "big", .MaxKeys = 1000, .Suffix = "02499"};
  auto r = o->ListObjects(req);
  ASSERT_TRUE(r) << r.error().RawErr.Text();
  EXPECT_EQ(keysOf(r->Keys), std::vector<std::string>{"k/02499"});
  EXPECT_FALSE(r->IsTruncated);
  const TimePoint t = all[0].Mtime;
  ReqListObjects win{.Bucket = "big", .MaxKeys = 1000, .BeginTime = t, .EndTime = t};
  auto w = o->ListObjects(win);
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->Keys.empty());
  ReqListObjects one{.Bucket = "big", .MaxKeys = 0};
  auto z = o->ListObjects(one);
  ASSERT_TRUE(z);
}

TEST_F(Noxv1OperatorTest, ReadsFromAnOffsetAndRefusedRanges) {
  auto o = op();
  const std::string data = pattern(1000);
  ASSERT_FALSE(put(*o, "bkt", "rd/k", data));
  auto whole = o->GetObject({.Bucket = "bkt", .Key = "rd/k", .Length = 1000});
  ASSERT_TRUE(whole) << whole.error().RawErr.Text();
  ASSERT_TRUE(whole->Cancel);
  EXPECT_EQ(readBody(*whole->Body).first, data);
  whole->Cancel();
  for (int64_t length : {900, 0}) {
    auto g = o->GetObject({.Bucket = "bkt", .Key = "rd/k", .Offset = 100, .Length = length});
    ASSERT_TRUE(g) << g.error().RawErr.Text();
    EXPECT_EQ(readBody(*g->Body).first, data.substr(100)) << length;
    g->Cancel();
  }
  fault({{"kind", "ignore-range"}, {"op", "get"}, {"count", 1}});
  auto refused = o->GetObject({.Bucket = "bkt", .Key = "rd/k", .Offset = 100, .Length = 900});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().OpErr, ErrUndefined);
  EXPECT_EQ(refused.error().RawErr.Text(), "expect http 206");
}

TEST_F(Noxv1OperatorTest, HeadsMetadataAndMissingKeys) {
  auto o = op();
  LogCapture logs;
  auto missing = o->HeadObject({.Bucket = "bkt", .Key = "hd/none"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().OpErr, ErrKeyNotFound);
  EXPECT_EQ(logs.size(), 0u);

  // Written through the v4 side, which carries metadata and user data.
  auto client = nox::NewClient(store_->Endpoint(), {nox::WithCredentials(nox::NewStaticCredentials("V4AK", "V4SK")),
                                                    nox::WithRegion("cn-test-1")});
  ASSERT_TRUE(client);
  auto bucket = nox::Bucket::New(**client, "bkt");
  ASSERT_TRUE(bucket);
  struct Case {
    std::string key, meta, userData, want;
    bool warns;
  };
  for (const Case& c : std::vector<Case>{{"hd/meta", "m", "", "m", false},
                                         {"hd/data", "", "d", "d", false},
                                         {"hd/same", "s", "s", "s", false},
                                         {"hd/conflict", "m", "d", "m", true}}) {
    std::vector<nox::Option> opts{nox::WithMeta("other-name", "v"), nox::WithContentType("text/plain")};
    if (!c.meta.empty()) opts.push_back(nox::WithMeta("User-Data", c.meta));
    if (!c.userData.empty()) opts.push_back(nox::WithHeader("X-Nox-User-Data", c.userData));
    ASSERT_TRUE(bucket->PutObject(Background(), c.key, std::make_shared<nox::BytesReader>("body"), opts));
    auto h = o->HeadObject({.Bucket = "bkt", .Key = c.key});
    ASSERT_TRUE(h) << h.error().RawErr.Text();
    EXPECT_EQ(h->ContentLength, 4);
    EXPECT_GT(h->Mtime, TimePoint{});
    EXPECT_EQ(h->HttpStandardHeader.ContentType, "text/plain");
    ASSERT_TRUE(h->UserMeta);
    EXPECT_EQ(h->UserMeta->at("User-Data"), c.want) << c.key;
    EXPECT_EQ(h->UserMeta->count("Other-Name"), 1u) << "names come back canonical";
    EXPECT_EQ(logs.has("warn", "[noxV1]head object user meta key conflict"), c.warns) << c.key;
  }
}

TEST_F(Noxv1OperatorTest, MultipartAndTheBucketCheck) {
  auto o = op();
  auto cu = o->CreateUpload({.Bucket = "bkt", .Key = "mp/obj"});
  ASSERT_TRUE(cu) << cu.error().RawErr.Text();
  http::StringReader b1("first-"), b2("second");
  auto p1 = o->UploadPart({.Bucket = "bkt", .Key = "mp/obj", .UploadID = cu->UploadID, .Body = &b1, .PartID = 1});
  ASSERT_TRUE(p1) << p1.error().RawErr.Text();
  auto p2 = o->UploadPart({.Bucket = "bkt", .Key = "mp/obj", .UploadID = cu->UploadID, .Body = &b2, .PartID = 2});
  ASSERT_TRUE(p2);
  http::StringReader b3("x");
  auto tooFar =
      o->UploadPart({.Bucket = "bkt", .Key = "mp/obj", .UploadID = cu->UploadID, .Body = &b3, .PartID = 10000});
  ASSERT_FALSE(tooFar);
  EXPECT_EQ(tooFar.error().OpErr, ErrUndefined);
  ASSERT_TRUE(o->CompleteUpload({.Bucket = "bkt", .Key = "mp/obj", .UploadID = cu->UploadID, .Parts = {p1->Part, p2->Part}}));
  auto g = o->GetObject({.Bucket = "bkt", .Key = "mp/obj"});
  ASSERT_TRUE(g);
  EXPECT_EQ(readBody(*g->Body).first, "first-second");
  g->Cancel();
  ASSERT_TRUE(o->DeleteObject({.Bucket = "bkt", .Key = "mp/obj"}));
  EXPECT_EQ(o->HeadObject({.Bucket = "bkt", .Key = "mp/obj"}).error().OpErr, ErrKeyNotFound);

  EXPECT_TRUE(o->HeadBucket({.Bucket = "bkt"}));
  auto gone = NewNoxv1Operator({.Name = "no-such-bucket", .Endpoint = store_->Endpoint(), .Accesskey = "x-key"});
  ASSERT_TRUE(gone);
  auto hb = gone->HeadBucket({.Bucket = "no-such-bucket"});
  ASSERT_FALSE(hb);
  EXPECT_EQ(hb.error().OpErr, ErrUndefined);
}

}  // namespace
}  // namespace convoy::api
