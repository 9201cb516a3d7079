// The URL operator against a Python URL source and nginx on loopback.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "api/http_operator.h"
#include "api/scan_reader.h"
#include "api/scanners.h"
#include "api/op_log.h"
#include "common/errors.h"
#include "tests/harness/nginx.h"
#include "tests/harness/python_fake.h"
#include "tests/harness/recording_metrics.h"

namespace convoy::api {
namespace {

namespace harness = convoy::tests::harness;

std::string data(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 256);
  return s;
}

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

class URLOperatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto f = harness::PythonFake::Start("tests/fakes/url_source.py");
    ASSERT_TRUE(f) << f.error().Text();
    fake_ = f->release();
  }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    SetOperatorLogHook([this](std::string_view level, const std::string& line) {
      std::lock_guard<std::mutex> l(mu_);
      lines_.emplace_back(std::string(level), line);
    });
  }
  void TearDown() override { SetOperatorLogHook({}); }
  static std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(fake_->port()) + path; }
  bool logged(const std::string& level, const std::string& text) {
    std::lock_guard<std::mutex> l(mu_);
    for (auto& [lv, line] : lines_)
      if (lv == level && line == text) return true;
    return false;
  }
  static harness::PythonFake* fake_;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> lines_;
};
harness::PythonFake* URLOperatorTest::fake_ = nullptr;

TEST_F(URLOperatorTest, HeadReadsHeadersAndFallsBackToGet) {
  auto op = NewSimpleHTTPOperator();
  ASSERT_TRUE(op);
  harness::RecordingMetrics rec;
  auto h = op->HeadObject({.Bucket = "urls", .Key = url("/plain/a?n=64")});
  ASSERT_TRUE(h) << h.error().RawErr.Text();
  EXPECT_TRUE(h->URLSupportRange);  // "Bytes" in any case
  EXPECT_EQ(h->Crc64.value_or(""), "4242");
  EXPECT_EQ(h->ContentLength, 64);
  EXPECT_EQ(h->HttpStandardHeader.ContentType.value_or(""), "application/x-test");
  EXPECT_EQ(h->HttpStandardHeader.CacheControl.value_or(""), "no-cache");
  EXPECT_EQ(h->HttpStandardHeader.Expires, TimePoint(std::chrono::seconds(786297600)));
  EXPECT_FALSE(h->Etag);

  rec.Clear();
  const std::string key = url("/nohead/b?n=10");
  h = op->HeadObject({.Bucket = "urls", .Key = key});
  ASSERT_TRUE(h) << h.error().RawErr.Text();
  EXPECT_EQ(h->ContentLength, 10);
  auto counts = rec.Named("operator.url.head");
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0].tags, (common::MetricTags{{"op", "HeadObject"}, {"bucket", "urls"}, {"method", "HEAD"}}));
  EXPECT_EQ(counts[1].tags, (common::MetricTags{{"op", "HeadObject"}, {"bucket", "urls"}, {"method", "GET"}}));
  EXPECT_TRUE(logged("info", "key " + key + " use get method"));
  auto timers = rec.Named("operator.api.timeConsuming.ms");
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].tags, (common::MetricTags{{"op", "HeadObject"}, {"bucket", "urls"}, {"status_code", "200"},
                                                 {"protocol", "HTTP/1.1"}}));

  // A HEAD slower than its limit falls back to GET too.
  op->headTimeout = std::chrono::milliseconds(300);
  rec.Clear();
  h = op->HeadObject({.Bucket = "urls", .Key = url("/slowhead/c?n=7")});
  ASSERT_TRUE(h) << h.error().RawErr.Text();
  EXPECT_EQ(h->ContentLength, 7);
  EXPECT_EQ(rec.Named("operator.url.head").size(), 2u);

  auto missing = op->HeadObject({.Bucket = "urls", .Key = url("/none")});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().OpErr, ErrUndefined);
  auto bad = op->HeadObject({.Bucket = "urls", .Key = "::not a url"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().OpErr, ErrUndefined);
}

TEST_F(URLOperatorTest, GetRangesStreamsAndRefusals) {
  auto op = NewSimpleHTTPOperator();
  const std::string all = data(64);
  auto g = op->GetObject({.Key = url("/plain/a?n=64"), .Offset = 10, .Length = 9, .URLUseRange = true});
  ASSERT_TRUE(g);
  EXPECT_EQ(readAll(*g->Body), all.substr(10, 10));  // bytes 10 to 19
  g = op->GetObject({.Key = url("/plain/a?n=64"), .Offset = 10, .Length = 9, .URLUseRange = false});
  ASSERT_TRUE(g);
  EXPECT_EQ(readAll(*g->Body), all);

  // A 200 to a ranged read still yields the bytes from Offset.
  g = op->GetObject({.Key = url("/ignore-range/a?n=64"), .Offset = 10, .Length = 5, .URLUseRange = true});
  ASSERT_TRUE(g) << g.error().RawErr.Text();
  EXPECT_EQ(g->ContentLength, 54);
  EXPECT_EQ(readAll(*g->Body), all.substr(10));
  EXPECT_FALSE(op->GetObject({.Key = url("/ignore-range/a?n=4"), .Offset = 10, .Length = 5, .URLUseRange = true}));

  auto chunked = op->GetObject({.Key = url("/chunked/a?n=32")});
  ASSERT_FALSE(chunked);
  EXPECT_EQ(chunked.error().OpErr, ErrNeedToHandle);
  EXPECT_EQ(chunked.error().RawErr, common::ErrUnsupportedTransferEncoding);
  ASSERT_TRUE(chunked.error().Resp);
  EXPECT_EQ(readAll(*chunked.error().Resp->Body), data(32));

  auto missing = op->GetObject({.Key = url("/none")});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().OpErr, ErrUndefined);
  EXPECT_EQ(missing.error().RawErr, ErrUndefined);

  http::StringReader body("x");
  auto put = op->PutObject({.Key = "k", .Length = 1, .Body = &body});
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().OpErr, ErrUnsupportedFunction);
  EXPECT_EQ(put.error().RawErr, ErrUnsupportedFunction);
  op->ModifyHostConv("h", {"10.0.0.1"});  // no resolver: nothing happens
  ReqListObjects lr{.MaxKeys = 1};
  EXPECT_FALSE(op->ListObjects(lr));
  EXPECT_FALSE(op->HeadBucket({}));
  EXPECT_EQ(op->Type(), "http_operator");
}

TEST_F(URLOperatorTest, PrivateLinkPortAndHostHeader) {
  BucketInfo info{.Name = "urls", .Region = "r1", .Proto = 4};
  info.HijackReqIp = "127.0.0.1";
  info.HijackReqPort = fake_->port();
  info.HostConvs = HostConvMap{{"*", {"127.0.0.1"}}};
  auto si = std::make_shared<server::model::ScannerInfo>();
  si->Type = common::ScannerType::TableScan;
  si->Endpoint.Vendor = 129;  // a URL list at an address
  si->Endpoint.Endpoint = url("/plain/list");
  auto op = NewHTTPOperator(info, si);
  ASSERT_TRUE(op);
  const std::string want = "h.convoy.test:" + std::to_string(fake_->port());
  for (const char* u : {"http://h.convoy.test/echo-host", "http://h.convoy.test:9999/echo-host"}) {
    auto g = op->GetObject({.Key = u});
    ASSERT_TRUE(g) << u << ": " << g.error().RawErr.Text();
    EXPECT_EQ(readAll(*g->Body), want) << u;  // dialled at the link, the link's port named once
  }
  EXPECT_EQ(op->getHost("h:1"), "h:" + std::to_string(fake_->port()));
  EXPECT_EQ(NewSimpleHTTPOperator()->getHost("h:1"), "h:1");
}

TEST_F(URLOperatorTest, WebReaderRangesRefusalsAndRedirects) {
  auto transport = NewHTTPTransport(std::nullopt);
  const std::string all = data(64);
  auto readFrom = [&](WebScanReader& r, int64_t offset) -> std::optional<std::string> {
    auto b = r.GetReadCloser(r.DownloadAddr, offset, nullptr);
    EXPECT_TRUE(b) << (b ? "" : b.error().RawErr.Text());
    if (!b || !*b) return std::nullopt;
    return readAll(**b);
  };
  WebScanReader plain(url("/plain/l?n=64"), transport);
  ASSERT_TRUE(plain.IsExist(nullptr));
  EXPECT_EQ(readFrom(plain, 0), all);
  EXPECT_EQ(readFrom(plain, 60), all.substr(60));

  // A 200 to "bytes=N-" is the whole list: the stream still starts at N.
  WebScanReader ignoring(url("/ignore-range/l?n=64"), transport);
  EXPECT_EQ(readFrom(ignoring, 10), all.substr(10));
  EXPECT_EQ(readFrom(ignoring, 64), std::nullopt);

  WebScanReader norange(url("/norange/l?n=64"), transport);
  auto ex = norange.IsExist(nullptr);
  ASSERT_FALSE(ex);
  EXPECT_EQ(ex.error().OpErr, ErrUnsupportedFunction);
  auto nb = norange.GetReadCloser(norange.DownloadAddr, 0, nullptr);
  ASSERT_FALSE(nb);
  EXPECT_EQ(nb.error().OpErr, ErrUnsupportedFunction);

  WebScanReader missing(url("/none"), transport);
  auto me = missing.IsExist(nullptr);
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error().OpErr, ErrKeyNotFound);

  // Up to ten redirects are followed; an eleventh fails.
  WebScanReader redirected(url("/redirect/9/plain/l?n=64"), transport);
  ASSERT_TRUE(redirected.IsExist(nullptr));
  EXPECT_EQ(readFrom(redirected, 3), all.substr(3));
  WebScanReader tooMany(url("/redirect/10/plain/l?n=64"), transport);
  EXPECT_FALSE(tooMany.GetReadCloser(tooMany.DownloadAddr, 0, nullptr));
}

TEST(URLOperatorNginx, LargeBodiesSignalStreamingWithoutRanges) {
  harness::TempDir root;
  const int fd = ::open(root.file("big.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, int64_t(6) << 30), 0);  // sparse 6 GiB
  ::close(fd);
  harness::NginxServer::Options opts;
  opts.root = root.path();
  auto srv = harness::NginxServer::Start(opts);
  ASSERT_TRUE(srv) << srv.error().Text();
  auto op = NewSimpleHTTPOperator();
  auto whole = op->GetObject({.Key = (*srv)->Url("/big.bin")});
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().OpErr, ErrNeedToHandle);
  ASSERT_TRUE(whole.error().Resp);
  EXPECT_EQ(whole.error().Resp->ContentLength, int64_t(6) << 30);
  whole.error().Resp->Body->Close();
  auto ranged = op->GetObject({.Key = (*srv)->Url("/big.bin"), .Offset = 0, .Length = 1023, .URLUseRange = true});
  ASSERT_TRUE(ranged) << ranged.error().RawErr.Text();
  EXPECT_EQ(readAll(*ranged->Body).size(), 1024u);
  auto head = op->HeadObject({.Key = (*srv)->Url("/big.bin")});
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->URLSupportRange);
  EXPECT_EQ(head->ContentLength, int64_t(6) << 30);

  // The web reader on nginx: 416 at the end of a list is no stream.
  harness::WriteFile(root.file("list.txt"), "http://h/1\nhttp://h/2\n");
  WebScanReader reader((*srv)->Url("/list.txt"), NewHTTPTransport(std::nullopt));
  ASSERT_TRUE(reader.IsExist(nullptr));
  auto atEnd = reader.GetReadCloser(reader.DownloadAddr, 22, nullptr);
  ASSERT_TRUE(atEnd);
  EXPECT_FALSE(*atEnd);
  auto mid = reader.GetReadCloser(reader.DownloadAddr, 11, nullptr);
  ASSERT_TRUE(mid && *mid);
  EXPECT_EQ(readAll(**mid), "http://h/2\n");
  // A table scanner over it, resuming by byte position.
  TableScanner table(op.get(), std::make_shared<WebScanReader>((*srv)->Url("/list.txt"), NewHTTPTransport(std::nullopt)));
  ReqListObjects req{.Bucket = "b", .MaxKeys = 1, .URLFastList = true};
  auto p1 = table.ListObjects(req);
  ASSERT_TRUE(p1);
  ASSERT_EQ(p1->Keys.size(), 1u);
  EXPECT_EQ(p1->ScannerOffset, 11);
  req.ScannerOffset = p1->ScannerOffset;
  auto p2 = table.ListObjects(req);
  ASSERT_TRUE(p2);
  ASSERT_EQ(p2->Keys.size(), 1u);
  EXPECT_EQ(p2->Keys[0].Key, "http://h/2");
}

}  // namespace
}  // namespace convoy::api
