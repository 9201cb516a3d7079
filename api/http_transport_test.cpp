#include "api/http_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace convoy::api {
namespace {

// A listening socket on 127.0.0.1 (connections complete in its backlog).
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = std::to_string(ntohs(a.sin_port));
    ::listen(fd_, 16);
  }
  ~Listener() { ::close(fd_); }
  const std::string& port() const { return port_; }

 private:
  int fd_;
  std::string port_;
};

std::string peerOf(const http::UniqueFd& fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getpeername(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
  char ip[INET_ADDRSTRLEN] = {0};
  ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

TEST(RegisterHostMap, HostsOfEndpoints) {
  const std::vector<std::string> addrs = {"10.0.0.7", "10.0.0.8"};
  struct Case {
    std::string endpoint;
    std::vector<std::string> keys;  // empty: no map
    std::string err;                // part of the error text
  };
  const std::vector<Case> cases = {
      {"https://s3.example.com", {"b.s3.example.com", "s3.example.com"}, ""},
      {"s3.example.com", {"b.s3.example.com", "s3.example.com"}, ""},
      {"http://s3.example.com:9000/x?y#z", {"b.s3.example.com:9000", "s3.example.com:9000"}, ""},
      {"http://", {}, ""},
      {"", {}, ""},
      {"http://a b.com", {}, "parse \"http://a b.com\": invalid character \" \" in host name"},
      {"http://h:port", {}, "invalid port \":port\" after host"},
      {"1.2.3.4:80", {}, "first path segment in URL cannot contain colon"},
      {"://x", {}, "missing protocol scheme"},
      {"http://h/%zz", {}, "invalid URL escape \"%zz\""},
      {"http://h/\x01", {}, "net/url: invalid control character in URL"},
  };
  for (const auto& c : cases) {
    auto m = RegisterHostMap(c.endpoint, "b", addrs);
    if (!c.err.empty()) {
      ASSERT_FALSE(m.has_value()) << c.endpoint;
      EXPECT_NE(m.error().Text().find(c.err), std::string::npos) << m.error().Text();
      continue;
    }
    ASSERT_TRUE(m.has_value()) << c.endpoint << ": " << m.error().Text();
    if (c.keys.empty()) {
      EXPECT_FALSE(m->has_value()) << c.endpoint;
      continue;
    }
    ASSERT_TRUE(m->has_value());
    std::vector<std::string> keys;
    for (const auto& [k, v] : **m) {
      keys.push_back(k);
      EXPECT_EQ(v, addrs);
    }
    EXPECT_EQ(keys, c.keys) << c.endpoint;
  }
  EXPECT_EQ(RegisterHostMapForUrlPrivateLink("http://x", "b", addrs), (HostMap{{"*", addrs}}));
}

TEST(CustomDialer, MappedAddressesInOrderFirstErrorKept) {
  Listener l;
  // 127.0.0.2 and 127.0.0.3 refuse: the listener is bound to 127.0.0.1 only.
  auto d = NewCustomHostResolver(HostMap{{"h", {"127.0.0.2", "127.0.0.1"}}, {"dead", {"127.0.0.2", "127.0.0.3"}}});
  auto fd = d->CustomDialContext(Background(), "tcp", "h:" + l.port());
  ASSERT_TRUE(fd.has_value()) << fd.error().Text();
  EXPECT_EQ(peerOf(*fd), "127.0.0.1:" + l.port());

  auto dead = d->CustomDialContext(Background(), "tcp", "dead:" + l.port());
  ASSERT_FALSE(dead.has_value());
  auto* de = As<http::DialError>(dead.error());
  ASSERT_NE(de, nullptr);
  EXPECT_EQ(de->addr, "127.0.0.2:" + l.port());
  EXPECT_EQ(dead.error().Text(), "dial tcp 127.0.0.2:" + l.port() + ": connect: connection refused");

  // Not in the map: ordinary resolution.
  auto plain = d->CustomDialContext(Background(), "tcp", "localhost:" + l.port());
  ASSERT_TRUE(plain.has_value()) << plain.error().Text();

  // A done context stops the list before the next attempt, carrying its error.
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  auto stopped = d->CustomDialContext(ctx, "tcp", "h:" + l.port());
  ASSERT_FALSE(stopped.has_value());
  EXPECT_TRUE(Is(stopped.error(), ErrCanceled));
  EXPECT_EQ(As<http::DialError>(stopped.error())->addr, "127.0.0.2:" + l.port());

  auto bad = d->CustomDialContext(Background(), "tcp", "no-port");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "address no-port: missing port in address");
}

TEST(CustomDialer, LookupAndEditHost) {
  auto v1 = NewCustomHostResolver(std::nullopt);
  EXPECT_TRUE(v1->LookupIP(Background(), "h").first.empty());
  v1->EditHost("h", {"10.0.0.1"});
  v1->EditHost("h", {"10.0.0.2"});
  EXPECT_EQ(v1->LookupIP(Background(), "h").first, std::vector<std::string>{"10.0.0.2"});

  auto v2 = NewCustomHostResolverV2(HostMap{{"*", {"10.0.0.9"}}, {"own", {"10.0.0.1"}}});
  EXPECT_EQ(v2->LookupIP(Background(), "any").first, std::vector<std::string>{"10.0.0.9"});
  EXPECT_TRUE(v2->LookupIP(Background(), "own").first.empty());
  v2->EditHost("any", {"10.0.0.1"});
  EXPECT_EQ(v2->LookupIP(Background(), "any").first, std::vector<std::string>{"10.0.0.9"});
}

TEST(CustomDialerV2, StarSendsEveryHostThereNamedHostsResolve) {
  Listener l;
  auto d = NewCustomHostResolverV2(HostMap{{"*", {"127.0.0.1"}}, {"localhost", {"127.0.0.3"}}});
  auto any = d->CustomDialContext(Background(), "tcp", "store.invalid:" + l.port());
  ASSERT_TRUE(any.has_value()) << any.error().Text();
  EXPECT_EQ(peerOf(*any), "127.0.0.1:" + l.port());
  // "localhost" is named in the map: dialled by its own name, not at 127.0.0.3.
  auto own = d->CustomDialContext(Background(), "tcp", "localhost:" + l.port());
  ASSERT_TRUE(own.has_value()) << own.error().Text();
}

class LogCapture {
 public:
  LogCapture() {
    prev_ = SetTransportLogHook([this](std::string_view level, const std::string& line) {
      lines.push_back(std::string(level) + " " + line);
    });
  }
  ~LogCapture() { SetTransportLogHook(prev_); }
  std::vector<std::string> lines;

 private:
  TransportLogHook prev_;
};

TEST(HTTPTransport, ProxyTextsAtCreationAndChange) {
  LogCapture log;
  for (const auto& none : {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto t = NewHTTPTransport(none);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Proxy(), "");
  }
  EXPECT_EQ(NewHTTPTransport("://bad"), nullptr);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "warn [HttpClient]httpProxy parse failed, parse \"://bad\": missing protocol scheme");

  auto t = NewHTTPTransport("http://proxy-a:3128");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Proxy(), "http://proxy-a:3128");
  changeProxy(t.get(), "");  // an empty text never removes a proxy
  EXPECT_EQ(t->Proxy(), "http://proxy-a:3128");
  changeProxy(t.get(), "http://a b");
  EXPECT_EQ(t->Proxy(), "http://proxy-a:3128");
  changeProxy(t.get(), "http://user:secret@proxy-b:bad");  // the password never reaches the log
  EXPECT_EQ(t->Proxy(), "http://proxy-a:3128");
  changeProxy(t.get(), "http://user:pw@proxy-b:8080");
  EXPECT_EQ(t->Proxy(), "http://user:pw@proxy-b:8080");
  changeProxy(nullptr, "http://proxy-c:1");
  ASSERT_EQ(log.lines.size(), 4u);
  EXPECT_EQ(log.lines[1], "error change proxy, parse failed, parse \"http://a b\": invalid character \" \" in host name");
  EXPECT_EQ(log.lines[2],
            "error change proxy, parse failed, parse \"http://user:xxxxx@proxy-b:bad\": invalid port \":bad\" after host");
  EXPECT_EQ(log.lines[3], "info Proxy host changed to proxy-b:8080");  // the host only, never the password
}

}  // namespace
}  // namespace convoy::api
