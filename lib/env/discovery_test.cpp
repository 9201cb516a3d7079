#include "lib/env/discovery.h"

#include <gtest/gtest.h>

#include <map>

#include "lib/env/discovery_http.h"

namespace env::discovery {
namespace {

Endpoint ep(std::string addr, int64_t w) {
  Endpoint e;
  e.Addr = std::move(addr);
  e.Weight = w;
  return e;
}

TEST(EndpointTest, WeightedPick) {
  EXPECT_EQ(Endpoints{}.GetOne().Addr, "127.4.0.4:404");
  Endpoints zeroFive{ep("a", 0), ep("b", 5)};
  std::map<std::string, int> seen;
  for (int i = 0; i < 200; ++i) seen[zeroFive.GetOne().Addr]++;
  EXPECT_EQ(seen, (std::map<std::string, int>{{"b", 200}}));
  // Totals of zero or below pick uniformly instead of dividing by them.
  for (auto weights : {std::vector<int64_t>{0, 0}, {-5, 2}, {-1, -1}}) {
    Endpoints eps{ep("a", weights[0]), ep("b", weights[1])};
    seen.clear();
    for (int i = 0; i < 400; ++i) seen[eps.GetOne().Addr]++;
    EXPECT_EQ(seen.size(), 2u) << weights[0] << "," << weights[1];
  }
  Endpoints huge{ep("a", INT64_MAX), ep("b", INT64_MAX), ep("c", 0)};
  for (int i = 0; i < 50; ++i) EXPECT_NE(huge.GetOne().Addr, "c");
}

TEST(EndpointTest, ParseOfReplyElements) {
  auto tags = [](std::map<std::string, std::string> m) { return std::make_shared<const TagMap>(std::move(m)); };
  struct Case {
    ConsulEndpoint in;
    std::string addr, cluster, env;
    int64_t weight;
  };
  const Case cases[] = {
      {{"10.0.0.1", 80, tags({{"cluster", "c1"}, {"env", "prod"}, {"weight", "7"}})}, "10.0.0.1:80", "c1", "prod", 7},
      {{"fd00::1", 8080, tags({{"weight", "abc"}})}, "[fd00::1]:8080", "", "", 50},
      {{"h", 1, tags({{"weight", "-3"}})}, "h:1", "", "", -3},
      {{"h", 1, tags({{"weight", "+4"}})}, "h:1", "", "", 4},
      {{"h", 1, tags({{"weight", "99999999999999999999"}})}, "h:1", "", "", 50},
      {{"h", 1, nullptr}, "h:1", "", "", 50},
  };
  for (const auto& c : cases) {
    Endpoint e = c.in.parse();
    EXPECT_EQ(e.Addr, c.addr);
    EXPECT_EQ(e.Cluster, c.cluster);
    EXPECT_EQ(e.Env, c.env);
    EXPECT_EQ(e.Weight, c.weight) << c.addr;
  }
  auto shared = tags({{"cluster", "x"}});
  EXPECT_EQ((ConsulEndpoint{"h", 1, shared}.parse().Tags), shared);  // the agent's map, not a copy
  Endpoints eps{ConsulEndpoint{"a", 1, tags({{"cluster", "x"}})}.parse(), ConsulEndpoint{"b", 1, nullptr}.parse()};
  auto only = eps.FilterCluster("x");
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0].Addr, "a:1");
  EXPECT_EQ(eps.size(), 2u);
}

TEST(DiscoveryTest, DecodesTheReplyBody) {
  auto ok = decodeReply(R"([{"host":"h","PORT":2,"Tags":{"cluster":"c"},"Extra":1},{"Host":"i","Port":3}])");
  ASSERT_TRUE(ok) << ok.error().Text();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].Host, "h");
  EXPECT_EQ((*ok)[0].Port, 2);
  EXPECT_EQ((*ok)[0].Tags->at("cluster"), "c");
  EXPECT_TRUE(decodeReply("[]")->empty());
  for (const char* bad : {"{", "{}", R"([{"Port":"80"}])", R"([{"Port":1.5}])", R"([{"Tags":{"a":1}}])", "[1]"}) {
    EXPECT_FALSE(decodeReply(bad)) << bad;
  }
}

TEST(DiscoveryTest, QueryAndFamilyOptions) {
  EXPECT_EQ(encodeQuery({{"name", "a.b c"}, {"cluster", "x&y"}, {"addr-family", "v4"}}),
            "addr-family=v4&cluster=x%26y&name=a.b+c");
  auto apply = [](const std::vector<LookupOptions>& opts) {
    lookupopts o;
    for (auto& f : opts) f(o);
    return o.addrfam + "/" + o.unique;
  };
  EXPECT_EQ(apply(hostFamilyOptions(MapLookup({{"ORVT_HOST_IP", "1"}, {"ORVT_HOST_IPV6", "2"}}))), "dual-stack/v6");
  EXPECT_EQ(apply(hostFamilyOptions(MapLookup({{"ORVT_HOST_IPV6", "2"}}))), "v6/");
  EXPECT_EQ(apply(hostFamilyOptions(MapLookup({{"ORVT_HOST_IP", "1"}}))), "v4/");
  EXPECT_EQ(apply(hostFamilyOptions(MapLookup({}))), "/");
}

TEST(DiscoveryTest, AgentAddressChain) {
  AgentSettings s;
  s.defaultSocket = "/nonexistent/agent.sock";
  s.vars = MapLookup({});
  EXPECT_EQ(GetAddr(s), "127.0.0.1:2280");
  s.vars = MapLookup({{"ORVT_SD_UDS_PATH", "/nonexistent/x.sock"}, {"MY_HOST_IP", "10.0.0.9"}, {"CORRAL_HOST_IP", "10.0.0.8"}});
  EXPECT_EQ(GetAddr(s), "10.0.0.9:2280");
  s.vars = MapLookup({{"MY_HOST_IPV6", "fd00::9"}, {"CONSUL_HTTP_PORT", "x"}});
  EXPECT_EQ(GetAddr(s), "[fd00::9]:x");
}

}  // namespace
}  // namespace env::discovery

namespace env::httpclient {
namespace {

TEST(HttpClientTest, IPAddressTest) {
  for (auto [text, want] : std::vector<std::pair<std::string, bool>>{
           {"10.0.0.1:8080", true}, {"[::1]:80", true}, {"10.0.0.1", false}, {"::1", false},
           {":80", false}, {"svc:80", false}, {"[::1]", false}}) {
    EXPECT_EQ(isIPAddr(text), want) << text;
  }
}

TEST(HttpClientTest, InjectingAClusterMovesServiceHostsOnly) {
  auto inject = [](std::string url, std::string cluster) {
    convoy::http::Request req;
    req.url = std::move(url);
    auto ctx = InjectCallOptionsIntoReq(convoy::Background(), req, {WithCluster(cluster)});
    EXPECT_TRUE(ctx);
    return req.url;
  };
  EXPECT_EQ(inject("http://10.0.0.1:8080/x", "c"), "http://10.0.0.1:8080/x");
  EXPECT_EQ(inject("http://10.0.0.1/x", "c"), "http://10.0.0.1$c/x");
  EXPECT_EQ(inject("http://svc.a.b:81/x?q=1", "c"), "http://svc.a.b$c:81/x?q=1");
  EXPECT_EQ(inject("http://svc.a.b", ""), "http://svc.a.b");
  convoy::http::Request bad;
  bad.url = "::not a url";
  EXPECT_FALSE(InjectCallOptionsIntoReq(convoy::Background(), bad, {WithCluster("c")}));
}

TEST(HttpClientTest, DialerLooksUpNamesAndTriesFourPicks) {
  std::vector<std::string> lookedUp, dialled;
  TransportSettings s;
  s.lookup = [&](const convoy::Context&, std::string_view name, const std::vector<discovery::LookupOptions>& opts) {
    discovery::lookupopts o;
    for (auto& f : opts) f(o);
    lookedUp.push_back(std::string(name) + "|" + o.cluster + "|" + std::to_string(o.limit));
    return convoy::Result<discovery::Endpoints>(discovery::Endpoints{discovery::Endpoint{"127.0.0.1:1", "", "", 50, nullptr}});
  };
  s.dial = [&](const convoy::Context&, std::string_view, std::string_view addr) -> convoy::Result<convoy::http::UniqueFd> {
    dialled.push_back(std::string(addr));
    return convoy::Unexpected(convoy::Error::New("connect: connection refused"));
  };
  DiscoveryDialer d(s);
  convoy::http::Request req;
  req.url = "http://10.0.0.1/";
  auto ctx = InjectCallOptionsIntoReq(convoy::Background(), req, {WithCluster("c")});
  auto r = d.DialContext(*ctx, "tcp", "10.0.0.1$c:80");
  EXPECT_FALSE(r);
  EXPECT_EQ(lookedUp, std::vector<std::string>{"10.0.0.1|c|200"});
  EXPECT_EQ(dialled, std::vector<std::string>(4, "127.0.0.1:1"));

  lookedUp.clear();
  dialled.clear();
  (void)d.DialContext(*ctx, "tcp", "10.0.0.1:8080");           // an IP address: dialled as it is
  (void)d.DialContext(convoy::Background(), "tcp", "svc:80");  // no call options: as it is
  EXPECT_TRUE(lookedUp.empty());
  EXPECT_EQ(dialled, (std::vector<std::string>{"10.0.0.1:8080", "svc:80"}));
}

}  // namespace
}  // namespace env::httpclient
