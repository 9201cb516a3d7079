// The S3 operator against real peers on loopback: s3rver (path style on
// 127.0.0.1, virtual host through a private-link host map) and the test
// store's S3 dialect, which checks every signature byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "api/s3v4_operator.h"
#include "api/scan_reader.h"
#include "api/op_log.h"
#include "common/status_code.h"
#include "lib/platform/http/client.h"
#include "tests/harness/process.h"
#include "tests/harness/python_fake.h"
#include "tests/harness/recording_metrics.h"
#include "tests/harness/s3rver.h"

namespace convoy::api {
namespace {

namespace harness = convoy::tests::harness;

constexpr char kRegion[] = "cn-test-1";
constexpr char kAK[] = "S3ITAK";
constexpr char kSK[] = "s3-it-only-secret";

std::string readAll(ReadCloser& body) {
  std::string out;
  char buf[8192];
  while (true) {
    auto n = body.Read(std::span<char>(buf, sizeof buf));
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  body.Close();
  return out;
}

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

// Captures the operators' own log lines.
struct LogCapture {
  std::vector<std::pair<std::string, std::string>> lines;
  std::mutex mu;
  LogCapture() {
    SetOperatorLogHook([this](std::string_view level, const std::string& line) {
      std::lock_guard<std::mutex> l(mu);
      lines.emplace_back(std::string(level), line);
    });
  }
  ~LogCapture() { SetOperatorLogHook({}); }
  int count(const std::string& level) {
    std::lock_guard<std::mutex> l(mu);
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](auto& p) { return p.first == level; }));
  }
};

Error put(Operator& op, const std::string& bucket, const std::string& key, const std::string& data) {
  http::StringReader body(data);
  auto r = op.PutObject({.Bucket = bucket, .Key = key, .Length = static_cast<int64_t>(data.size()), .Body = &body});
  return r ? Error{} : r.error().RawErr;
}

// Pages through a listing the way the task engine does.
std::vector<ObjectEntry> listAll(Operator& op, ReqListObjects base, int* pages = nullptr) {
  std::vector<ObjectEntry> out;
  for (int i = 0; i < 10000; ++i) {
    ReqListObjects req = base;
    auto r = op.ListObjects(req);
    EXPECT_TRUE(r) << (r ? "" : r.error().RawErr.Text());
    if (!r) break;
    if (pages) ++*pages;
    for (auto& e : r->Keys) out.push_back(e);
    if (r->Keys.empty() || !r->IsTruncated) break;
    base.Marker = (r->NextMarker && !r->NextMarker->empty()) ? *r->NextMarker : r->Keys.back().Key;
    base.NextPrefix = r->NextPrefix;
  }
  return out;
}

std::vector<std::string> keysOf(const std::vector<ObjectEntry>& es) {
  std::vector<std::string> out;
  for (auto& e : es) out.push_back(e.Key);
  return out;
}

// Runs curl; the body on a 2xx reply, an error naming the status otherwise.
Result<std::string> curl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/curl", "-sS", "-w", "\nCURL-STATUS %{http_code}\n"};
  argv.insert(argv.end(), args.begin(), args.end());
  harness::ChildProcess::Options po;
  po.captureStdout = true;
  CONVOY_ASSIGN_OR_RETURN(auto proc, harness::ChildProcess::Spawn(argv, po));
  std::vector<std::string> lines;
  while (auto line = proc->ReadLine(std::chrono::seconds(30))) {
    if (line->starts_with("CURL-STATUS ")) {
      const std::string status = line->substr(12);
      std::string body;
      for (size_t i = 0; i < lines.size(); ++i) body += (i ? "\n" : "") + lines[i];
      if (!status.starts_with("2")) return Unexpected(Error::New("curl: HTTP " + status + ": " + body));
      return body;
    }
    lines.push_back(*line);
  }
  return Unexpected(Error::New("curl gave no status"));
}

// ------------------------------------------------------------------ s3rver

class S3rverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto s = harness::S3rverServer::Start("convoy-src");
    ASSERT_TRUE(s) << s.error().Text();
    server_ = s->release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  std::unique_ptr<S3v4Operator> newOp(bool walk = false) {
    BucketInfo info{.Name = "convoy-src", .Region = kRegion, .Endpoint = server_->Endpoint(), .Accesskey = "S3RVER",
                    .Secretkey = "S3RVER", .FileBktScan = walk};
    return NewS3v4Operator(info, nullptr);
  }
  static harness::S3rverServer* server_;
};
harness::S3rverServer* S3rverTest::server_ = nullptr;

TEST_F(S3rverTest, RangesBodiesAndMissingKeys) {
  auto op = newOp();
  ASSERT_TRUE(op);
  const std::string data = pattern(200);
  ASSERT_FALSE(put(*op, "convoy-src", "range/obj", data));

  auto r = op->GetObject({.Bucket = "convoy-src", .Key = "range/obj", .Offset = 100, .Length = 9});
  ASSERT_TRUE(r) << r.error().RawErr.Text();
  EXPECT_EQ(r->ContentRange.value_or(""), "bytes 100-109/200");
  EXPECT_EQ(r->ContentLength, 10);
  EXPECT_EQ(readAll(*r->Body), data.substr(100, 10));

  for (auto [offset, length] : {std::pair<int64_t, int64_t>{0, 0}, {-1, 5}, {50, 0}}) {
    auto whole = op->GetObject({.Bucket = "convoy-src", .Key = "range/obj", .Offset = offset, .Length = length});
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->ContentRange) << offset << "," << length;
    EXPECT_EQ(readAll(*whole->Body), data);
  }

  // Length 0 stores an empty object.
  ASSERT_TRUE(op->PutObject({.Bucket = "convoy-src", .Key = "range/empty", .Length = 0}));
  auto head = op->HeadObject({.Bucket = "convoy-src", .Key = "range/empty"});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->ContentLength, 0);
  EXPECT_FALSE(head->UserMeta);
  EXPECT_FALSE(head->Crc64);  // s3rver sends no CRC header

  // A GET of a missing key is a plain failure, unlike HEAD.
  auto miss = op->GetObject({.Bucket = "convoy-src", .Key = "range/none"});
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error().OpErr, ErrUndefined);
  EXPECT_NE(miss.error().RawErr.Text().find("StatusCode=404,"), std::string::npos) << miss.error().RawErr.Text();
}

TEST_F(S3rverTest, MissingHeadIsKeyNotFoundWithMetricsAndNoWarn) {
  auto op = newOp();
  ASSERT_TRUE(op);
  harness::RecordingMetrics rec;
  LogCapture logs;
  auto r = op->HeadObject({.Bucket = "convoy-src", .Key = "no/such/key"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().OpErr, ErrKeyNotFound);
  EXPECT_TRUE(Is(r.error().RawErr, ErrKeyNotFound));
  EXPECT_EQ(logs.count("warn"), 0);
  auto counters = rec.Named("operator.api.count");
  ASSERT_EQ(counters.size(), 1u);
  EXPECT_EQ(counters[0].tags, (common::MetricTags{{"op", "HeadObject"}, {"bucket", "convoy-src"},
                                                   {"status_code", "404"}, {"protocol", "s3"}}));
  auto timers = rec.Named("operator.api.timeConsuming.ms");
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].kind, "timer");
  EXPECT_EQ(timers[0].tags, (common::MetricTags{{"op", "HeadObject"}, {"bucket", "convoy-src"},
                                                 {"status_code", "404"}, {"protocol", "s3"}}));

  // Success: "200" on both; HeadBucket without a bucket type gives "".
  ASSERT_FALSE(put(*op, "convoy-src", "m/ok", "x"));
  rec.Clear();
  auto hb = op->HeadBucket({.Bucket = "convoy-src"});
  ASSERT_TRUE(hb) << hb.error().RawErr.Text();
  EXPECT_EQ(hb->BucketType, "");
  auto c = rec.Named("operator.api.count");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].tags, (common::MetricTags{{"op", "HeadBucket"}, {"bucket", "convoy-src"}, {"status_code", "200"},
                                            {"protocol", "s3"}}));
  auto missing = op->HeadBucket({.Bucket = "no-such-bucket"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().OpErr, ErrUndefined);
  EXPECT_TRUE(missing.error().RawErr.Text().starts_with("[s3v4]head bucket failed, req: {Bucket:no-such-bucket"));
}

TEST_F(S3rverTest, TenThousandKeysPagedWithSuffixAndTimeFilters) {
  auto op = newOp();
  ASSERT_TRUE(op);
  constexpr int kKeys = 10000;
  std::atomic<int> next{0};
  std::atomic<int> failures{0};
  {
    std::vector<std::jthread> workers;
    for (int w = 0; w < 8; ++w) {
      workers.emplace_back([&] {
        for (int i = next++; i < kKeys; i = next++) {
          char key[32];
          std::snprintf(key, sizeof key, "many/%05d.%s", i, i % 4 == 0 ? "jpg" : "png");
          if (put(*op, "convoy-src", key, "v")) ++failures;
        }
      });
    }
  }
  ASSERT_EQ(failures.load(), 0);

  int pages = 0;
  auto all = listAll(*op, {.Bucket = "convoy-src", .MaxKeys = 1000, .Prefix = "many/"}, &pages);
  ASSERT_EQ(all.size(), static_cast<size_t>(kKeys));
  EXPECT_GE(pages, 10);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](auto& a, auto& b) { return a.Key < b.Key; }));

  auto jpg = listAll(*op, {.Bucket = "convoy-src", .MaxKeys = 1000, .Prefix = "many/", .Suffix = ".jpg"});
  ASSERT_EQ(jpg.size(), static_cast<size_t>(kKeys / 4));
  for (auto& e : jpg) EXPECT_TRUE(e.Key.ends_with(".jpg")) << e.Key;

  // A time bound that splits the keys, checked against the unfiltered listing.
  std::vector<TimePoint> times;
  for (auto& e : all) times.push_back(e.Mtime);
  std::sort(times.begin(), times.end());
  const TimePoint pivot = times[times.size() / 2];
  std::set<std::string> wantAfter, wantBefore;
  for (auto& e : all) {
    if (e.Mtime >= pivot) wantAfter.insert(e.Key);
    if (e.Mtime <= pivot) wantBefore.insert(e.Key);
  }
  auto after = listAll(*op, {.Bucket = "convoy-src", .MaxKeys = 1000, .Prefix = "many/", .BeginTime = pivot});
  auto before = listAll(*op, {.Bucket = "convoy-src", .MaxKeys = 1000, .Prefix = "many/", .EndTime = pivot});
  std::vector<std::string> ak = keysOf(after), bk = keysOf(before);
  EXPECT_EQ(std::set<std::string>(ak.begin(), ak.end()), wantAfter);
  EXPECT_EQ(std::set<std::string>(bk.begin(), bk.end()), wantBefore);
  // A bound nothing passes still walks every page and ends empty.
  auto none = listAll(*op, {.Bucket = "convoy-src", .MaxKeys = 1000, .Prefix = "many/",
                            .BeginTime = times.back() + std::chrono::hours(1)});
  EXPECT_TRUE(none.empty());
}

TEST_F(S3rverTest, WalkOverADirectoryBucket) {
  auto op = newOp(true);
  ASSERT_TRUE(op);
  // s3rver names a common prefix only for a directory that holds an object
  // itself, so every directory here does; deeper trees are walked against
  // the test store.
  const std::vector<std::string> keys = {"tree/a/b/c/k", "tree/a/b/c/l", "tree/a/b/d", "tree/a/e/", "tree/a/g",
                                         "tree/b/f", "tree/b/x/g", "tree/b/x/y/z", "tree/c"};
  for (auto& k : keys) ASSERT_FALSE(put(*op, "convoy-src", k, k.ends_with("/") ? "" : "data"));
  for (int32_t page : {2, 3, 100}) {
    auto got = listAll(*op, {.Bucket = "convoy-src", .MaxKeys = page, .Prefix = "tree/"});
    EXPECT_EQ(keysOf(got), keys) << "page " << page;
  }
  op->SetFileBktScan(false);
  EXPECT_EQ(keysOf(listAll(*op, {.Bucket = "convoy-src", .MaxKeys = 100, .Prefix = "tree/"})).size(), keys.size());
}

TEST(S3rverVirtualHost, BucketInTheHostNameThroughTheHostMap) {
  auto s = harness::S3rverServer::Start("vhb", "convoy.test");
  ASSERT_TRUE(s) << s.error().Text();
  BucketInfo info{.Name = "vhb", .Region = kRegion,
                  .Endpoint = "http://s3.convoy.test:" + std::to_string((*s)->port()), .Accesskey = "S3RVER",
                  .Secretkey = "S3RVER"};
  info.HostConvs = HostConvMap{{"vhb.s3.convoy.test", {"127.0.0.1"}}};
  auto op = NewS3v4Operator(info, nullptr);
  ASSERT_TRUE(op);
  ASSERT_FALSE(put(*op, "vhb", "v/k", "hosted"));
  auto g = op->GetObject({.Bucket = "vhb", .Key = "v/k"});
  ASSERT_TRUE(g) << g.error().RawErr.Text();
  EXPECT_EQ(readAll(*g->Body), "hosted");
  EXPECT_EQ(keysOf(listAll(*op, {.Bucket = "vhb", .MaxKeys = 10})), std::vector<std::string>{"v/k"});
}

TEST_F(S3rverTest, PresignedURLsFetchedWithCurl) {
  auto op = newOp();
  ASSERT_FALSE(put(*op, "convoy-src", "pre/signed", "presigned-body"));
  BucketInfo info{.Name = "convoy-src", .Region = kRegion, .Endpoint = server_->Endpoint(), .Accesskey = "S3RVER",
                  .Secretkey = "S3RVER"};
  auto pc = NewS3v4PreSignClient(Background(), info);
  ASSERT_TRUE(pc);
  auto url = pc->PreSignGetObject(Background(), {.Bucket = "convoy-src", .Key = "pre/signed"});
  ASSERT_TRUE(url);
  EXPECT_NE(url->find("X-Amz-Expires=604800"), std::string::npos) << *url;
  auto got = curl({*url});
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "presigned-body");
}

TEST_F(S3rverTest, BucketReaderPagesThroughEveryListFile) {
  std::shared_ptr<S3v4Operator> op = newOp();
  for (int i = 0; i < 7; ++i) ASSERT_FALSE(put(*op, "convoy-src", "lists/l" + std::to_string(i), "http://h/" + std::to_string(i) + "\n"));
  ASSERT_FALSE(put(*op, "convoy-src", "other/x", "x"));
  // NewScanReader gets its operator from the factory hook.
  auto old = SetScanReaderOperatorFactory([&](const server::model::ObjectEndpoint& ep) -> Result<std::shared_ptr<Operator>> {
    EXPECT_EQ(ep.BucketName, "convoy-src");
    return std::shared_ptr<Operator>(op);
  });
  auto si = std::make_shared<server::model::ScannerInfo>();
  si->Type = common::ScannerType::ArrayScan;
  si->Endpoint.Vendor = 1;  // a bucket of an S3 store
  si->Endpoint.BucketName = "convoy-src";
  si->Endpoint.Prefix = "lists/";
  auto reader = NewScanReader(si);
  SetScanReaderOperatorFactory(old);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->GetVendor(), "StorageVendorS3");
  auto* bucketReader = dynamic_cast<BucketScanReader*>(reader.get());
  ASSERT_TRUE(bucketReader);
  bucketReader->listPage = 3;  // more list files than one page
  auto names = reader->ListReaderCloser(nullptr);
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), 7u);
  auto atEnd = reader->GetReadCloser("lists/l3", 11, nullptr);
  ASSERT_TRUE(atEnd);
  EXPECT_FALSE(*atEnd);
  auto mid = reader->GetReadCloser("lists/l3", 7, nullptr);
  ASSERT_TRUE(mid && *mid);
  EXPECT_EQ(readAll(**mid), "h/3\n");

  si->Endpoint.BucketName = "Bad_Name";
  EXPECT_FALSE(NewScanReader(si));
}

// ------------------------------------------------------------------ the store's S3 dialect

class StoreS3Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto f = harness::PythonFake::Start("tests/fakes/nox_store/nox_store.py",
                                        {"--region", kRegion, "--s3-key", std::string(kAK) + ":" + kSK, "--bucket",
                                         "src", "--hns-bucket", "tree"});
    ASSERT_TRUE(f) << f.error().Text();
    fake_ = f->release();
  }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void TearDown() override {
    control("DELETE", "/__fault");
    control("DELETE", "/__s3/requests");
  }
  static std::string endpoint() { return "http://127.0.0.1:" + std::to_string(fake_->port()); }
  BucketInfo info(const std::string& bucket) {
    return BucketInfo{.Name = bucket, .Region = kRegion, .Endpoint = endpoint(), .Accesskey = kAK, .Secretkey = kSK};
  }
  static std::string control(const std::string& method, const std::string& path, const std::string& body = "") {
    http::Client c;
    http::Request req;
    req.method = method;
    req.url = endpoint() + path;
    if (!body.empty()) {
      req.body = std::make_unique<http::StringReader>(body);
      req.contentLength = static_cast<int64_t>(body.size());
    }
    auto r = c.Do(Background(), std::move(req));
    if (!r || !(*r)->Body) return "";
    return http::ReadAll(*(*r)->Body).value_or("");
  }
  static nlohmann::json requests() { return nlohmann::json::parse(control("GET", "/__s3/requests")); }
  static void fault(const nlohmann::json& f) { control("POST", "/__fault", f.dump()); }
  static harness::PythonFake* fake_;
};
harness::PythonFake* StoreS3Test::fake_ = nullptr;

TEST_F(StoreS3Test, ChangedSignatureByteIsRefused) {
  objstore::s3::Options o;
  o.endpoint = endpoint();
  o.region = kRegion;
  o.credentials = [](const Context&) { return objstore::s3::Credentials{kAK, kSK, ""}; };
  http::Client hc;
  bool flip = false;
  o.transport = [&](const Context& ctx, http::Request req) {
    if (flip) {
      std::string a = req.header.Get("Authorization");
      a.back() = a.back() == '0' ? '1' : '0';
      req.header.Set("Authorization", a);
    }
    return hc.Do(ctx, std::move(req));
  };
  objstore::s3::Client c(std::move(o));
  ASSERT_TRUE(c.HeadBucket(Background(), {.Bucket = "src"}));
  flip = true;
  auto r = c.HeadBucket(Background(), {.Bucket = "src"});
  ASSERT_FALSE(r);
  EXPECT_EQ(common::GetStatusCodeFromError(r.error()), "403");
  auto l = c.ListObjects(Background(), {.Bucket = "src", .MaxKeys = 1});
  ASSERT_FALSE(l);
  EXPECT_NE(l.error().Text().find("Code=SignatureDoesNotMatch"), std::string::npos) << l.error().Text();

  // Pre-signed URLs of the store are checked too: curl fetches one, and the
  // same URL with a changed signature byte is refused.
  auto op = NewS3v4Operator(info("src"), nullptr);
  ASSERT_FALSE(put(*op, "src", "pre/k", "signed-bytes"));
  auto pc = NewS3v4PreSignClient(Background(), info("src"));
  auto url = pc->PreSignGetObject(Background(), {.Bucket = "src", .Key = "pre/k"});
  ASSERT_TRUE(url);
  auto got = curl({*url});
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "signed-bytes");
  std::string bad = *url;
  size_t at = bad.find("X-Amz-Signature=") + std::strlen("X-Amz-Signature=");
  bad[at] = bad[at] == '0' ? '1' : '0';
  EXPECT_FALSE(curl({bad}));

  // A pre-signed PUT and UploadPart are accepted as signed.
  auto purl = pc->PreSignPutObject(Background(), {.Bucket = "src", .Key = "pre/put"});
  ASSERT_TRUE(curl({"-X", "PUT", "--data-binary", "put-by-url", *purl}));
  auto g = op->GetObject({.Bucket = "src", .Key = "pre/put"});
  ASSERT_TRUE(g);
  EXPECT_EQ(readAll(*g->Body), "put-by-url");
  auto up = op->CreateUpload({.Bucket = "src", .Key = "pre/mp"});
  ASSERT_TRUE(up);
  auto parturl = pc->PreSignUploadPart(Background(), {.Bucket = "src", .Key = "pre/mp", .PartNumber = 1,
                                                      .UploadId = up->UploadID});
  ASSERT_TRUE(curl({"-X", "PUT", "--data-binary", "part-one", *parturl}));
}

TEST_F(StoreS3Test, AcceptEncodingTravelsUnsignedWhenMutated) {
  for (bool mutate : {false, true}) {
    BucketInfo bi = info("src");
    bi.MutateAcceptEncoding = mutate;
    auto op = NewS3v4Operator(bi, nullptr);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->mutatesAcceptEncoding(), mutate);
    ASSERT_FALSE(put(*op, "src", "ae/k", "body"));
    control("DELETE", "/__s3/requests");
    auto g = op->GetObject({.Bucket = "src", .Key = "ae/k"});
    ASSERT_TRUE(g) << g.error().RawErr.Text();
    EXPECT_EQ(readAll(*g->Body), "body");
    auto log = requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["headers"]["accept-encoding"], "identity");
    auto signed_ = log[0]["signed"].get<std::vector<std::string>>();
    EXPECT_EQ(std::count(signed_.begin(), signed_.end(), "accept-encoding"), mutate ? 0 : 1);
  }
}

TEST_F(StoreS3Test, URLEncodedListingIsDecoded) {
  BucketInfo bi = info("src");
  bi.IsEncodingTypeURL = true;
  auto op = NewS3v4Operator(bi, nullptr);
  ASSERT_FALSE(put(*op, "src", "enc/a b+c", "1"));
  ASSERT_FALSE(put(*op, "src", "enc/a b+d", "1"));
  control("DELETE", "/__s3/requests");
  harness::RecordingMetrics rec;
  int pages = 0;
  auto got = listAll(*op, {.Bucket = "src", .MaxKeys = 1, .Prefix = "enc/"}, &pages);
  EXPECT_EQ(keysOf(got), (std::vector<std::string>{"enc/a b+c", "enc/a b+d"}));
  auto log = requests();
  ASSERT_GE(log.size(), 2u);
  EXPECT_NE(log[1]["query"].dump().find("[\"marker\",\"enc/a b+c\"]"), std::string::npos) << log[1]["query"].dump();
  auto decoded = rec.Named("s3.list.name.decode");
  ASSERT_FALSE(decoded.empty());
  EXPECT_EQ(decoded[0].tags, (common::MetricTags{{"status", "success"}}));
  auto lc = rec.Named("operator.api.count");
  ASSERT_FALSE(lc.empty());
  EXPECT_EQ(lc[0].tags, (common::MetricTags{{"op", "ListObjects"}, {"bucket", "src"}, {"protocol", "s3"},
                                             {"EncodingType", "url"}, {"status_code", "200"}}));
}

TEST_F(StoreS3Test, BucketTypeCrcRestoreAndStorageClass) {
  auto op = NewS3v4Operator(info("tree"), nullptr);
  auto hb = op->HeadBucket({.Bucket = "tree"});
  ASSERT_TRUE(hb);
  EXPECT_EQ(hb->BucketType, "hns");

  http::StringReader body("123456789");
  ASSERT_TRUE(op->PutObject({.Bucket = "tree", .Key = "r/k", .Length = 9, .Body = &body, .UserMeta = {{"colour", "red"}},
                             .StorageClass = "IA"}));
  ASSERT_TRUE(op->PutObject({.Bucket = "tree", .Key = "r/empty", .Length = 0}));
  auto log = requests();
  EXPECT_EQ(log.back()["headers"]["content-length"], "0");  // no body, length 0
  log.erase(log.end() - 1);
  EXPECT_EQ(log.back()["headers"]["x-amz-storage-class"], "STANDARD_IA");
  EXPECT_EQ(log.back()["headers"]["x-amz-content-sha256"], "UNSIGNED-PAYLOAD");
  control("POST", "/__s3/object", R"({"bucket":"tree","key":"r/k","restore":"ongoing-request=\"true\"","storage_class":"GLACIER"})");
  auto h = op->HeadObject({.Bucket = "tree", .Key = "r/k"});
  ASSERT_TRUE(h) << h.error().RawErr.Text();
  EXPECT_EQ(h->Crc64.value_or(""), "11051210869376104954");  // CRC-64/XZ of "123456789"
  EXPECT_EQ(h->RestoreState, "Doing");
  EXPECT_EQ(h->StorageClass, "ARCHIVE");
  EXPECT_EQ(h->ContentLength, 9);
  ASSERT_TRUE(h->UserMeta);
  EXPECT_EQ(h->UserMeta->at("colour"), "red");
  EXPECT_TRUE(h->Etag && h->Etag->front() == '"');
}

TEST_F(StoreS3Test, MultipartOrderAbortAndRequestPayer) {
  BucketInfo bi = info("src");
  bi.IsRequestPayer = true;
  auto op = NewS3v4Operator(bi, nullptr);
  ASSERT_TRUE(op->HeadBucket({.Bucket = "src"}));
  auto up = op->CreateUpload({.Bucket = "src", .Key = "mp/k", .StorageClass = "IA"});
  ASSERT_TRUE(up) << up.error().RawErr.Text();
  std::vector<CompletedPart> parts;
  for (int32_t n : {3, 1, 2}) {
    http::StringReader body(std::string(3, static_cast<char>('0' + n)));
    auto p = op->UploadPart({.Bucket = "src", .Key = "mp/k", .UploadID = up->UploadID, .Body = &body, .Length = 3,
                             .PartID = n});
    ASSERT_TRUE(p) << p.error().RawErr.Text();
    EXPECT_EQ(p->Part.PartID, n);
    parts.push_back(p->Part);
  }
  ASSERT_TRUE(op->CompleteUpload({.Bucket = "src", .Key = "mp/k", .UploadID = up->UploadID, .Parts = parts}));
  auto g = op->GetObject({.Bucket = "src", .Key = "mp/k"});
  ASSERT_TRUE(g);
  EXPECT_EQ(readAll(*g->Body), "333111222");
  ASSERT_TRUE(op->HeadObject({.Bucket = "src", .Key = "mp/k"}));
  ASSERT_FALSE(listAll(*op, {.Bucket = "src", .MaxKeys = 10, .Prefix = "mp/"}).empty());
  ASSERT_TRUE(op->DeleteObject({.Bucket = "src", .Key = "mp/k"}));

  auto gone = op->CreateUpload({.Bucket = "src", .Key = "mp/gone"});
  ASSERT_TRUE(gone);
  ASSERT_TRUE(op->AbortUpload({.Bucket = "src", .Key = "mp/gone", .UploadID = gone->UploadID}));
  http::StringReader late("x");
  auto after = op->UploadPart({.Bucket = "src", .Key = "mp/gone", .UploadID = gone->UploadID, .Body = &late,
                               .Length = 1, .PartID = 1});
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().RawErr.Text().starts_with("[s3v4]upload part failed, req: ")) << after.error().RawErr.Text();
  EXPECT_NE(after.error().RawErr.Text().find("StatusCode=404,"), std::string::npos);

  auto log = requests();
  std::string completeBody;
  for (auto& r : log) {
    const bool headBucket = r["method"] == "HEAD" && r["path"] == "/src";
    EXPECT_EQ(r["headers"].contains("x-amz-request-payer"), !headBucket) << r["method"] << " " << r["path"];
    if (r["method"] == "POST" && r["query"].dump().find("uploadId") != std::string::npos) completeBody = r["body"];
  }
  const size_t p3 = completeBody.find("<PartNumber>3<"), p1 = completeBody.find("<PartNumber>1<"),
               p2 = completeBody.find("<PartNumber>2<");
  ASSERT_NE(p3, std::string::npos) << completeBody;
  EXPECT_LT(p3, p1);
  EXPECT_LT(p1, p2);
}

TEST_F(StoreS3Test, CutLevelIsListedToItsEnd) {
  auto op = NewS3v4Operator(info("tree"), nullptr);
  op->SetFileBktScan(true);
  std::vector<std::string> want;
  for (int i = 0; i < 9; ++i) {
    const std::string k = "cut/d/" + std::to_string(i) + (i % 3 == 0 ? ".jpg" : ".png");
    ASSERT_FALSE(put(*op, "tree", k, "x"));
    if (i % 3 == 0) want.push_back(k);
  }
  ASSERT_FALSE(put(*op, "tree", "cut/e.jpg", "x"));
  want.push_back("cut/e.jpg");
  fault({{"kind", "cut"}, {"keys", 2}, {"op", "list"}, {"count", -1}});
  auto got = listAll(*op, {.Bucket = "tree", .MaxKeys = 100, .Prefix = "cut/", .Suffix = ".jpg"});
  EXPECT_EQ(keysOf(got), want);
}

TEST_F(StoreS3Test, RangedReadAnswered200StillStartsAtOffset) {
  auto op = NewS3v4Operator(info("src"), nullptr);
  const std::string data = pattern(64);
  ASSERT_FALSE(put(*op, "src", "ir/k", data));
  fault({{"kind", "ignore-range"}, {"op", "get"}, {"count", -1}});
  auto g = op->GetObject({.Bucket = "src", .Key = "ir/k", .Offset = 10, .Length = 5});
  ASSERT_TRUE(g) << g.error().RawErr.Text();
  EXPECT_EQ(g->ContentLength, 54);
  EXPECT_EQ(readAll(*g->Body).substr(0, 6), data.substr(10, 6));
  // An offset past the end of the whole body fails instead of passing.
  ASSERT_FALSE(put(*op, "src", "ir/short", "abc"));
  auto s = op->GetObject({.Bucket = "src", .Key = "ir/short", .Offset = 10, .Length = 5});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().OpErr, ErrUndefined);
}

TEST_F(StoreS3Test, RetriesAndIfMatch) {
  auto op = NewS3v4Operator(info("src"), nullptr);
  ASSERT_FALSE(put(*op, "src", "rt/k", "abc"));
  // Two 503s are absorbed by the client's own three attempts.
  fault({{"kind", "status"}, {"status", 503}, {"op", "head"}, {"count", 2}});
  auto h = op->HeadObject({.Bucket = "src", .Key = "rt/k"});
  ASSERT_TRUE(h) << h.error().RawErr.Text();
  auto g = op->GetObject({.Bucket = "src", .Key = "rt/k", .IfMatch = std::string("\"nope\"")});
  ASSERT_FALSE(g);
  EXPECT_NE(g.error().RawErr.Text().find("StatusCode=412,"), std::string::npos) << g.error().RawErr.Text();
  g = op->GetObject({.Bucket = "src", .Key = "rt/k", .IfMatch = *h->Etag});
  ASSERT_TRUE(g);
  EXPECT_EQ(readAll(*g->Body), "abc");
  // A streamed body is never sent twice: one 503 fails the put.
  fault({{"kind", "status"}, {"status", 503}, {"op", "put"}, {"count", 1}});
  EXPECT_TRUE(put(*op, "src", "rt/once", "abc"));
}

}  // namespace
}  // namespace convoy::api
