// The v1 client end to end against the Nox test store: both dialects, every
// operation family, the pipeline's announcements and logging, copy
// signatures, signed links fetched with curl, and concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "lib/objstore/v1/client.h"
#include "lib/objstore/v1/testing/recording_tracer.h"
#include "lib/platform/http/client.h"
#include "lib/platform/timefmt.h"
#include "tests/harness/process.h"
#include "tests/signing/nox_store_server.h"

namespace objstore::v1 {
namespace {

using namespace std::chrono_literals;
using convoy::tests::NoxStoreServer;
using json = nlohmann::json;

constexpr const char* kRegion = "cn-test-1";

// One store for the whole file; tests use their own key prefixes.
NoxStoreServer& Store() {
  static std::unique_ptr<NoxStoreServer> store = [] {
    NoxStoreServer::Options o;
    o.region = kRegion;
    o.v4Keys = {{"bkt", "bkt-key", ""}, {"src", "src-key", ""}, {"dst", "dst-key", ""}};
    o.buckets = {{"bkt", "bkt-key"}, {"src", "src-key"}, {"dst", "dst-key"}};
    auto s = NoxStoreServer::Start(o);
    if (!s) {
      ADD_FAILURE() << "the Nox test store did not start: " << s.error().Text();
      std::abort();
    }
    return std::move(*s);
  }();
  return *store;
}

// What went on the wire, as the store recorded it.
struct Recorded {
  std::string method, path, body;
  convoy::http::Header header;
};

std::vector<Recorded> Requests() {
  convoy::http::Client c;
  convoy::http::Request r;
  r.url = Store().Endpoint() + "/__requests";
  auto resp = c.Do(convoy::Background(), std::move(r));
  EXPECT_TRUE(resp);
  auto body = convoy::http::ReadAll(*(*resp)->Body);
  std::vector<Recorded> out;
  for (const auto& e : json::parse(*body)) {
    Recorded rec{e["method"], e["path"], e["body"], {}};
    for (const auto& h : e["headers"]) rec.header.Add(h[0].get<std::string>(), h[1].get<std::string>());
    out.push_back(std::move(rec));
  }
  return out;
}

void ClearRequests() {
  convoy::http::Client c;
  convoy::http::Request r;
  r.method = "DELETE";
  r.url = Store().Endpoint() + "/__requests";
  auto resp = c.Do(convoy::Background(), std::move(r));
  ASSERT_TRUE(resp);
}

std::unique_ptr<Nox> Client(bool compatible, const std::string& bucket = "bkt", std::vector<Option> more = {}) {
  std::vector<Option> opts = {WithBucket(bucket), WithEndpoint(Store().Host()),
                              WithCredentials(NewBucketCredentials(bucket, bucket + "-key"))};
  if (compatible) {
    opts.push_back(WithSignVersion(4));
    opts.push_back(WithRegion(kRegion));
  }
  for (auto& o : more) opts.push_back(std::move(o));
  auto n = NewNox(opts);
  EXPECT_TRUE(n) << n.error().Text();
  return std::move(*n);
}

std::string ReadAll(ReadCloser& r) {
  std::string out;
  char buf[4096];
  while (true) {
    auto n = r.Read(buf);
    if (!n) {
      ADD_FAILURE() << n.error().Text();
      break;
    }
    if (*n == 0) break;
    out.append(buf, *n);
  }
  r.Close();
  return out;
}

convoy::Error Put(Nox& n, const std::string& key, const std::string& data) {
  convoy::http::StringReader r(data);
  return n.PutObject(convoy::Background(), key, static_cast<int64_t>(data.size()), &r);
}

class Dialects : public ::testing::TestWithParam<bool> {
 protected:
  bool compat() const { return GetParam(); }
  void SetUp() override { ASSERT_FALSE(Store().ClearFaults()); }
};

INSTANTIATE_TEST_SUITE_P(NativeAndCompatible, Dialects, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Compatible" : "Native"; });

TEST_P(Dialects, ObjectsWithAwkwardKeysRoundTrip) {
  auto n = Client(compat());
  const auto ctx = convoy::Background();
  const std::string pre = compat() ? "obj-c/" : "obj-n/";
  for (std::string key : {"plain", "a b", "q?x=1", "h#x", "p%25x", "dir/caf\xc3\xa9", "sp+plus"}) {
    key = pre + key;
    const std::string data = "data of " + key;
    ASSERT_FALSE(Put(*n, key, data)) << key;
    auto info = n->GetObject(ctx, key);
    ASSERT_TRUE(info) << key << ": " << info.error().Text();
    EXPECT_EQ(info->Size, static_cast<int64_t>(data.size()));
    EXPECT_EQ(ReadAll(*info->R), data) << key;
    auto head = n->HeadObject(ctx, key);
    ASSERT_TRUE(head) << head.error().Text();
    EXPECT_EQ(head->R, nullptr);
    EXPECT_NE(head->MTime, convoy::TimePoint{});
    EXPECT_LT(std::chrono::abs(head->MTime - convoy::RealClock().Now()), 1h);
    ASSERT_FALSE(n->DelObject(ctx, key));
    auto gone = n->HeadObject(ctx, key);
    ASSERT_FALSE(gone);
    EXPECT_NE(gone.error().Text().find(compat() ? "httpCode=404" : "code=404"), std::string::npos)
        << gone.error().Text();
  }
  ClearRequests();
  convoy::http::StringReader five("12345");
  LimitedReader three(&five, 3);
  EXPECT_EQ(n->PutObject(ctx, pre + "short", 5, &three).Text(), "unexpected EOF");
  EXPECT_TRUE(Requests().empty());
  ASSERT_FALSE(n->PutObject(ctx, pre + "empty", 0, nullptr));
  auto empty = n->HeadObject(ctx, pre + "empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Size, 0);
}

TEST_P(Dialects, RangedReadsNeed206) {
  auto n = Client(compat());
  const auto ctx = convoy::Background();
  std::string data(1000, 'x');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  const std::string key = compat() ? "range-c" : "range-n";
  ASSERT_FALSE(Put(*n, key, data));
  ClearRequests();
  auto off = n->GetObjectFromOffset(ctx, key, 10);
  ASSERT_TRUE(off) << off.error().Text();
  EXPECT_EQ(ReadAll(*off->R), data.substr(10));
  auto rng = n->GetObjectFromRange(ctx, key, 0, 99);
  ASSERT_TRUE(rng) << rng.error().Text();
  EXPECT_EQ(ReadAll(*rng->R), data.substr(0, 100));
  auto replaced = n->GetObjectFromRange(ctx, key, 0, 99, {WithHeader("range", "bytes=5-6")});
  ASSERT_TRUE(replaced);
  EXPECT_EQ(ReadAll(*replaced->R), data.substr(5, 2));
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].header.Get("Range"), "bytes=10-");
  EXPECT_EQ(reqs[1].header.Get("Range"), "bytes=0-99");

  ASSERT_FALSE(Store().ArmFault(R"({"kind": "ignore-range", "count": 2, "op": "get"})"));
  EXPECT_EQ(n->GetObjectFromOffset(ctx, key, 0).error().Text(), "expect http 206");
  EXPECT_EQ(n->GetObjectFromRange(ctx, key, 0, 9).error().Text(), "expect http 206");
}

TEST_P(Dialects, DroppedBodyNamesTheRequest) {
  auto n = Client(compat());
  const std::string key = compat() ? "drop-c" : "drop-n";
  ASSERT_FALSE(Put(*n, key, std::string(4 << 20, 'z')));  // more than the reply buffer holds
  ASSERT_FALSE(Store().ArmFault(R"({"kind": "drop-body", "op": "get"})"));
  auto info = n->GetObjectFromOffset(convoy::Background(), key, 0);
  ASSERT_TRUE(info) << info.error().Text();
  char buf[4096];
  convoy::Error err;
  while (true) {
    auto r = info->R->Read(buf);
    if (!r) {
      err = r.error();
      break;
    }
    ASSERT_NE(*r, 0u) << "the stream ended without an error";
  }
  EXPECT_TRUE(err.Text().starts_with("error=")) << err.Text();
  EXPECT_NE(err.Text().find(" reqID=nox-"), std::string::npos) << err.Text();
  info->R->Close();
}

TEST_P(Dialects, MultipartUploadInBothDialects) {
  auto n = Client(compat());
  const auto ctx = convoy::Background();
  const std::string key = compat() ? "mp-c/obj" : "mp-n/obj";
  auto id = n->InitUpload(ctx, key);
  ASSERT_TRUE(id) << id.error().Text();
  ASSERT_FALSE(id->empty());
  const std::string p0(300000, 'a'), p1 = "tail";
  // The compatible completion leaves a part number of 0 out of its JSON.
  auto part0 = n->UploadPart(ctx, key, *id, compat() ? 1 : 0, p0);
  ASSERT_TRUE(part0) << part0.error().Text();
  auto part1 = n->UploadPart(ctx, key, *id, 9999, p1);
  ASSERT_TRUE(part1) << part1.error().Text();
  EXPECT_EQ(part1->PartID, "9999");
  EXPECT_EQ(part0->Etag.size(), 32u);

  ClearRequests();
  for (int bad : {-1, 10000}) EXPECT_EQ(n->UploadPart(ctx, key, *id, bad, "x").error().Text(), "index range[0, 10000]");
  EXPECT_TRUE(Requests().empty());

  ASSERT_FALSE(Store().ArmFault(R"({"kind": "bad-md5", "op": "part"})"));
  auto mismatched = n->UploadPart(ctx, key, *id, 5, "checked");
  ASSERT_FALSE(mismatched);
  EXPECT_TRUE(convoy::Is(mismatched.error(), ErrMismatchMD5));

  auto parts = n->ListParts(ctx, key, *id);
  ASSERT_TRUE(parts) << parts.error().Text();
  EXPECT_EQ(parts->size(), 3u);

  auto uploads = n->ListMultipartUploads(ctx, ListMultipartUploadsInput{.Prefix = compat() ? "mp-c/" : "mp-n/"});
  ASSERT_TRUE(uploads) << uploads.error().Text();
  ASSERT_EQ(uploads->Upload.size(), 1u);
  EXPECT_EQ(uploads->Upload[0].UploadId, *id);

  ASSERT_FALSE(n->CompleteUpload(ctx, key, *id, {*part0, *part1}));
  auto whole = n->GetObject(ctx, key);
  ASSERT_TRUE(whole);
  EXPECT_EQ(ReadAll(*whole->R), p0 + p1);

  // What the completions put on the wire.
  auto other = n->InitUpload(ctx, key);
  ASSERT_TRUE(other);
  ClearRequests();
  if (compat()) {
    EXPECT_FALSE(n->CompleteUpload(ctx, key, *other, {}).ok());
    auto reqs = Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, "{}");
    EXPECT_NE(reqs[0].path.find("?uploadId="), std::string::npos);
  } else {
    EXPECT_FALSE(n->CompleteUpload(ctx, key, *other, {Part{"0", "a", 0}, Part{"1", "", 0}}).ok());
    auto reqs = Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, "0:a,1");
    EXPECT_NE(reqs[0].path.find("?uploadID="), std::string::npos);
  }
  ASSERT_FALSE(n->AbortUpload(ctx, key, *other));
  EXPECT_FALSE(n->AbortUpload(ctx, key, *other).ok());
}

TEST_P(Dialects, RemoveAllPagesThroughTwoHundredFiftyKeys) {
  auto n = Client(compat());
  const auto ctx = convoy::Background();
  const std::string pre = compat() ? "rm-c/" : "rm-n/";
  for (int i = 0; i < 250; ++i) ASSERT_FALSE(Put(*n, pre + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i), "x"));
  ClearRequests();
  ASSERT_FALSE(n->RemoveAll(ctx, pre));
  int listings = 0, deletes = 0;
  for (const auto& r : Requests()) {
    if (r.method == "GET") {
      ++listings;
      EXPECT_NE(r.path.find(compat() ? "marker=" : "start-after="), std::string::npos) << r.path;
      EXPECT_EQ(r.path.find(compat() ? "start-after=" : "&marker="), std::string::npos) << r.path;
    }
    if (r.method == "DELETE") ++deletes;
  }
  EXPECT_EQ(listings, 3);
  EXPECT_EQ(deletes, 250);
  auto left = n->ListPrefix(ctx, ListPrefixInput{.Prefix = pre, .MaxKeys = 10});
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->Objects.empty());
  EXPECT_EQ(n->RemoveAll(ctx, "/").Text(), "prefix not allowed");
}

TEST_P(Dialects, ListPrefixPageFields) {
  auto n = Client(compat());
  const auto ctx = convoy::Background();
  const std::string pre = compat() ? "ls-c/" : "ls-n/";
  for (const char* k : {"a", "b", "c", "sub/d"}) ASSERT_FALSE(Put(*n, pre + k, "12345"));
  auto page = n->ListPrefix(ctx, ListPrefixInput{.Prefix = pre, .Delimiter = "/", .MaxKeys = 2});
  ASSERT_TRUE(page) << page.error().Text();
  ASSERT_EQ(page->Objects.size(), 2u);
  EXPECT_TRUE(page->IsTruncated);
  EXPECT_EQ(page->StartAfter, pre + "b");
  EXPECT_EQ(page->Objects[0].Size, 5);
  if (!compat()) {
    // The operator parses the native listing's dates in the HTTP form.
    EXPECT_TRUE(convoy::ParseTime(convoy::kRFC1123, page->Objects[0].LastModified)) << page->Objects[0].LastModified;
  }
  auto rest = n->ListPrefix(ctx, ListPrefixInput{.Prefix = pre, .Delimiter = "/", .StartAfter = page->StartAfter,
                                                 .MaxKeys = 10});
  ASSERT_TRUE(rest);
  ASSERT_EQ(rest->Objects.size(), 1u);
  EXPECT_EQ(rest->CommonPrefix, std::vector<std::string>{pre + "sub/"});
  EXPECT_FALSE(rest->IsTruncated);
}

TEST(NoxV1Pipeline, TimeoutAnnouncementsLogLevelsAndStatusBoundary) {
  ASSERT_FALSE(Store().ClearFaults());
  class Lines final : public Logger {
   public:
    void Infof(const std::string& l) override {
      std::lock_guard lk(mu);
      infos.push_back(l);
    }
    void Warningf(const std::string& l) override {
      std::lock_guard lk(mu);
      warnings.push_back(l);
    }
    std::mutex mu;
    std::vector<std::string> infos, warnings;
  };
  auto n = Client(false);
  ASSERT_FALSE(Put(*n, "pipe", "x"));
  convoy::ManualClock clock;
  const auto base = convoy::WithClock(convoy::Background(), clock);
  struct Case {
    std::optional<convoy::Duration> deadline;
    std::string announced;
  } cases[] = {{std::nullopt, "timeout=10s"},
               {90s, "timeout=1m30s"},
               {250ms, "timeout=250ms"},
               {800us, "timeout=800%C2%B5s"}};
  for (const auto& c : cases) {
    ClearRequests();
    auto ctx = c.deadline ? convoy::WithTimeout(base, *c.deadline).ctx : convoy::Background();
    auto head = n->HeadObject(ctx, "pipe");
    ASSERT_TRUE(head) << head.error().Text();
    auto reqs = Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_TRUE(reqs[0].path.ends_with("?" + c.announced)) << reqs[0].path;
    EXPECT_EQ(reqs[0].header.Get("User-Agent"), userAgent());
    EXPECT_EQ(reqs[0].header.Get("X-Nox-Remote-MONIKER"), n->opts().RemoteMONIKER);
  }

  for (int level : {1, 2, 3}) {
    auto lines = std::make_shared<Lines>();
    auto logged = Client(false, "bkt", {WithLogger(lines, level)});
    ASSERT_TRUE(logged->HeadObject(convoy::Background(), "pipe"));
    ASSERT_FALSE(logged->HeadObject(convoy::Background(), "pipe-missing"));
    EXPECT_EQ(lines->infos.size(), level <= 1 ? 1u : 0u) << level;
    EXPECT_EQ(lines->warnings.size(), level <= 2 ? 1u : 0u) << level;
    if (!lines->warnings.empty()) {
      EXPECT_TRUE(lines->warnings[0].starts_with("nox: req http://" + Store().Host() + "/bkt/pipe-missing?timeout="))
          << lines->warnings[0];
      EXPECT_NE(lines->warnings[0].find(", method HEAD, code 404, req id nox-"), std::string::npos);
    }
  }

  ASSERT_FALSE(Store().ArmFault(R"({"kind": "status", "status": 399, "op": "delete"})"));
  EXPECT_FALSE(n->DelObject(convoy::Background(), "pipe"));
  ASSERT_FALSE(Store().ArmFault(R"({"kind": "status", "status": 400, "op": "delete"})"));
  convoy::Error e = n->DelObject(convoy::Background(), "pipe");
  EXPECT_NE(e.Text().find("httpCode=400"), std::string::npos) << e.Text();
  EXPECT_NE(e.Text().find("remoteAddr=" + Store().Host()), std::string::npos) << e.Text();
}

TEST(NoxV1Pipeline, SpansCarryTheRemoteAddress) {
  ASSERT_FALSE(Store().ClearFaults());
  auto tracer = std::make_shared<testing_::RecordingTracer>(true);
  tracing::SetGlobalTracer(tracer);
  auto n = Client(false);
  ASSERT_FALSE(Put(*n, "traced", "abc"));
  auto info = n->GetObject(convoy::Background(), "traced");
  ASSERT_TRUE(info);
  ReadAll(*info->R);
  tracing::SetGlobalTracer(nullptr);
  auto s = tracer->Last();
  EXPECT_EQ(s.name, "resource.nox.bkt");
  EXPECT_EQ(s.tags["toMethod"], "GetObject");
  EXPECT_EQ(s.tags["toAddr"], Store().Host());
  EXPECT_EQ(s.tags["recvSize"], "3");
  EXPECT_EQ(s.tags["isError"], "false");
}

TEST(NoxV1Pipeline, EndpointHostPortAndUnreachableNode) {
  ASSERT_FALSE(Store().ClearFaults());
  auto byName = NewNox({WithBucket("bkt"), WithEndpoint("localhost:" + std::to_string(Store().port())),
                        WithCredentials(NewBucketCredentials("bkt", "bkt-key"))});
  ASSERT_TRUE(byName);
  ASSERT_FALSE(Put(**byName, "by-name", "reached"));
  auto info = (*byName)->GetObject(convoy::Background(), "by-name");
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(ReadAll(*info->R), "reached");

  const std::string closed = "127.0.0.1:" + std::to_string(convoy::tests::harness::FreePort());
  auto dead = NewNox({WithBucket("bkt"), WithEndpoint(closed)});
  ASSERT_TRUE(dead);
  convoy::Error e = (*dead)->DelObject(convoy::Background(), "k");
  EXPECT_TRUE(e.Text().ends_with(": Host: " + closed + ", GotConn Consume: 0s, GotFirstResponseByte: 0s")) << e.Text();
}

TEST(NoxV1Copies, CopySignaturesAreAccepted) {
  ASSERT_FALSE(Store().ClearFaults());
  const auto ctx = convoy::Background();
  auto bkt = Client(false, "bkt");
  auto src = Client(false, "src");
  auto dst = Client(false, "dst");
  ASSERT_FALSE(Put(*src, "from/obj", "0123456789"));
  ASSERT_FALSE(Put(*bkt, "local", "local data"));

  ASSERT_FALSE(bkt->CopyObjectFrom(ctx, "from/obj", "copied", "src", "src-key"));
  auto copied = bkt->GetObject(ctx, "copied");
  ASSERT_TRUE(copied);
  EXPECT_EQ(ReadAll(*copied->R), "0123456789");
  convoy::Error wrongKey = bkt->CopyObjectFrom(ctx, "from/obj", "copied2", "src", "not-the-key");
  EXPECT_NE(wrongKey.Text().find("httpCode=403"), std::string::npos) << wrongKey.Text();

  ASSERT_FALSE(bkt->CopyObjectTo(ctx, "local", "pushed", "dst", "dst-key"));
  auto pushed = dst->GetObject(ctx, "pushed");
  ASSERT_TRUE(pushed) << pushed.error().Text();
  EXPECT_EQ(ReadAll(*pushed->R), "local data");

  ASSERT_FALSE(bkt->CopyObject(ctx, "local", "local-copy"));
  ASSERT_TRUE(bkt->HeadObject(ctx, "local-copy"));

  auto id = bkt->InitUpload(ctx, "assembled");
  ASSERT_TRUE(id);
  auto p0 = bkt->UploadPartCopyFrom(ctx, "from/obj", "src", "src-key", "assembled", *id, 0, 0, 4);
  ASSERT_TRUE(p0) << p0.error().Text();
  EXPECT_FALSE(p0->Etag.empty());
  auto p1 = bkt->UploadPartCopy(ctx, "local", "assembled", *id, 1, 0, 5);
  ASSERT_TRUE(p1) << p1.error().Text();
  EXPECT_EQ(bkt->UploadPartCopy(ctx, "local", "assembled", *id, 10000, 0, 5).error().Text(), "index range[0, 10000]");
  ASSERT_FALSE(bkt->CompleteUpload(ctx, "assembled", *id, {*p0, *p1}));
  auto assembled = bkt->GetObject(ctx, "assembled");
  ASSERT_TRUE(assembled);
  EXPECT_EQ(ReadAll(*assembled->R), "0123local");

  auto dstID = dst->InitUpload(ctx, "pushed-parts");
  ASSERT_TRUE(dstID);
  auto pt = bkt->UploadPartCopyTo(ctx, "local", "pushed-parts", "dst", "dst-key", *dstID, 0, 6, 4);
  ASSERT_TRUE(pt) << pt.error().Text();
  ASSERT_FALSE(dst->CompleteUpload(ctx, "pushed-parts", *dstID, {*pt}));
  auto pp = dst->GetObject(ctx, "pushed-parts");
  ASSERT_TRUE(pp);
  EXPECT_EQ(ReadAll(*pp->R), "data");
}

TEST(NoxV1Copies, CopyObjectV2MovesTheClientToTheDestination) {
  ASSERT_FALSE(Store().ClearFaults());
  const auto ctx = convoy::Background();
  auto n = Client(false, "bkt");
  auto src = Client(false, "src");
  ASSERT_FALSE(Put(*src, "v2-src", "streamed through"));
  EXPECT_EQ(n->CopyObjectV2(ctx, nullptr).Text(), "CopyObjectV2Input is empty");
  CopyObjectV2Input in{"  ", "v2-src", nullptr, "dst", "v2-dst", nullptr};
  EXPECT_EQ(n->CopyObjectV2(ctx, &in).Text(), "CopySourceBucket is empty");
  EXPECT_EQ(n->BucketName(), "bkt");
  in = CopyObjectV2Input{"src", "v2-src", NewBucketCredentials("src", "src-key"), "dst", "v2-dst",
                         NewBucketCredentials("dst", "dst-key")};
  ASSERT_FALSE(n->CopyObjectV2(ctx, &in));
  EXPECT_EQ(n->BucketName(), "dst");
  auto got = n->GetObject(ctx, "v2-dst");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(ReadAll(*got->R), "streamed through");

  // The compatible dialect lets the store copy.
  auto compat = Client(true, "bkt");
  ClearRequests();
  in = CopyObjectV2Input{"src", "v2-src", nullptr, "dst", "v2-dst-c", nullptr};
  ASSERT_FALSE(compat->CopyObjectV2(ctx, &in));
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "PUT");
  EXPECT_EQ(reqs[0].header.Get("X-Nox-Copy-Source"), "/src/v2-src");
  auto c = Client(true, "dst")->GetObject(ctx, "v2-dst-c");
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(ReadAll(*c->R), "streamed through");
}

// A copy that rewrites the client and eight reads on the same client at once.
TEST(NoxV1Copies, CopyAndReadsShareOneClient) {
  ASSERT_FALSE(Store().ClearFaults());
  const auto ctx = convoy::Background();
  auto n = Client(false, "bkt");
  for (const char* b : {"bkt", "src", "dst"}) ASSERT_FALSE(Put(*Client(false, b), "shared", "same"));
  CopyObjectV2Input in{"src", "shared", NewBucketCredentials("src", "src-key"), "dst", "shared-copy",
                       NewBucketCredentials("dst", "dst-key")};
  std::atomic<int> ok{0}, storeErrors{0};
  {
    std::vector<std::jthread> readers;
    for (int i = 0; i < 8; ++i) {
      readers.emplace_back([&] {
        auto r = n->GetObject(ctx, "shared");
        if (r) {
          EXPECT_EQ(ReadAll(*r->R), "same");
          ++ok;
        } else if (convoy::As<ErrRes>(r.error())) {
          ++storeErrors;  // signed for one bucket while the copy moved the client
        } else {
          ADD_FAILURE() << r.error().Text();
        }
      });
    }
    EXPECT_FALSE(n->CopyObjectV2(ctx, &in));
  }
  EXPECT_EQ(ok + storeErrors, 8);
}

TEST(NoxV1Links, SignedLinksAreFetchedWithCurl) {
  ASSERT_FALSE(Store().ClearFaults());
  auto n = Client(false, "bkt");
  ASSERT_FALSE(Put(*n, "link/a b", "fetched by curl\n"));
  auto link = n->SignatureSubdomainLink("nox.test", "link/a b", "", convoy::RealClock().Now() + 10min);
  ASSERT_TRUE(link) << link.error().Text();
  EXPECT_TRUE(link->starts_with("http://bkt.nox.test/link/a%20b?nox-algorithm=NOX-HMAC-SHA256&")) << *link;
  const std::string connectTo = "bkt.nox.test:80:127.0.0.1:" + std::to_string(Store().port());
  auto fetch = [&](const std::string& url) {
    convoy::tests::harness::ChildProcess::Options o;
    o.captureStdout = true;
    auto p = convoy::tests::harness::ChildProcess::Spawn(
        {"/usr/bin/curl", "-s", "--connect-to", connectTo, "-w", "%{http_code}\n", url}, o);
    EXPECT_TRUE(p);
    std::string out;
    while (auto line = (*p)->ReadLine(20s)) out += *line + "\n";
    return out;
  };
  EXPECT_EQ(fetch(*link), "fetched by curl\n200\n");
  std::string tampered = *link;
  const size_t at = tampered.find("nox-signature=") + 14;
  tampered[at] = tampered[at] == 'A' ? 'B' : 'A';
  EXPECT_TRUE(fetch(tampered).ends_with("403\n"));

  auto dom = n->SignatureDomainLink("nox.test", "link/a b", "", convoy::RealClock().Now() + 10min);
  ASSERT_TRUE(dom);
  EXPECT_TRUE(dom->starts_with("https://nox.test/obj/bkt/link/a%20b?")) << *dom;
  auto unsigned_ = NewNox({WithBucket("bkt"), WithEndpoint(Store().Host())});
  EXPECT_EQ((*unsigned_)->SignatureQuery("Get", "k", "", convoy::RealClock().Now()).error().Text(),
            "credentials is not set");
  EXPECT_EQ(Client(true)->SignatureQuery("Get", "k", "", convoy::RealClock().Now()).error().Text(),
            "only support signature v1");
}

TEST(NoxV1Buckets, PolicyTagsVersioningLifecycleAndObjectVerbs) {
  ASSERT_FALSE(Store().ClearFaults());
  const auto ctx = convoy::Background();
  auto n = Client(false, "bkt");
  EXPECT_FALSE(n->GetBucketPolicy(ctx));
  ASSERT_FALSE(n->PutBucketPolicy(ctx, {R"({"Statement":[]})"}));
  auto pol = n->GetBucketPolicy(ctx);
  ASSERT_TRUE(pol);
  EXPECT_EQ(pol->Policy, R"({"Statement":[]})");
  ASSERT_FALSE(n->DeleteBucketPolicy(ctx));

  ASSERT_FALSE(Put(*n, "tagged", "t"));
  ClearRequests();
  convoy::http::Header sink;
  ASSERT_FALSE(n->PutObjectTagging(ctx, "tagged", {{"k", "v"}}, {WithResponseHeader(&sink)}));
  EXPECT_FALSE(sink.Get("X-Nox-Request-Id").empty());
  EXPECT_EQ(Requests().at(0).body, R"({"TagSet":{"Tags":[{"Key":"k","Value":"v"}]}})");
  auto tags = n->GetObjectTagging(ctx, "tagged");
  ASSERT_TRUE(tags);
  ASSERT_EQ(tags->TagSet.Tags.size(), 1u);
  EXPECT_EQ(tags->TagSet.Tags[0].Value, "v");
  ASSERT_FALSE(n->DeleteObjectTagging(ctx, "tagged"));
  EXPECT_TRUE(n->GetObjectTagging(ctx, "tagged")->TagSet.Tags.empty());

  ClearRequests();
  ASSERT_FALSE(n->SetBucketVersioning(ctx, {"Enabled"}));
  EXPECT_EQ(Requests().at(0).body, "<VersioningConfiguration><Status>Enabled</Status></VersioningConfiguration>");
  auto [ver, verr] = n->GetBucketVersioning(ctx);
  ASSERT_FALSE(verr) << verr.Text();
  EXPECT_EQ(ver.Status, "Enabled");

  BucketLifeCycleRule rule;
  rule.ID = "r1";
  rule.Prefix = "logs/";
  rule.Status = "Enabled";
  ClearRequests();
  ASSERT_FALSE(n->SetBucketLifecycle(ctx, {rule}));
  const std::string want =
      R"({"Rules":[{"ID":"r1","Prefix":"logs/","Status":"Enabled","Expiration":null,)"
      R"("NoncurrentVersionExpiration":null,"AbortIncompleteMultipartUpload":null,"Tags":null}]})";
  auto reqs = Requests();
  EXPECT_EQ(reqs.at(0).body, want);
  EXPECT_EQ(reqs.at(0).header.Get("Content-MD5"), ComputeMD5(want));
  auto [lc, lerr] = n->GetBucketLifecycle(ctx);
  ASSERT_FALSE(lerr) << lerr.Text();
  ASSERT_EQ(lc.Rules.size(), 1u);
  EXPECT_EQ(lc.Rules[0].Prefix, "logs/");
  ASSERT_FALSE(n->DeleteBucketLifecycle(ctx));
  EXPECT_FALSE(n->GetBucketLifecycle(ctx).second.ok());

  ASSERT_FALSE(Put(*n, "verbs", "v"));
  ASSERT_FALSE(n->SetObjectMeta(ctx, "verbs", {WithHeader("x-nox-meta-who", "me")}));
  EXPECT_EQ(n->HeadObject(ctx, "verbs")->Headers.Get("X-Nox-Meta-Who"), "me");
  ASSERT_FALSE(n->RestoreObject(ctx, "verbs"));
  auto versions = n->ListPrefixVersions(ctx, ListPrefixVersionsInput{.Prefix = "verbs", .MaxKeys = 10});
  ASSERT_TRUE(versions) << versions.error().Text();
  ASSERT_EQ(versions->Objects.size(), 1u);
  EXPECT_TRUE(versions->Objects[0].IsLatest);
  EXPECT_FALSE(versions->Objects[0].VersionId.empty());
  ASSERT_FALSE(n->DiscardObject(ctx, "verbs"));
  EXPECT_FALSE(n->HeadObject(ctx, "verbs"));
}

class RecordingWriter final : public ResponseWriter {
 public:
  convoy::http::Header& Header() override { return h; }
  void WriteHeader(int s) override { status = s; }
  convoy::Error Write(std::string_view d) override {
    body.append(d);
    return {};
  }
  convoy::http::Header h;
  int status = 0;
  std::string body;
};

TEST(NoxV1Objects, HttpForwardPassesTheReplyThrough) {
  ASSERT_FALSE(Store().ClearFaults());
  const auto ctx = convoy::Background();
  auto n = Client(false);
  ASSERT_FALSE(Put(*n, "fwd", "forwarded bytes"));
  for (const char* m : {"POST", "get"}) {
    RecordingWriter w;
    EXPECT_EQ(n->HttpForward(ctx, "fwd", w, ForwardRequest{m, {}}).Text(), "method not allowed");
    EXPECT_EQ(w.status, 0);
  }
  RecordingWriter w;
  w.h.Set("Content-Type", "text/mine");
  ForwardRequest in{"GET", {}};
  in.Header.Set("Range", "bytes=0-8");
  ASSERT_FALSE(n->HttpForward(ctx, "fwd", w, in));
  EXPECT_EQ(w.status, 206);
  EXPECT_EQ(w.body, "forwarded");
  EXPECT_EQ(w.h.Get("Content-Type"), "text/mine");
  EXPECT_FALSE(w.h.Get("X-Nox-Request-Id").empty());
}

TEST(NoxV1Objects, RedirectsAreFollowedUpToTen) {
  ASSERT_FALSE(Store().ClearFaults());
  auto n = Client(false);
  // Sent again to the same object (a node handing the request on): the
  // signature still holds.
  ASSERT_FALSE(Put(*n, "moved", "after the redirect"));
  ASSERT_FALSE(Store().ArmFault(R"({"kind": "redirect", "op": "get", "key": "moved", "location": "/bkt/moved"})"));
  auto got = n->GetObject(convoy::Background(), "moved");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(ReadAll(*got->R), "after the redirect");
  ASSERT_FALSE(Store().ArmFault(R"({"kind": "redirect", "count": -1, "op": "get", "key": "loop", "location": "/bkt/loop"})"));
  auto looped = n->GetObject(convoy::Background(), "loop");
  ASSERT_FALSE(looped);
  EXPECT_NE(looped.error().Text().find("stopped after 10 redirects"), std::string::npos) << looped.error().Text();
  ASSERT_FALSE(Store().ClearFaults());
}

TEST(NoxV1Objects, CopyDestinationFromTheCallContext) {
  ASSERT_FALSE(Store().ClearFaults());
  auto n = Client(false);
  auto base = convoy::Background();
  auto onlyBucket = convoy::WithValue(base, "dstBucket", std::any(std::string("dst")));
  ClearRequests();
  auto plain = n->InitUpload(onlyBucket, "ctx-dst");
  ASSERT_TRUE(plain) << plain.error().Text();
  EXPECT_FALSE(Requests().at(0).header.Has("X-Nox-Copy-Dst"));
  auto both = convoy::WithValue(onlyBucket, "dstObject", std::any(std::string("o")));
  ClearRequests();
  EXPECT_TRUE(convoy::Is(n->InitUpload(both, "ctx-dst").error(), ErrInvalidArgs));
  EXPECT_TRUE(Requests().empty());
  auto signedDst = convoy::WithValue(both, "dstToken", std::any(std::string("dst-key")));
  ClearRequests();
  auto copied = n->InitUpload(signedDst, "ctx-dst");
  ASSERT_TRUE(copied) << copied.error().Text();
  EXPECT_EQ(Requests().at(0).header.Get("X-Nox-Copy-Dst"), "/dst/o");
  auto wrong = convoy::WithValue(both, "dstToken", std::any(std::string("not-the-key")));
  EXPECT_NE(n->InitUpload(wrong, "ctx-dst").error().Text().find("httpCode=403"), std::string::npos);

  ClearRequests();
  ASSERT_TRUE(n->ListMultipartUploads(base, ListMultipartUploadsInput{}));
  EXPECT_NE(Requests().at(0).path.find("?uploads&delimiter=&key-marker=&max-uploads=0&prefix=&upload-id-marker=&timeout="),
            std::string::npos)
      << Requests().at(0).path;
}

TEST(NoxV1Buckets, CreateAndListBucketsUnderTobEnv) {
  ASSERT_FALSE(Store().ClearFaults());
  const auto ctx = convoy::Background();
  auto n = Client(true, "bkt", {WithTobEnv(true)});
  EXPECT_EQ(Client(false)->CreateBucket(ctx, {.Name = "abc"}).Text(), "canot use this api");
  EXPECT_EQ(n->CreateBucket(ctx, {.Name = "ab"}).Text(), "bucket name is invalid");
  EXPECT_EQ(n->CreateBucket(ctx, {.Name = std::string(64, 'a')}).Text(), "bucket name is invalid");
  ClearRequests();
  ASSERT_FALSE(n->CreateBucket(ctx, {.Name = "made-here", .region = kRegion}));
  auto reqs = Requests();
  EXPECT_EQ(reqs.at(0).body, R"({"LocationConstraint":"cn-test-1"})");
  EXPECT_EQ(n->BucketName(), "made-here");
  ClearRequests();
  ASSERT_FALSE(n->SetBucketVersioning(ctx, {"Enabled"}));
  EXPECT_EQ(Requests().at(0).body, R"({"Status":"Enabled"})");
  auto list = n->ListBuckets(ctx);
  ASSERT_TRUE(list) << list.error().Text();
  bool found = false;
  for (const auto& b : list->Buckets) found = found || (b && b->Name == "made-here");
  EXPECT_TRUE(found);
  ClearRequests();
  ASSERT_FALSE(n->CreateBucket(ctx, {.Name = std::string(63, 'z')}));
  EXPECT_EQ(Requests().at(0).body, "");
}

}  // namespace
}  // namespace objstore::v1
