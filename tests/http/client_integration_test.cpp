// The HTTP layer against real servers: nginx, s3rver, a Python echo fake and
// a stalling server of our own, all on loopback ports started here.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "lib/platform/http/client.h"
#include "tests/harness/nginx.h"
#include "tests/harness/python_fake.h"
#include "tests/harness/s3rver.h"
#include "tests/harness/stall_server.h"

namespace convoy::http {
namespace {

namespace hs = convoy::tests::harness;
using namespace std::chrono_literals;

constexpr int64_t kBig = int64_t(2) << 30;  // 2 GiB, sparse

long statusKiB(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

std::string randomText(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>('a' + rng() % 26);
  return s;
}

Request req(std::string url, std::string method = "GET") {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

Request put(std::string url, std::unique_ptr<Reader> body, int64_t length) {
  Request r = req(std::move(url), "PUT");
  r.body = std::move(body);
  r.contentLength = length;
  return r;
}

// Reads a body to its end.
Result<std::string> slurp(Response& r) { return ReadAll(*r.Body); }

class NginxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new hs::TempDir();
    small_ = randomText(1 << 20, 42);
    hs::WriteFile(root_->file("small.bin"), small_);
    const int fd = ::open(root_->file("big.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_EQ(::ftruncate(fd, kBig), 0);
    ::close(fd);
    hs::NginxServer::Options o;
    o.root = root_->path();
    o.extraLocations =
        "location = /redirect { return 302 /small.bin; }\n"
        "location = /meta { add_header x-nox-meta-foo bar; add_header X-NOX-META-Bar-Baz q; return 200 ok; }\n";
    auto srv = hs::NginxServer::Start(o);
    ASSERT_TRUE(srv.has_value()) << srv.error().Text();
    nginx_ = srv->release();
  }
  static void TearDownTestSuite() {
    delete nginx_;
    delete root_;
  }

  static inline hs::TempDir* root_ = nullptr;
  static inline hs::NginxServer* nginx_ = nullptr;
  static inline std::string small_;
};

TEST_F(NginxTest, SparseTwoGiBStreamsWithFlatMemory) {
  Client client;
  const long before = statusKiB("VmRSS:");
  auto resp = client.Do(Background(), req(nginx_->Url("/big.bin")));
  ASSERT_TRUE(resp.has_value()) << resp.error().Text();
  ASSERT_EQ((*resp)->StatusCode, 200);
  EXPECT_EQ((*resp)->ContentLength, kBig);
  std::vector<char> buf(1 << 20);
  const std::vector<char> zeros(buf.size(), 0);
  int64_t total = 0;
  const auto t0 = std::chrono::steady_clock::now();
  while (true) {
    auto n = (*resp)->Body->Read(buf);
    ASSERT_TRUE(n.has_value()) << n.error().Text();
    if (*n == 0) break;
    ASSERT_EQ(std::memcmp(buf.data(), zeros.data(), *n), 0);
    total += static_cast<int64_t>(*n);
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(total, kBig);
  const long peak = statusKiB("VmHWM:");
  std::printf("2 GiB stream: %.2f s, %.0f MiB/s, RSS before %ld KiB, peak %ld KiB\n", secs,
              static_cast<double>(total) / (1 << 20) / secs, before, peak);
#if !defined(__SANITIZE_ADDRESS__)  // ASan's quarantine keeps freed blocks resident
  // The body is pulled through a bounded buffer: memory stays far below the size.
  EXPECT_LT(peak - before, 64 * 1024);
#endif
}

TEST_F(NginxTest, RangedReads) {
  Client client;
  struct Case {
    std::string range;
    size_t off, len;
  };
  const std::vector<Case> cases = {
      {"bytes=0-9", 0, 10},
      {"bytes=1000-1999", 1000, 1000},
      {"bytes=1048570-", 1048570, 6},
      {"bytes=-5", (1 << 20) - 5, 5},
  };
  for (const auto& c : cases) {
    Request req = convoy::http::req(nginx_->Url("/small.bin"));
    req.header.Set("Range", c.range);
    auto resp = client.Do(Background(), std::move(req));
    ASSERT_TRUE(resp.has_value()) << resp.error().Text();
    EXPECT_EQ((*resp)->StatusCode, 206) << c.range;
    EXPECT_EQ((*resp)->ContentLength, static_cast<int64_t>(c.len)) << c.range;
    EXPECT_EQ((*resp)->header.Get("Content-Range"),
              "bytes " + std::to_string(c.off) + "-" + std::to_string(c.off + c.len - 1) + "/1048576");
    auto body = slurp(**resp);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(*body, small_.substr(c.off, c.len)) << c.range;
  }
  // Sequential requests share one kept-alive connection.
  auto again = client.Do(Background(), req(nginx_->Url("/small.bin")));
  ASSERT_TRUE(again.has_value());
  ASSERT_TRUE(slurp(**again).has_value());
  EXPECT_TRUE((*again)->Body->GetTimings().reusedConnection);
}

TEST_F(NginxTest, ChunkedReplyHasNoLength) {
  Client client;
  auto resp = client.Do(Background(), req(nginx_->Url("/chunked/small.bin")));
  ASSERT_TRUE(resp.has_value()) << resp.error().Text();
  EXPECT_EQ((*resp)->StatusCode, 200);
  EXPECT_EQ((*resp)->ContentLength, -1);
  EXPECT_EQ((*resp)->header.Get("transfer-encoding"), "chunked");
  auto body = slurp(**resp);
  ASSERT_TRUE(body.has_value()) << body.error().Text();
  EXPECT_EQ(*body, small_);
}

TEST_F(NginxTest, RedirectsAreReturnedAndHeaderNamesCanonical) {
  Client client;
  auto resp = client.Do(Background(), req(nginx_->Url("/redirect")));
  ASSERT_TRUE(resp.has_value());
  EXPECT_EQ((*resp)->StatusCode, 302);
  EXPECT_EQ((*resp)->Status, "302 Moved Temporarily");
  EXPECT_NE((*resp)->header.Get("Location").find("/small.bin"), std::string::npos);

  auto meta = client.Do(Background(), req(nginx_->Url("/meta"), "HEAD"));
  ASSERT_TRUE(meta.has_value());
  std::vector<std::string> names;
  for (const auto& [k, v] : (*meta)->header) names.push_back(k);
  EXPECT_NE(std::find(names.begin(), names.end(), "X-Nox-Meta-Foo"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "X-Nox-Meta-Bar-Baz"), names.end());
  auto body = slurp(**meta);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(*body, "");
}

TEST_F(NginxTest, CancellationMidBody) {
  Client client;
  auto [ctx, cancel] = WithCancel(Background());
  auto resp = client.Do(ctx, req(nginx_->Url("/big.bin")));
  ASSERT_TRUE(resp.has_value());
  std::vector<char> buf(1 << 16);
  int64_t got = 0;
  while (got < (8 << 20)) {
    auto n = (*resp)->Body->Read(buf);
    ASSERT_TRUE(n.has_value());
    got += static_cast<int64_t>(*n);
  }
  cancel();
  Result<size_t> n;
  do {
    n = (*resp)->Body->Read(buf);  // what was buffered may still come out
  } while (n.has_value() && *n > 0);
  ASSERT_FALSE(n.has_value());
  EXPECT_TRUE(Is(n.error(), ErrCanceled));
}

TEST_F(NginxTest, PerHostCapMakesTheNextRequestWait) {
  ClientOptions opts;
  opts.maxConnsPerHost = 1;
  Client client(opts);
  auto first = client.Do(Background(), req(nginx_->Url("/big.bin")));
  ASSERT_TRUE(first.has_value());
  auto [ctx, cancel] = WithTimeout(Background(), 200ms);
  auto second = client.Do(ctx, req(nginx_->Url("/small.bin")));
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(Is(second.error(), ErrDeadlineExceeded));
  (*first)->Body->Close();
  auto third = client.Do(Background(), req(nginx_->Url("/small.bin")));
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ((*third)->StatusCode, 200);
}

// A server that stops sending must not hold a reader forever.
// Lengths that disagree make a malformed reply; a transfer coding wins over a
// length, so the body's real end is where the chunks end.
TEST(StallTest, ConflictingOrOverriddenLengths) {
  hs::StallServer twoLengths("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 10\r\n\r\n0123456789");
  hs::StallServer listed("HTTP/1.1 200 OK\r\nContent-Length: 5, 10\r\n\r\n0123456789");
  hs::StallServer sameTwice("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello");
  hs::StallServer chunked(
      "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
  Client client;
  for (auto* srv : {&twoLengths, &listed}) {
    auto resp = client.Do(Background(), req(srv->Url("/obj")));
    ASSERT_FALSE(resp.has_value());
    EXPECT_NE(resp.error().Text().find("conflicting Content-Length"), std::string::npos) << resp.error().Text();
  }
  auto same = client.Do(Background(), req(sameTwice.Url("/obj")));
  ASSERT_TRUE(same.has_value()) << same.error().Text();
  EXPECT_EQ((*same)->ContentLength, 5);
  auto c = client.Do(Background(), req(chunked.Url("/obj")));
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ((*c)->ContentLength, -1);
  auto body = slurp(**c);
  ASSERT_TRUE(body.has_value()) << body.error().Text();
  EXPECT_EQ(*body, "hello");
}

TEST(StallTest, TimeLimitsFireOnAStalledServer) {
  hs::StallServer partial("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nfirst bytes");
  hs::StallServer silent("");
  ClientOptions opts;
  opts.inactivityTimeout = 300ms;
  Client client(opts);

  auto resp = client.Do(Background(), req(partial.Url("/obj")));
  ASSERT_TRUE(resp.has_value()) << resp.error().Text();
  char buf[64];
  auto n = (*resp)->Body->Read(buf);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string(buf, *n), "first bytes");
  const auto t0 = std::chrono::steady_clock::now();
  n = (*resp)->Body->Read(buf);
  ASSERT_FALSE(n.has_value());
  EXPECT_TRUE(Is(n.error(), ErrInactivityTimeout)) << n.error().Text();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);

  // No reply at all: the response-header limit (here tighter) ends the wait.
  Request req = convoy::http::req(silent.Url("/obj"));
  req.responseHeaderTimeout = 200ms;
  req.inactivityTimeout = 10s;
  auto none = client.Do(Background(), std::move(req));
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(Is(none.error(), ErrResponseHeaderTimeout)) << none.error().Text();

  // A TLS server that never answers the handshake.
  ClientOptions tlsOpts;
  tlsOpts.tlsHandshakeTimeout = 200ms;
  Client tlsClient(tlsOpts);
  auto hs = tlsClient.Do(Background(), convoy::http::req("https://127.0.0.1:" + std::to_string(silent.port()) + "/"));
  ASSERT_FALSE(hs.has_value());
  EXPECT_TRUE(Is(hs.error(), ErrTLSHandshakeTimeout)) << hs.error().Text();

  // Cancellation wakes a reader blocked on a silent server.
  auto [ctx, cancel] = WithCancel(Background());
  std::jthread canceller([c = cancel] {
    std::this_thread::sleep_for(200ms);
    c();
  });
  Request wait = convoy::http::req(silent.Url("/obj"));
  wait.inactivityTimeout = Duration{0};
  auto canceled = client.Do(ctx, std::move(wait));
  ASSERT_FALSE(canceled.has_value());
  EXPECT_TRUE(Is(canceled.error(), ErrCanceled)) << canceled.error().Text();
}

// A request body produced piece by piece, pulled as the client sends.
class CountingReader : public Reader {
 public:
  CountingReader(size_t total, bool failMidway = false) : left_(total), fail_(failMidway), total_(total) {}
  Result<size_t> Read(std::span<char> buf) override {
    if (fail_ && left_ < total_ / 2) return Unexpected(Error::New("source went away"));
    const size_t n = std::min(buf.size(), std::min<size_t>(left_, 7777));
    std::memset(buf.data(), 'x', n);
    left_ -= n;
    ++calls_;
    return n;
  }
  size_t left_;
  bool fail_;
  size_t total_;
  int calls_ = 0;
};

TEST(EchoTest, RequestBodiesArePulledFromTheCallersStream) {
  auto fake = hs::PythonFake::Start("tests/fakes/echo_fake.py");
  ASSERT_TRUE(fake.has_value()) << fake.error().Text();
  const std::string base = "http://127.0.0.1:" + std::to_string((*fake)->port());
  Client client;
  for (int64_t declared : {int64_t(3'000'000), int64_t(-1)}) {
    Request req = put(base + "/o", std::make_unique<CountingReader>(3'000'000), declared);
    req.header.Set("x-nox-meta-k", "v");
    auto resp = client.Do(Background(), std::move(req));
    ASSERT_TRUE(resp.has_value()) << resp.error().Text();
    auto body = slurp(**resp);
    ASSERT_TRUE(body.has_value());
    EXPECT_NE(body->find("\"length\": 3000000"), std::string::npos) << *body;
    EXPECT_NE(body->find(declared < 0 ? "\"Transfer-Encoding\", \"chunked\"" : "\"Content-Length\", \"3000000\""),
              std::string::npos)
        << *body;
    EXPECT_NE(body->find("\"X-Nox-Meta-K\", \"v\""), std::string::npos);
    EXPECT_EQ(body->find("Expect"), std::string::npos);  // never added behind the caller's back
    EXPECT_EQ((*resp)->header.Get("X-Nox-Meta-Foo"), "bar");
  }
  // A failing source fails the request with its own error.
  Request bad = put(base + "/o", std::make_unique<CountingReader>(3'000'000, true), 3'000'000);
  auto resp = client.Do(Background(), std::move(bad));
  ASSERT_FALSE(resp.has_value());
  EXPECT_NE(resp.error().Text().find("source went away"), std::string::npos) << resp.error().Text();
}

TEST(S3rverTest, RawPutAndGet) {
  ASSERT_TRUE(hs::S3rverInstalled()) << "npm test peers missing: run scripts/setup.sh";
  auto s3 = hs::S3rverServer::Start("bucket");
  ASSERT_TRUE(s3.has_value()) << s3.error().Text();
  Client client;
  const std::string url = (*s3)->Endpoint() + "/bucket/dir/a%20b.txt";
  const std::string data = randomText(200'000, 9);
  Request up = put(url, std::make_unique<StringReader>(data), static_cast<int64_t>(data.size()));
  up.header.Set("Content-Type", "text/plain");
  up.header.Set("x-amz-meta-color", "blue");
  auto p = client.Do(Background(), std::move(up));
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  auto pbody = slurp(**p);
  ASSERT_EQ((*p)->StatusCode, 200) << (pbody ? *pbody : "");
  EXPECT_FALSE((*p)->header.Get("ETag").empty());

  auto g = client.Do(Background(), req(url));
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ((*g)->StatusCode, 200);
  EXPECT_EQ((*g)->header.Get("X-Amz-Meta-Color"), "blue");
  auto gbody = slurp(**g);
  ASSERT_TRUE(gbody.has_value());
  EXPECT_EQ(*gbody, data);

  // A copy as the executor makes one: the source's body is the target's request body.
  auto src = client.Do(Background(), req(url));
  ASSERT_TRUE(src.has_value());
  const int64_t len = (*src)->ContentLength;
  auto cp = client.Do(Background(), put((*s3)->Endpoint() + "/bucket/copy", std::move((*src)->Body), len));
  ASSERT_TRUE(cp.has_value()) << cp.error().Text();
  EXPECT_EQ((*cp)->StatusCode, 200);
  ASSERT_TRUE(slurp(**cp).has_value());
  auto back = client.Do(Background(), req((*s3)->Endpoint() + "/bucket/copy"));
  ASSERT_TRUE(back.has_value());
  auto copied = slurp(**back);
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(*copied, data);

  auto missing = client.Do(Background(), req((*s3)->Endpoint() + "/bucket/none"));
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ((*missing)->StatusCode, 404);
  auto mbody = slurp(**missing);
  ASSERT_TRUE(mbody.has_value());
  EXPECT_NE(mbody->find("NoSuchKey"), std::string::npos);
}

}  // namespace
}  // namespace convoy::http
