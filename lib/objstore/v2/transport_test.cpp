#include "lib/objstore/v2/transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include "lib/objstore/v2/access_log.h"

namespace nox {
namespace {

using namespace std::chrono_literals;

TEST(DNSCache, ExpiryInstant) {
  convoy::ManualClock clock;
  cache c(60s, &clock);
  c.Put("h", {"10.0.0.1"});
  clock.Advance(60s);
  ASSERT_NE(c.Get("h"), nullptr);  // valid at the exact instant of expiry
  clock.Advance(1ns);
  EXPECT_EQ(c.Get("h"), nullptr);
  c.Put("h", {"10.0.0.2"});
  ASSERT_NE(c.Get("h"), nullptr);
  EXPECT_EQ(c.Get("h")->front(), "10.0.0.2");
}

TEST(DNSCache, HundredAndFirstPutEvictsTheEarliest) {
  convoy::ManualClock clock;
  cache c(3600s, &clock);
  for (int i = 0; i < 100; ++i) {
    c.Put("host" + std::to_string(i), {"10.0.0.1"});
    clock.Advance(1s);
  }
  EXPECT_EQ(c.size(), 100u);
  c.Put("host100", {"10.0.0.1"});
  EXPECT_EQ(c.size(), 100u);
  EXPECT_EQ(c.Get("host0"), nullptr);
  EXPECT_NE(c.Get("host1"), nullptr);
  EXPECT_NE(c.Get("host100"), nullptr);
}

TEST(DNSCache, RemoveReplacesTheList) {
  convoy::ManualClock clock;
  cache c(60s, &clock);
  c.Put("h", {"a", "b"});
  auto held = c.Get("h");
  c.Remove("h", "a");
  EXPECT_EQ(held->size(), 2u);  // a reader's list is never changed
  EXPECT_EQ(*c.Get("h"), std::vector<std::string>{"b"});
  c.Remove("h", "b");
  EXPECT_EQ(c.Get("h"), nullptr);
}

TEST(DNSCache, WrappedHost) {
  const std::string e = "nox-cn-beijing." + ServiceDomain();
  EXPECT_EQ(wrappedHost("bucket-a." + e), e);
  EXPECT_EQ(wrappedHost("bucket-b." + e), e);
  EXPECT_EQ(wrappedHost("x.bucket-a." + e), "x.bucket-a." + e);
  EXPECT_EQ(wrappedHost("bucket-a.example.com"), "bucket-a.example.com");
}

// A listener on one loopback address.
struct Listener {
  int fd = -1;
  int port = 0;
  explicit Listener(const char* ip) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, 64), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
};

std::string peerOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len);
  char buf[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
  return buf;
}

TEST(TimeoutDialer, RefusedCachedAddressIsDropped) {
  Listener l("127.0.0.1");
  std::atomic<int> lookups{0};
  auto r = newResolver(60s, [&](const std::string&) -> Result<std::vector<std::string>> {
    ++lookups;
    return std::vector<std::string>{"127.0.0.2", "127.0.0.1"};
  });
  TimeoutDialer d(1s, 0s, r);
  const std::string addr = "store.test:" + std::to_string(l.port);
  auto cached = [&] { return r->Cache().Get("store.test"); };
  for (int i = 0; i < 64 && (!cached() || cached()->size() == 2); ++i) {
    auto fd = d.DialContext(convoy::Background(), "tcp", addr);
    ASSERT_TRUE(fd) << fd.error().Text();
    EXPECT_EQ(peerOf(fd->get()), "127.0.0.1");
  }
  EXPECT_EQ(*r->Cache().Get("store.test"), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(lookups.load(), 1);

  // Every cached address refuses: the entry goes and the name is dialled.
  auto r2 = newResolver(60s, [](const std::string&) -> Result<std::vector<std::string>> {
    return std::vector<std::string>{"127.0.0.2"};
  });
  TimeoutDialer d2(1s, 0s, r2);
  auto fd = d2.DialContext(convoy::Background(), "tcp", "127.0.0.1:" + std::to_string(l.port));
  ASSERT_TRUE(fd) << fd.error().Text();
  EXPECT_EQ(r2->Cache().Get("127.0.0.1"), nullptr);

  // A lookup error fails the dial at once.
  auto r3 = newResolver(60s, [](const std::string&) -> Result<std::vector<std::string>> {
    return convoy::Unexpected(Error::New("lookup failed"));
  });
  auto bad = TimeoutDialer(1s, 0s, r3).DialContext(convoy::Background(), "tcp", "127.0.0.1:1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "lookup failed");
}

TEST(Proxy, Url) {
  EXPECT_EQ(Proxy("http://proxy.local", 3128).Url(), "http://proxy.local:3128");
  EXPECT_EQ(Proxy("http://proxy.local", 3128).WithAuth("u", "p@ss").Url(), "http://u:p%40ss@proxy.local:3128");
  EXPECT_EQ(Proxy("http://proxy.local", 3128).WithAuth("u", "").Url(), "http://u@proxy.local:3128");

  TransportConfig cfg = DefaultTransportConfig();
  cfg.Proxy = std::make_shared<Proxy>("http://proxy.local", 3128);
  cfg.Proxy->WithAuth("u", "p");
  EXPECT_EQ(NewDefaultTransport(cfg)->HTTPClient().Proxy(), "http://u:p@proxy.local:3128");
  cfg.Proxy = std::make_shared<Proxy>("http://bad host", 3128);  // does not parse: no proxy
  EXPECT_EQ(NewDefaultTransport(cfg)->HTTPClient().Proxy(), "");
  cfg.Proxy = std::make_shared<Proxy>("", 3128);
  EXPECT_EQ(NewDefaultTransport(cfg)->HTTPClient().Proxy(), "");
}

TEST(AccessLog, Lines) {
  EXPECT_EQ(ToMillis(convoy::TimePoint{std::chrono::nanoseconds(1999900)}), 1);
  EXPECT_EQ(buildPrefix(std::nullopt), "");
  EXPECT_EQ(buildPrefix(StringPtr("r1")), "[requestId: r1] ");
  accessLogRequest noReply;
  noReply.actionStartMs = GetUnixTimeMs();
  EXPECT_TRUE(noReply.Line("GET", "h", "/a%20b", nullptr).starts_with(
      ", method: GET, host: h, request uri: /a%20b, dns cost: -1 ms, dial cost: -1 ms, tls handshake cost: -1 ms, "
      "send headers and body cost: -1 ms, wait response cost: -1 ms, request cost: "));
  accessLogRequest pooled;
  pooled.actionStartMs = GetUnixTimeMs();
  convoy::http::Timings t;
  t.reusedConnection = true;
  t.requestSent = 1ms;
  t.firstByte = 3ms;
  pooled.fromTimings(t, 0);
  convoy::http::Header h;
  std::string line = pooled.Line("HEAD", "h", "/", &h);
  EXPECT_TRUE(line.starts_with("[requestId: ] , method: HEAD")) << line;
  EXPECT_NE(line.find("dns cost: -1 ms, dial cost: -1 ms, tls handshake cost: -1 ms, send headers and body cost: 0 ms, "
                      "wait response cost: 2 ms"),
            std::string::npos)
      << line;
}

}  // namespace
}  // namespace nox
