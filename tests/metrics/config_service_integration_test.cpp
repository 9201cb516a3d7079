// The remote metrics configuration against cpp-httplib fakes of the metrics
// router and the configuration service on 127.0.0.1: the exchanges on the
// wire, the reply readings and their messages, caching and retries.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "lib/env/stdlog.h"
#include "lib/metrics/config_service.h"

namespace metrics::configsvc {
namespace {

// One loopback server playing both the router and the configuration service.
class FakeServices {
 public:
  FakeServices() {
    auto reply = [this](const char* which) {
      return [this, which](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mu_);
        hits_[which]++;
        queries_[which] = req.params;
        auto& r = replies_[which];
        res.status = r.first;
        res.set_content(r.second, "application/json");
      };
    };
    srv_.Get("/v2/sys_vregion/vdc_to_orvtsd", reply("router"));
    srv_.Get("/v1/tenant_interval", reply("tenant"));
    srv_.Get("/v1/consul_nodes_info", reply("nodes"));
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    setRouter(200, routerBody(addr()));
  }
  ~FakeServices() {
    srv_.stop();
    thread_.join();
  }

  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }
  static std::string routerBody(const std::string& domain) {
    return R"({"result":{"vdc":"v1","producerConsul":"inf.p","domains":{"configSvcDomain":")" + domain +
           R"(","n":5}}})";
  }
  void set(const char* which, int status, std::string body) {
    std::lock_guard lock(mu_);
    replies_[which] = {status, std::move(body)};
  }
  void setRouter(int status, std::string body) { set("router", status, std::move(body)); }
  int hits(const char* which) {
    std::lock_guard lock(mu_);
    return hits_[which];
  }
  std::string param(const char* which, const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = queries_[which].find(key);
    return it == queries_[which].end() ? "<absent>" : it->second;
  }

  ProviderSettings settings() {
    ProviderSettings s;
    s.vars = env::MapLookup({});
    s.dc = [] { return "dc1"; };
    s.idc = [] { return "dc1"; };
    s.region = [] { return "CN"; };
    s.inBench = [] { return false; };
    s.hasIPV4 = [] { return true; };
    s.hasIPV6 = [] { return false; };
    s.routerHosts = {"", addr(), ""};
    s.retryPause = std::chrono::milliseconds(1);
    s.timeout = std::chrono::seconds(5);
    return s;
  }

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, int> hits_;
  std::map<std::string, httplib::Params> queries_;
  std::map<std::string, std::pair<int, std::string>> replies_;
};

// A loopback port where nothing listens (a privileged port no test binds).
std::string closedPort() { return "127.0.0.1:1"; }

TEST(ConfigService, DefaultTenantNeedsNoNetwork) {
  ProviderSettings s;
  s.vars = env::MapLookup({});
  s.routerHosts = {"", closedPort(), ""};
  s.retryPause = std::chrono::milliseconds(1);
  auto p = NewOrvtMetricConfigProvider(s, {SetInKpz()});
  auto c = p->GetConfig("default");
  ASSERT_TRUE(c && *c);
  EXPECT_EQ((*c)->MinIntervalInSecond, 30);
  EXPECT_EQ((*c)->IsTenantActive, true);

  auto failed = p->GetConfig("t");
  EXPECT_FALSE(failed);  // no fallback for other tenants

  s.inBench = [] { return true; };
  auto bench = NewOrvtMetricConfigProvider(s, {SetInKpz()});
  auto [name, err] = bench->GetProducer();
  EXPECT_EQ(name, "inf.orvtsd.producer_bench");
  EXPECT_TRUE(err);
}

TEST(ConfigService, TenantIntervalIsFetchedOnceAndKept) {
  FakeServices f;
  f.set("tenant", 200, R"({"result":[{"tenant":"someone-else","intervalInSec":12.9}]})");
  auto p = NewOrvtMetricConfigProvider(f.settings(), {SetInKpz()});
  EXPECT_EQ(f.hits("router"), 1);  // at creation
  EXPECT_EQ(f.param("router", "vdc"), "dc1");
  auto c = p->GetConfig("a&b c");
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ((*c)->MinIntervalInSecond, 12);
  EXPECT_EQ((*c)->Tenant, "a&b c");
  // The tenant reaches the service as one value, however it is spelled.
  EXPECT_EQ(f.param("tenant", "tenantNames"), "a&b c");
  EXPECT_EQ(f.param("tenant", "c"), "<absent>");
  ASSERT_TRUE(p->GetConfig("a&b c"));
  EXPECT_EQ(f.hits("tenant"), 1);
  EXPECT_EQ(p->routerEntry("n"), std::nullopt);  // a number among the domains is skipped
  EXPECT_EQ(p->routerEntry("producerConsul"), "inf.p");
}

TEST(ConfigService, StatusNot200IsUsedWithAWarning) {
  FakeServices f;
  f.set("tenant", 500, R"({"result":[{"tenant":"t","intervalInSec":7}]})");
  std::vector<std::string> lines;
  std::mutex mu;
  auto old = env::SetStdLogSink([&](std::string_view l) {
    std::lock_guard lock(mu);
    lines.emplace_back(l);
  });
  auto p = NewOrvtMetricConfigProvider(f.settings(), {SetInKpz()});
  auto c = p->GetConfig("t");
  env::SetStdLogSink(old);
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)->MinIntervalInSecond, 7);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[WARN] response status code 500"), std::string::npos);
}

TEST(ConfigService, TenantReplyReadings) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "failed to get the tenant minimal time interval info, body is empty"},
      {R"({"result":null})", "empty result"},
      {R"({"x":1})", "empty result"},
      {R"({"result":{}})", "result is not a slice"},
      {R"({"result":[]})",
       "didn't find any configurations for this tenant: t1, make sure you provided the correct tenant name"},
      {R"({"result":[3]})", "configuration of this tenant is not a map"},
      {R"({"result":[{"intervalInSec":1}]})", "didn't find tenant info"},
      {R"({"result":[{"tenant":5,"intervalInSec":1}]})", "tenantName is not a string: 5"},
      {R"({"result":[{"tenant":"t"}]})", "didn't find the interval info"},
      {R"({"result":[{"tenant":"t","intervalInSec":"9"}]})", "configuraed interval is not a number 9"},
  };
  FakeServices f;
  auto p = NewOrvtMetricConfigProvider(f.settings(), {SetInKpz()});
  for (const auto& [body, want] : cases) {
    f.set("tenant", 200, body);
    auto c = p->GetConfig("t1");
    ASSERT_FALSE(c) << body;
    EXPECT_EQ(c.error().Text(), want) << body;
  }
  f.set("tenant", 200, "not json");
  EXPECT_FALSE(p->GetConfig("t1"));
}

TEST(ConfigService, RouterReplyReadings) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "failed to get the domain info, body is empty"},
      {R"({})", "empty result"},
      {R"({"result":null})", "retrieved an invalid result: <nil> for dc: dc1"},
      {R"({"result":[1,2]})", "retrieved an invalid result: [1 2] for dc: dc1"},
      {R"({"result":{}})", "didn't find vdc info"},
      {R"({"result":{"vdc":1}})", "vdc is not a string: 1"},
      {R"({"result":{"vdc":"v"}})", "didn't find producer name in result"},
      {R"({"result":{"vdc":"v","producerConsul":{"a":1}}})", "producer name is not a string map[a:1]"},
      {R"({"result":{"vdc":"v","producerConsul":"p"}})", "empty domains"},
      {R"({"result":{"vdc":"v","producerConsul":"p","domains":[]}})", "domains is not a map"},
  };
  FakeServices f;
  for (const auto& [body, want] : cases) {
    f.setRouter(200, body);
    auto p = NewOrvtMetricConfigProvider(f.settings(), {SetInKpz()});
    auto c = p->GetConfig("t");  // the domain is missing: the router is asked again
    ASSERT_FALSE(c) << body;
    EXPECT_EQ(c.error().Text(), want) << body;
  }
  // A reading that fails at the domains keeps the producer name.
  f.setRouter(200, R"({"result":{"vdc":"v","producerConsul":"kept"}})");
  auto p = NewOrvtMetricConfigProvider(f.settings(), {SetInKpz()});
  EXPECT_EQ(p->GetProducer().first, "kept");
  EXPECT_FALSE(p->GetProducer().second);
}

TEST(ConfigService, ProducerEndpoints) {
  struct Case {
    bool v4, v6;
    std::string body;
    std::vector<std::string> want;
    std::string err;
  };
  const Case cases[] = {
      {true, true, R"({"result":[{"Host":"2001:db8::5","Port":9000},{"Host":"10.0.0.1","Port":80.7}]})",
       {"[2001:db8::5]:9000", "10.0.0.1:80"}, ""},
      {false, true, R"({"result":[{"Host":"2001:db8::5","Port":9000},{"Host":"10.0.0.1","Port":80}]})",
       {"[2001:db8::5]:9000"}, ""},
      {true, false, R"({"result":[{"Host":"2001:db8::5","Port":9000}]})", {}, "no usable endpoints"},
      {true, false, R"({"result":[{"Host":"10.0.0.1","Port":1},{"Host":"metrics.local","Port":1}]})", {},
       "failed to parse config 1: invalid ip: metrics.local"},
      {true, false, R"({"result":[{"Port":1}]})", {}, "failed to parse config 0: no host in config"},
      {true, false, R"({"result":[{"Host":"10.0.0.1","Port":"1"}]})", {}, "failed to parse config 0: port is not a number: 1"},
      {true, false, R"({"result":["x"]})", {}, "invalid producer endpoint configuration at index 0"},
      {true, false, R"({"result":[]})", {}, "didn't find any producer endpoints"},
      {true, false, R"({"result":7})", {}, "result is not a slice: 7"},
  };
  FakeServices f;
  for (const Case& c : cases) {
    f.set("nodes", 200, c.body);
    ProviderSettings s = f.settings();
    s.hasIPV4 = [v4 = c.v4] { return v4; };
    s.hasIPV6 = [v6 = c.v6] { return v6; };
    auto p = NewOrvtMetricConfigProvider(s, {SetInKpz()});
    auto eps = p->GetProducerEndpoints();
    if (c.err.empty()) {
      ASSERT_TRUE(eps) << eps.error().Text();
      EXPECT_EQ(*eps, c.want);
      EXPECT_EQ(f.param("nodes", "consulName"), "inf.p");
    } else {
      ASSERT_FALSE(eps) << c.body;
      EXPECT_EQ(eps.error().Text(), c.err);
    }
  }
}

TEST(ConfigService, RegionsAndUrls) {
  ProviderSettings s;
  s.vars = env::MapLookup({});
  s.region = [] { return "US-KPZ2"; };
  EXPECT_EQ(DetermineRegion(s), kRegionKpz);
  s.region = [] { return "CN"; };
  s.idc = [] { return "gcp1"; };
  s.gcpDataCentre = "gcp1";
  EXPECT_EQ(DetermineRegion(s), kRegionGCP);
  s.gcpDataCentre = "";
  EXPECT_EQ(DetermineRegion(s), kRegionDefault);
  s.vars = env::MapLookup({{"METRICS_IN_GCP", "true"}});
  EXPECT_EQ(DetermineRegion(s), kRegionGCP);
  s.vars = env::MapLookup({{"METRICS_IN_KPZ", "true"}, {"METRICS_IN_GCP", "true"}});
  EXPECT_EQ(DetermineRegion(s), kRegionKpz);

  EXPECT_EQ(*composeUrl(true, "d:1", "p", {"a", "1", "b", "x y"}), "https://d:1/p?a=1&b=x+y");
  EXPECT_EQ(*composeUrl(false, "d", "/p", {"a", "1"}), "http://d/p?a=1");
  EXPECT_EQ(composeUrl(false, "", "/p", {"a", "1"}).error().Text(), "empty domain");
  EXPECT_EQ(composeUrl(false, "d", "/p", {"a"}).error().Text(), "invalid kvlist");
  EXPECT_EQ(composeUrl(false, "d", "/p", {}).error().Text(), "invalid kvlist");
}

}  // namespace
}  // namespace metrics::configsvc
