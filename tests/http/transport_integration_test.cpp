// The operator transport against nginx: private-link dialing over TLS and a
// proxy swapped while requests run.
#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "api/http_transport.h"
#include "tests/harness/nginx.h"

namespace convoy::api {
namespace {

namespace hs = convoy::tests::harness;
using namespace std::chrono_literals;

http::Request get(std::string url) {
  http::Request r;
  r.url = std::move(url);
  return r;
}

Result<std::string> fetch(HTTPTransport& t, const std::string& url, std::string* via = nullptr) {
  CONVOY_ASSIGN_OR_RETURN(auto resp, t.RoundTrip(Background(), get(url)));
  if (via) *via = resp->header.Get("X-Via");
  CONVOY_ASSIGN_OR_RETURN(std::string body, http::ReadAll(*resp->Body));
  if (resp->StatusCode != 200) return Unexpected(Error::New("status " + resp->Status + ": " + body));
  return body;
}

// A host name that resolves nowhere reaches nginx only through the host map;
// TLS verification passes only if the server name stays the endpoint's.
TEST(TransportIntegration, PrivateLinkKeepsTlsNameAndHostHeader) {
  hs::TempDir certs;
  const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=store.example.invalid"
                          " -addext subjectAltName=DNS:store.example.invalid,DNS:b.store.example.invalid"
                          " -keyout " + certs.file("key.pem") + " -out " + certs.file("cert.pem") + " 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const int tlsPort = hs::FreePort();
  hs::NginxServer::Options o;
  o.root = certs.path();
  o.extraHttp = "server { listen 127.0.0.1:" + std::to_string(tlsPort) + " ssl;\n"
                "  ssl_certificate " + certs.file("cert.pem") + ";\n"
                "  ssl_certificate_key " + certs.file("key.pem") + ";\n"
                "  location / { return 200 \"$http_host|$ssl_server_name\"; } }\n";
  auto nginx = hs::NginxServer::Start(o);
  ASSERT_TRUE(nginx.has_value()) << nginx.error().Text();
  ASSERT_TRUE(hs::WaitForPort(tlsPort, 10s));

  // The first mapped address refuses; the second is nginx.
  auto hosts = RegisterHostMap("https://store.example.invalid", "b", {"127.0.0.2", "127.0.0.1"});
  ASSERT_TRUE(hosts.has_value() && hosts->has_value());
  TransportSettings s;
  s.caFile = certs.file("cert.pem");
  auto t = NewHTTPTransport("", NewCustomHostResolver(**hosts), s);
  ASSERT_NE(t, nullptr);
  const std::string port = std::to_string(tlsPort);
  for (const std::string host : {"store.example.invalid", "b.store.example.invalid"}) {
    auto body = fetch(*t, "https://" + host + ":" + port + "/obj");
    ASSERT_TRUE(body.has_value()) << body.error().Text();
    EXPECT_EQ(*body, host + ":" + port + "|" + host);
  }

  // Every mapped address refusing: the first one's error comes back.
  auto dead = NewHTTPTransport("", NewCustomHostResolver(HostMap{{"store.example.invalid", {"127.0.0.2", "127.0.0.3"}}}), s);
  auto failed = dead->RoundTrip(Background(), get("https://store.example.invalid:" + port + "/obj"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "dial tcp 127.0.0.2:" + port + ": connect: connection refused");
}

TEST(TransportIntegration, ProxySwapUnderLoad) {
  hs::TempDir root;
  const std::string data(300'000, 'p');
  hs::WriteFile(root.file("obj"), data);
  const int pa = hs::FreePort(), pb = hs::FreePort();
  hs::NginxServer::Options o;
  o.root = root.path();
  auto proxyBlock = [](int port, const char* name) {
    // A forward proxy: absolute-form requests are passed on to the origin they name.
    return "server { listen 127.0.0.1:" + std::to_string(port) + ";\n"
           "  location / { proxy_pass http://$http_host; proxy_http_version 1.1; proxy_set_header Connection \"\";"
           " add_header X-Via " + name + " always; } }\n";
  };
  o.extraHttp = proxyBlock(pa, "A") + proxyBlock(pb, "B");
  auto nginx = hs::NginxServer::Start(o);
  ASSERT_TRUE(nginx.has_value()) << nginx.error().Text();
  ASSERT_TRUE(hs::WaitForPort(pa, 10s) && hs::WaitForPort(pb, 10s));
  const std::string url = (*nginx)->Url("/obj");

  // Proxy settings of the environment play no part either way.
  ::setenv("no_proxy", "*", 1);
  ::setenv("NO_PROXY", "*", 1);
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  auto direct = NewHTTPTransport("");
  std::string via = "unset";
  auto body = fetch(*direct, url, &via);
  ASSERT_TRUE(body.has_value()) << body.error().Text();
  EXPECT_EQ(via, "");

  auto t = NewHTTPTransport("http://127.0.0.1:" + std::to_string(pa));
  ASSERT_NE(t, nullptr);
  std::atomic<bool> swapped{false}, stop{false};
  std::atomic<int> viaA{0}, viaB{0}, failures{0}, lateViaA{0};
  std::vector<std::jthread> workers;
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([&] {
      while (!stop) {
        const bool after = swapped;
        std::string via;
        auto body = fetch(*t, url, &via);
        if (!body || *body != data) {
          ++failures;
          continue;
        }
        if (via == "A") ++viaA, lateViaA += after ? 1 : 0;
        else if (via == "B") ++viaB;
        else ++failures;
      }
    });
  }
  // Conditions, not fixed waits: under a loaded sanitizer run a request
  // can take longer than any fixed window.
  auto waitFor = [](const std::function<bool()>& cond) {
    for (int i = 0; i < 3000 && !cond(); ++i) std::this_thread::sleep_for(10ms);
  };
  waitFor([&] { return viaA.load() >= 8; });
  changeProxy(t.get(), "http://127.0.0.1:" + std::to_string(pb));
  swapped = true;
  waitFor([&] { return viaB.load() >= 8; });
  stop = true;
  workers.clear();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(viaA.load(), 0);
  EXPECT_GT(viaB.load(), 0);
  EXPECT_EQ(lateViaA.load(), 0);  // requests begun after the swap never use the old proxy
}

}  // namespace
}  // namespace convoy::api
