// The etcd key reader against a real etcd (v2 keys API) found through the
// fake discovery agent or at a fixed address, the replies etcd never sends
// from the fake relay agent, and the key client's agent watcher.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>

#include "lib/env/discovery.h"
#include "lib/env/emitter.h"
#include "lib/env/etcd/etcd_client.h"
#include "lib/env/etcd/etcd_proxy.h"
#include "lib/platform/http/body.h"
#include "lib/platform/http/client.h"
#include "tests/harness/etcd.h"
#include "tests/harness/process.h"
#include "tests/harness/python_fake.h"

namespace env::etcd {
namespace {

namespace harness = convoy::tests::harness;
using namespace std::chrono_literals;
using nlohmann::json;

template <typename F>
bool eventually(F f) {
  auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return f();
}

std::string call(int port, const std::string& method, const std::string& path, const std::string& body = "") {
  static convoy::http::Client client;
  convoy::http::Request req;
  req.method = method;
  req.url = "http://127.0.0.1:" + std::to_string(port) + path;
  if (!body.empty()) {
    req.body = std::make_unique<convoy::http::StringReader>(body);
    req.contentLength = static_cast<int64_t>(body.size());
  }
  auto resp = client.Do(convoy::Background(), std::move(req));
  EXPECT_TRUE(resp) << resp.error().Text();
  if (!resp) return "";
  auto text = convoy::http::ReadAll(*(*resp)->Body);
  return text ? *text : "";
}

ProxySettings fixedFamilies(convoy::Clock* clock) {
  ProxySettings s;
  s.clock = clock;
  s.isDualStack = [] { return false; };
  s.isIPV6Only = [] { return false; };
  // Generous limits on a loaded test machine; the designed 100 ms is tested by the stall.
  s.requestTimeout = 5s;
  s.dialTimeout = 5s;
  return s;
}

class EtcdServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto srv = harness::EtcdServer::Start();
    ASSERT_TRUE(srv) << srv.error().Text();
    etcd_ = std::move(*srv).release();
  }
  static void TearDownTestSuite() {
    delete etcd_;
    etcd_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(etcd_, nullptr) << "etcd did not start"; }
  static harness::EtcdServer* etcd_;
  convoy::ManualClock clock_;
};
harness::EtcdServer* EtcdServerTest::etcd_ = nullptr;

TEST_F(EtcdServerTest, ReadsThroughDiscoveryAndAtAFixedAddress) {
  harness::TempDir dir;
  auto agent = harness::PythonFake::Start("tests/fakes/discovery_agent/agent.py", {"--unix", dir.file("agent.sock")});
  ASSERT_TRUE(agent) << agent.error().Text();
  json services = {{std::string(kProxyService),
                    {{{"Host", "127.0.0.1"}, {"Port", etcd_->port()}, {"Tags", {{"cluster", "default"}}}}}}};
  call((*agent)->port(), "POST", "/control/services", services.dump());
  discovery::SetDefault(discovery::NewConsul(dir.file("agent.sock")));

  ASSERT_FALSE(etcd_->Put("a/b", "v1"));
  EtcdProxy viaDiscovery({}, fixedFamilies(&clock_));
  for (std::string key : {"/a/b", "a/b", "//a/b"}) {
    auto [v, err] = viaDiscovery.Get(key);
    EXPECT_FALSE(err) << key << ": " << err.Text();
    EXPECT_EQ(v, "v1") << key;
  }
  EXPECT_EQ(viaDiscovery.cache().Size(), 3u);  // same path, cached apart
  auto [none, nerr] = viaDiscovery.Get("no/such/key");
  EXPECT_TRUE(IsKeyNotFound(nerr)) << nerr.Text();
  EXPECT_EQ(nerr.Text(), "key not found");
  auto [empty, eerr] = viaDiscovery.Get("");
  EXPECT_EQ(eerr.Text(), "key not specified");

  // The lookup asked for the default cluster and this host's family.
  json seen = json::parse(call((*agent)->port(), "GET", "/control/requests"));
  ASSERT_FALSE(seen.empty());
  std::string q = seen[0]["query"];
  EXPECT_NE(q.find("name=plover.etcd.proxy"), std::string::npos) << q;
  EXPECT_NE(q.find("cluster=default"), std::string::npos) << q;
  discovery::SetDefault(nullptr);

  EtcdProxy direct({WithAddr(etcd_->Addr())}, fixedFamilies(&clock_));
  auto [v, err] = direct.Get("a/b");
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(v, "v1");
}

TEST_F(EtcdServerTest, CacheTimesOfValuesAndFailures) {
  struct Case {
    std::vector<Option> opts;
    convoy::Duration good, bad;
  };
  const Case cases[] = {{{}, 60s, 30s}, {{CacheTime(1s)}, 10s, 5s}, {{CacheTime(40s)}, 40s, 20s}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(round);
    const std::string key = "t" + std::to_string(round), missing = "m" + std::to_string(round);
    ++round;
    auto opts = c.opts;
    opts.push_back(WithAddr(etcd_->Addr()));
    EtcdProxy p(opts, fixedFamilies(&clock_));
    ASSERT_FALSE(etcd_->Put(key, "old"));
    EXPECT_EQ(p.Get(key).first, "old");
    EXPECT_TRUE(IsKeyNotFound(p.Get(missing).second));
    ASSERT_FALSE(etcd_->Put(key, "new"));
    ASSERT_FALSE(etcd_->Put(missing, "now"));
    clock_.Advance(c.bad);
    EXPECT_TRUE(IsKeyNotFound(p.Get(missing).second));
    clock_.Advance(1ms);
    EXPECT_EQ(p.Get(missing).first, "now");
    clock_.Advance(c.good - c.bad - 1ms);
    EXPECT_EQ(p.Get(key).first, "old");
    clock_.Advance(1ms);
    EXPECT_EQ(p.Get(key).first, "new");
  }
  // A read's own cache time applies to that read only; an address there is ignored.
  EtcdProxy p({WithAddr(etcd_->Addr())}, fixedFamilies(&clock_));
  ASSERT_FALSE(etcd_->Put("own", "1"));
  EXPECT_EQ(p.Get("own", {CacheTime(15s), WithAddr("127.0.0.1:1")}).first, "1");
  ASSERT_FALSE(etcd_->Put("own", "2"));
  clock_.Advance(15s + 1ms);
  EXPECT_EQ(p.Get("own").first, "2");
}

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fake = harness::PythonFake::Start("tests/fakes/etcd_relay/relay.py");
    ASSERT_TRUE(fake) << fake.error().Text();
    relay_ = std::move(*fake);
  }
  std::string addr() const { return "127.0.0.1:" + std::to_string(relay_->port()); }
  void setKeys(const json& keys) { call(relay_->port(), "POST", "/control/keys", keys.dump()); }
  void setPing(int status, const std::string& body) {
    call(relay_->port(), "POST", "/control/ping", json{{"status", status}, {"body", body}}.dump());
  }
  int requestsFor(const std::string& path) {
    int n = 0;
    for (auto& r : json::parse(call(relay_->port(), "GET", "/control/requests")))
      if (r["path"] == path) ++n;
    return n;
  }
  std::unique_ptr<harness::PythonFake> relay_;
  convoy::ManualClock clock_;
};

TEST_F(RelayTest, RepliesEtcdNeverSends) {
  setKeys({{"msg", {{"status", 200}, {"body", R"({"errorCode":0,"message":"proxy says no"})"}}},
           {"node500", {{"status", 500}, {"body", R"({"node":{"value":"still here"}})"}}},
           {"stall", {{"status", 200}, {"body", R"({"node":{"value":"late"}})"}, {"delay_ms", 150}}},
           {"junk", {{"status", 200}, {"body", "<html>"}}}});
  EtcdProxy p({WithAddr(addr())}, fixedFamilies(&clock_));
  EXPECT_EQ(p.Get("msg").second.Text(), "proxy says no");
  auto [v, err] = p.Get("node500");
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(v, "still here");
  // The designed 100 ms request limit against a 150 ms stall.
  ProxySettings designed = fixedFamilies(&clock_);
  designed.requestTimeout = ProxySettings{}.requestTimeout;
  designed.dialTimeout = ProxySettings{}.dialTimeout;
  EtcdProxy strict({WithAddr(addr())}, designed);
  auto [late, lerr] = strict.Get("stall");
  EXPECT_TRUE(lerr);
  EXPECT_EQ(late, "");
  EXPECT_TRUE(p.Get("junk").second);
}

TEST_F(RelayTest, ConcurrentMissesMakeOneRequest) {
  setKeys({{"slow", {{"status", 200}, {"body", R"({"node":{"value":"x"}})"}, {"delay_ms", 40}}}});
  EtcdProxy p({WithAddr(addr())}, fixedFamilies(&clock_));
  std::atomic<int> good{0};
  {
    std::vector<std::jthread> ts;
    for (int i = 0; i < 10; ++i)
      ts.emplace_back([&] {
        if (p.Get("slow").first == "x") ++good;
      });
  }
  EXPECT_EQ(good.load(), 10);
  EXPECT_EQ(requestsFor("/v2/keys/slow"), 1);
}

TEST(AgentSettingsTest, EnvironmentTable) {
  EXPECT_FALSE(WatcherWanted(MapLookup({{"DIRECT_ETCD_PROXY", "TRUE"}})));
  EXPECT_TRUE(WatcherWanted(MapLookup({{"DIRECT_ETCD_PROXY", "true"}})));
  EXPECT_TRUE(WatcherWanted(MapLookup({})));
  const std::pair<std::string, convoy::Duration> timeouts[] = {
      {"200", 200ms}, {"0", 50ms}, {"-5", 50ms}, {"abc", 50ms}, {"12x", 50ms}, {"", 50ms}};
  for (auto& [text, want] : timeouts) {
    EXPECT_EQ(AgentSettings::FromEnv(MapLookup({{"ETCD_AGENT_PING_TIMEOUT", text}})).pingTimeout, want) << text;
  }
  auto s = AgentSettings::FromEnv(MapLookup({{"CORRAL_HOST_IP", "10.2.3.4"}, {"ETCD_DISABLE_NO_KEY_LOG", "x"}}));
  EXPECT_EQ(s.host, "10.2.3.4");
  EXPECT_TRUE(s.noKeyLog);
  EXPECT_EQ(AgentSettings::FromEnv(MapLookup({})).host, "127.0.0.1");
  EXPECT_EQ(AgentSettings::FromEnv(MapLookup({})).port, "2150");
}

TEST_F(RelayTest, PingReplies) {
  struct Case {
    int status;
    std::string body;
    bool ready;
  };
  const Case cases[] = {{200, "{}", true},
                        {500, R"({"errorCode":0})", true},
                        {200, R"({"errorCode":1})", false},
                        {500, R"({"errorCode":1,"message":"x"})", false},
                        {200, "not json", false}};
  for (auto& c : cases) {
    setPing(c.status, c.body);
    EXPECT_EQ(pingAgent(addr(), 2s), c.ready) << c.status << " " << c.body;
  }
  EXPECT_FALSE(pingAgent("127.0.0.1:" + std::to_string(harness::FreePort()), 2s));
}

TEST_F(RelayTest, WatcherBacksOffThenBuildsTheClient) {
  setPing(200, R"({"errorCode":1})");
  auto rec = std::make_shared<metrics::RecordingEmitter>();
  std::mutex mu;
  std::vector<std::string> out;
  AgentSettings s;
  s.host = "127.0.0.1";
  s.port = std::to_string(relay_->port());
  s.pingTimeout = 2s;
  s.clock = &clock_;
  s.emitter = rec;
  s.proxy = fixedFamilies(&clock_);
  s.out = [&](std::string_view line) {
    std::lock_guard lk(mu);
    out.emplace_back(line);
  };
  AgentWatcher w(s);
  const convoy::Duration waits[] = {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s};
  int pings = 1;
  for (auto wait : waits) {
    ASSERT_TRUE(clock_.WaitForTimers(1));
    EXPECT_EQ(w.FailedPings(), pings);
    clock_.Advance(wait - 1ms);
    EXPECT_EQ(clock_.PendingTimers(), 1u) << "woke before " << wait.count();
    clock_.Advance(1ms);
    ++pings;
    ASSERT_TRUE(eventually([&] { return w.FailedPings() == pings; }));
  }
  auto stores = rec->Named("etcd.agent.cannot.connect");
  ASSERT_EQ(stores.size(), static_cast<size_t>(pings));
  EXPECT_EQ(stores[0].kind, "store");
  EXPECT_EQ(stores[0].value, 1);
  EXPECT_EQ(stores[0].tags, (metrics::Tags{{"lang", "cpp"}}));
  EXPECT_EQ(w.client(), nullptr);

  setPing(200, "{}");
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(60s);
  ASSERT_TRUE(eventually([&] { return w.client() != nullptr; }));
  EXPECT_TRUE(w.AgentReady());
  EXPECT_EQ(w.AgentAddr(), addr());
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(out, (std::vector<std::string>{"ETCD: use relayd to access ETCD"}));
  }
  EXPECT_EQ(w.client()->etcdProxy().options().addr, addr());
  EXPECT_EQ(w.client()->etcdProxy().options().cacheTime, 10s);
}

TEST_F(RelayTest, ClientFetchConvertsNotFoundAndCountsTheRead) {
  auto rec = std::make_shared<metrics::RecordingEmitter>();
  std::mutex mu;
  std::vector<std::string> logged;
  AgentSettings s;
  s.clock = &clock_;
  s.emitter = rec;
  s.proxy = fixedFamilies(&clock_);
  s.infoLog = [&](std::string_view line) {
    std::lock_guard lk(mu);
    logged.emplace_back(line);
  };
  Client c(s, addr());
  auto [v, err] = c.cacheFetch("missing");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "100: key not found () [0]");
  ASSERT_NE(AsClientError(err), nullptr);
  EXPECT_EQ(AsClientError(err)->Code, 100);
  std::vector<std::string> names;
  for (auto& r : rec->All()) names.push_back(r.kind + " " + r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"counter etcd.req.get.error.count", "counter etcd.req.get.count",
                                             "timer etcd.req.get.latency"}));
  for (auto& r : rec->All()) EXPECT_EQ(r.tags, (metrics::Tags{{"lang", "cpp"}}));

  // Through the cache: key-not-found is never logged, other failures are.
  setKeys({{"bad", {{"status", 200}, {"body", R"({"message":"denied"})"}}}});
  c.aCache().Get("missing2", std::string());
  c.aCache().Get("bad", std::string());
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(logged, (std::vector<std::string>{"ETCD: key=bad, err=denied"}));
  }
  s.noKeyLog = true;
  Client quiet(s, addr());
  quiet.aCache().Get("bad2", std::string());
  std::lock_guard lk(mu);
  EXPECT_EQ(logged.size(), 1u);
}

}  // namespace
}  // namespace env::etcd
