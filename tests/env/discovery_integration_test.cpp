// Lookups through a fake discovery agent on a Unix socket and on loopback TCP:
// the query on the wire, the 15 s cache on a manual clock, revalidation by the
// result hash, failover when the agent fails or goes away; and the HTTP client
// that dials service names reaching a loopback server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "lib/env/discovery.h"
#include "lib/env/discovery_http.h"
#include "lib/env/stdlog.h"
#include "lib/platform/http/body.h"
#include "lib/platform/http/client.h"
#include "tests/harness/process.h"
#include "tests/harness/python_fake.h"

namespace env::discovery {
namespace {

namespace harness = convoy::tests::harness;
using namespace std::chrono_literals;
using nlohmann::json;

class DiscoveryIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sock_ = dir_.file("agent.sock");
    auto fake = harness::PythonFake::Start("tests/fakes/discovery_agent/agent.py", {"--unix", sock_});
    ASSERT_TRUE(fake) << fake.error().Text();
    agent_ = std::move(*fake);
    settings_.clock = &clock_;
    settings_.agent.vars = MapLookup({{"CONSUL_HTTP_HOST", "127.0.0.1"}, {"CONSUL_HTTP_PORT", tcpPort()}});
    prevSink_ = SetStdLogSink([this](std::string_view line) {
      std::lock_guard lk(logMu_);
      logs_.emplace_back(line);
    });
  }
  void TearDown() override { SetStdLogSink(prevSink_); }

  std::string tcpPort() const { return std::to_string(agent_->port()); }
  std::string tcpAddr() const { return "127.0.0.1:" + tcpPort(); }
  std::string control(const std::string& method, const std::string& path, const std::string& body = "") {
    convoy::http::Request req;
    req.method = method;
    req.url = "http://127.0.0.1:" + tcpPort() + path;
    if (!body.empty()) {
      req.body = std::make_unique<convoy::http::StringReader>(body);
      req.contentLength = static_cast<int64_t>(body.size());
    }
    auto resp = controlClient_.Do(convoy::Background(), std::move(req));
    EXPECT_TRUE(resp) << resp.error().Text();
    if (!resp) return "";
    auto text = convoy::http::ReadAll(*(*resp)->Body);
    return text ? *text : "";
  }
  void setServices(const json& services) { control("POST", "/control/services", services.dump()); }
  json requests() { return json::parse(control("GET", "/control/requests")); }
  std::vector<std::string> logs() {
    std::lock_guard lk(logMu_);
    return logs_;
  }
  static std::vector<std::string> addrs(const Endpoints& eps) {
    std::vector<std::string> out;
    for (const auto& e : eps) out.push_back(e.Addr);
    return out;
  }

  harness::TempDir dir_;
  std::string sock_;
  std::unique_ptr<harness::PythonFake> agent_;
  convoy::ManualClock clock_;
  ConsulSettings settings_;
  convoy::http::Client controlClient_;
  std::mutex logMu_;
  std::vector<std::string> logs_;
  StdLogSink prevSink_;
};

const json kTwo = {{"a.b.c",
                    {{{"Host", "10.0.0.1"}, {"Port", 80}, {"Tags", {{"cluster", "c1"}, {"weight", "10"}}}},
                     {{"Host", "fd00::2"}, {"Port", 81}, {"Tags", {{"cluster", "c2"}, {"env", "boe"}}}}}}};

TEST_F(DiscoveryIntegrationTest, LookupOverTheUnixSocketWithCacheAndRevalidation) {
  setServices(kTwo);
  auto consul = NewConsul(sock_, settings_);
  auto eps = consul->Lookup(convoy::Background(), "a.b.c");
  ASSERT_TRUE(eps) << eps.error().Text();
  EXPECT_EQ(addrs(*eps), (std::vector<std::string>{"10.0.0.1:80", "[fd00::2]:81"}));
  EXPECT_EQ((*eps)[0].Weight, 10);
  EXPECT_EQ((*eps)[1].Weight, 50);
  EXPECT_EQ((*eps)[1].Env, "boe");
  json seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["query"], "name=a.b.c");
  EXPECT_EQ(seen[0]["via"], "unix");
  EXPECT_EQ(seen[0]["host"], "127.0.0.1:2280");
  EXPECT_EQ(seen[0]["hash"], "");

  // Within 15 s the cache answers, whatever the limit.
  clock_.Advance(14s);
  EXPECT_TRUE(consul->Lookup(convoy::Background(), "a.b.c", {WithLimit(200)}));
  EXPECT_EQ(requests().size(), 1u);

  // Older: revalidated with the hash; the agent answers 304 and the list stays.
  clock_.Advance(1s);
  eps = consul->Lookup(convoy::Background(), "a.b.c");
  ASSERT_TRUE(eps) << eps.error().Text();
  EXPECT_EQ(eps->size(), 2u);
  seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[1]["hash"], "");
  clock_.Advance(10s);
  EXPECT_TRUE(consul->Lookup(convoy::Background(), "a.b.c"));
  EXPECT_EQ(requests().size(), 2u);  // the 304 renewed the entry

  // A changed list comes back in full with a new hash.
  setServices({{"a.b.c", {{{"Host", "10.0.0.3"}, {"Port", 90}}}}});
  clock_.Advance(5s);
  eps = consul->Lookup(convoy::Background(), "a.b.c");
  ASSERT_TRUE(eps);
  EXPECT_EQ(addrs(*eps), std::vector<std::string>{"10.0.0.3:90"});
  clock_.Advance(15s);
  ASSERT_TRUE(consul->Lookup(convoy::Background(), "a.b.c"));
  seen = requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2]["hash"], seen[1]["hash"]);  // revalidated with the old hash...
  EXPECT_NE(seen[3]["hash"], seen[2]["hash"]);  // ...and the new list brought a new one
  EXPECT_TRUE(logs().empty());
}

TEST_F(DiscoveryIntegrationTest, OptionsOnTheWireAndClusterFilter) {
  setServices(kTwo);
  auto consul = NewConsul(tcpAddr(), settings_);
  auto eps = consul->Lookup(convoy::Background(), "a.b.c", {WithCluster("c2"), WithLimit(5)});
  ASSERT_TRUE(eps) << eps.error().Text();
  EXPECT_EQ(addrs(*eps), std::vector<std::string>{"[fd00::2]:81"});  // c1 dropped although sent
  EXPECT_TRUE(consul->Lookup(convoy::Background(), "a.b.c", {WithIDC("x"), WithUnique("v6"), WithAddrFamily("v4")}));
  EXPECT_TRUE(consul->Lookup(convoy::Background(), "a.b.c.service.y", {WithIDC("x")}));
  // The package-level LookupName puts the host's families first.
  SetDefault(NewConsul(tcpAddr(), settings_));
  EXPECT_TRUE(LookupName(convoy::Background(), "a.b.c", {},
                         MapLookup({{"ORVT_HOST_IP", "10.0.0.1"}, {"ORVT_HOST_IPV6", "fd00::1"}})));
  EXPECT_TRUE(LookupName(convoy::Background(), "a.b.c", {}, MapLookup({{"ORVT_HOST_IP", "10.0.0.1"}})));
  json seen = requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0]["query"], "cluster=c2&limit=5&name=a.b.c");
  EXPECT_EQ(seen[0]["via"], "tcp");
  EXPECT_EQ(seen[1]["query"], "addr-family=v4&name=a.b.c.service.x");
  EXPECT_EQ(seen[2]["query"], "name=a.b.c.service.y");
  EXPECT_EQ(seen[3]["query"], "addr-family=dual-stack&name=a.b.c&unique=v6");
  EXPECT_EQ(seen[4]["query"], "addr-family=v4&name=a.b.c");
  SetDefault(nullptr);
}

TEST_F(DiscoveryIntegrationTest, EmptyListIsCachedWithoutError) {
  auto consul = NewConsul(tcpAddr(), settings_);
  auto eps = consul->Lookup(convoy::Background(), "nobody");
  ASSERT_TRUE(eps) << eps.error().Text();
  EXPECT_TRUE(eps->empty());
  EXPECT_EQ(eps->GetOne().Addr, "127.4.0.4:404");
  EXPECT_TRUE(consul->Lookup(convoy::Background(), "nobody"));
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(DiscoveryIntegrationTest, AFailingAgentLeavesTheLastListInService) {
  setServices(kTwo);
  auto consul = NewConsul(sock_, settings_);
  ASSERT_TRUE(consul->Lookup(convoy::Background(), "a.b.c"));
  control("POST", "/control/status", "500");

  // Without a cached list the caller sees the agent's reply body.
  auto miss = consul->Lookup(convoy::Background(), "other");
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error().Text(), "agent broken");

  clock_.Advance(15s);
  auto eps = consul->Lookup(convoy::Background(), "a.b.c");
  ASSERT_TRUE(eps) << eps.error().Text();
  EXPECT_EQ(eps->size(), 2u);
  auto lines = logs();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" basekit/consul: agent broken\n"), std::string::npos) << lines[0];
  // The failure renewed the entry: the agent is asked again only after 15 s.
  size_t asked = requests().size();
  clock_.Advance(14s);
  EXPECT_TRUE(consul->Lookup(convoy::Background(), "a.b.c"));
  EXPECT_EQ(requests().size(), asked);

  // The agent goes away altogether.
  agent_.reset();
  clock_.Advance(1s);
  eps = consul->Lookup(convoy::Background(), "a.b.c");
  ASSERT_TRUE(eps) << eps.error().Text();
  EXPECT_EQ(eps->size(), 2u);
  EXPECT_EQ(logs().size(), 2u);
  auto tcp = NewConsul("127.0.0.1:" + std::to_string(harness::FreePort()), settings_);
  auto refused = tcp->Lookup(convoy::Background(), "a.b.c");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(convoy::Is(refused.error(), ErrConnectionRefused));
  EXPECT_EQ(refused.error().Text(), "consul: connection refused (try set CONSUL_HTTP_HOST in dev env)");
}

TEST_F(DiscoveryIntegrationTest, SocketTransportFallsBackToTcpWhenTheSocketGoes) {
  setServices(kTwo);
  settings_.agent.vars = MapLookup({{"ORVT_SD_UDS_PATH", sock_}, {"CONSUL_HTTP_HOST", "127.0.0.1"},
                                    {"CONSUL_HTTP_PORT", tcpPort()}});
  std::string addr = GetAddr(settings_.agent);
  EXPECT_EQ(addr, sock_);
  auto transport = NewTransport(addr, settings_);
  auto consul = NewConsulWithHttpClient(transport, settings_);
  ASSERT_TRUE(consul->Lookup(convoy::Background(), "a.b.c"));
  transport->CloseIdleConnections();
  ASSERT_EQ(::unlink(sock_.c_str()), 0);
  auto eps = consul->Lookup(convoy::Background(), "x.y.z");
  ASSERT_TRUE(eps) << eps.error().Text();
  json seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["via"], "unix");
  EXPECT_EQ(seen[1]["via"], "tcp");
  EXPECT_EQ(transport->Addr(), tcpAddr());
}

// The HTTP client that dials service names, against the echo fake found
// through the agent.
class HttpClientIntegrationTest : public DiscoveryIntegrationTest {
 protected:
  void SetUp() override {
    DiscoveryIntegrationTest::SetUp();
    auto echo = harness::PythonFake::Start("tests/fakes/echo_fake.py");
    ASSERT_TRUE(echo) << echo.error().Text();
    echo_ = std::move(*echo);
    const int dead = harness::FreePort();
    setServices({{"web.svc",
                  {{{"Host", "127.0.0.1"}, {"Port", echo_->port()}, {"Tags", {{"cluster", "c1"}}}},
                   {{"Host", "127.0.0.1"}, {"Port", dead}, {"Tags", {{"cluster", "c2"}}}}}}});
    SetDefault(NewConsul(tcpAddr(), settings_));
  }
  void TearDown() override {
    SetDefault(nullptr);
    DiscoveryIntegrationTest::TearDown();
  }
  static json echoed(httpclient::HttpClient::Response& resp) {
    auto body = convoy::http::ReadAll(*resp->Body);
    return body ? json::parse(*body, nullptr, false) : json();
  }
  static std::string header(const json& echo, const std::string& name) {
    for (const auto& kv : echo["headers"]) {
      if (kv[0] == name) return kv[1];
    }
    return "";
  }
  std::unique_ptr<harness::PythonFake> echo_;
};

TEST_F(HttpClientIntegrationTest, ReachesALoopbackServerByServiceName) {
  auto client = httpclient::NewHttpClient();
  // The URL's port is not the service's: the chosen instance gives it.
  auto resp = client.Get(convoy::Background(), "http://web.svc:1/hello?x=1", {httpclient::WithCluster("c1")});
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ((*resp)->StatusCode, 200);
  json echo = echoed(*resp);
  EXPECT_EQ(echo["path"], "/hello?x=1");
  EXPECT_EQ(header(echo, "Host"), "web.svc$c1:1");
  EXPECT_EQ(header(echo, "User-Agent").rfind("Basekit-consul", 0), std::string::npos);
  json seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["query"], "cluster=c1&limit=200&name=web.svc");

  auto post = client.PostForm(convoy::Background(), "http://web.svc/form", {{"a", {"1", "2"}}},
                              {httpclient::WithCluster("c1")});
  ASSERT_TRUE(post) << post.error().Text();
  echo = echoed(*post);
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["length"], 7);  // a=1&a=2
  EXPECT_EQ(header(echo, "User-Agent"), httpclient::UserAgent());
  EXPECT_EQ(header(echo, "Content-Type"), "application/x-www-form-urlencoded");

  // Cluster c2 has only a dead instance: four refused dials, then the error.
  auto dead = client.Get(convoy::Background(), "http://web.svc/", {httpclient::WithCluster("c2")});
  ASSERT_FALSE(dead);
  EXPECT_NE(dead.error().Text().find("connection refused"), std::string::npos) << dead.error().Text();

  EXPECT_FALSE(client.Get(convoy::Background(), "no scheme"));
}

TEST_F(HttpClientIntegrationTest, EachClusterOfAServiceHasItsOwnConnections) {
  setServices({{"solo.svc", {{{"Host", "127.0.0.1"}, {"Port", echo_->port()}, {"Tags", {{"cluster", "c1"}}}}}}});
  auto client = httpclient::NewHttpClient();
  auto get = [&](std::vector<httpclient::CallOption> opts) {
    auto resp = client.Get(convoy::Background(), "http://solo.svc/", opts);
    EXPECT_TRUE(resp) << resp.error().Text();
    if (!resp) return true;
    bool reused = (*resp)->timings.reusedConnection;
    echoed(*resp);  // read to the end: the connection goes back to its pool
    return reused;
  };
  EXPECT_FALSE(get({}));
  EXPECT_TRUE(get({}));
  EXPECT_FALSE(get({httpclient::WithCluster("c1")}));
  EXPECT_TRUE(get({httpclient::WithCluster("c1")}));
  json seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["query"], "limit=200&name=solo.svc");
  EXPECT_EQ(seen[1]["query"], "cluster=c1&limit=200&name=solo.svc");

  // Without keep-alive every request opens a connection of its own.
  auto once = httpclient::NewHttpClient({httpclient::WithKeepAlives(false)});
  for (int i = 0; i < 2; ++i) {
    auto resp = once.Get(convoy::Background(), "http://solo.svc/");
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_FALSE((*resp)->timings.reusedConnection);
    echoed(*resp);
  }
}

}  // namespace
}  // namespace env::discovery
