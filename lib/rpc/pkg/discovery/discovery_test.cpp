#include "lib/rpc/pkg/discovery/discovery.h"

#include <gtest/gtest.h>

#include "lib/rpc/pkg/discovery/http_resolver.h"
#include "lib/rpc/pkg/discovery/pool_config.h"

namespace brisk::discovery {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> addrs(const std::vector<std::shared_ptr<Instance>>& v) {
  std::vector<std::string> out;
  for (const auto& i : v) out.push_back(i->Address().String());
  return out;
}

Result result(std::initializer_list<std::pair<const char*, int>> ins) {
  Result r{true, "ignored", {}};
  for (auto [a, w] : ins) r.Instances.push_back(NewInstance("tcp", a, w));
  return r;
}

TEST(DefaultDiff, Cases) {
  struct Case {
    const char* name;
    Result prev, next;
    std::vector<std::string> added, removed;
    bool changed;
  } cases[] = {
      {"weights differ only", result({{"a:1", 10}, {"b:1", 10}}), result({{"b:1", 5}, {"a:1", 1}}), {}, {}, false},
      {"from empty", result({}), result({{"a:1", 1}, {"b:1", 1}, {"c:1", 1}}), {"a:1", "b:1", "c:1"}, {}, true},
      {"to empty", result({{"a:1", 1}, {"b:1", 1}}), result({}), {}, {"a:1", "b:1"}, true},
      {"new address listed twice", result({{"a:1", 1}}), result({{"n:1", 1}, {"a:1", 1}, {"n:1", 1}}),
       {"n:1", "n:1"}, {}, true},
      {"mixed", result({{"a:1", 1}, {"b:1", 1}}), result({{"c:1", 1}, {"b:1", 1}}), {"c:1"}, {"a:1"}, true},
  };
  for (const auto& c : cases) {
    auto [ch, changed] = DefaultDiff("key", c.prev, c.next);
    EXPECT_EQ(changed, c.changed) << c.name;
    EXPECT_EQ(addrs(ch.Added), c.added) << c.name;
    EXPECT_EQ(addrs(ch.Removed), c.removed) << c.name;
    EXPECT_TRUE(ch.Updated.empty()) << c.name;
    EXPECT_EQ(ch.Result.CacheKey, "key") << c.name;
    EXPECT_EQ(addrs(ch.Result.Instances), addrs(c.next.Instances)) << c.name;
  }
}

TEST(SynthesizedResolver, DefaultsAndFunctions) {
  SynthesizedResolver r;
  r.ResolveFunc = [](const convoy::Context&, const std::string& key) -> convoy::Result<Result> {
    return result({{key.c_str(), 1}});
  };
  EXPECT_EQ(r.Name(), "");
  EXPECT_EQ(r.Target(convoy::Background(), nullptr), "");
  EXPECT_TRUE(r.Diff("k", result({}), result({{"a:1", 1}})).second);
  EXPECT_EQ(addrs(r.Resolve(convoy::Background(), "x:1")->Instances), std::vector<std::string>{"x:1"});
  r.NameFunc = [] { return std::string("static"); };
  r.DiffFunc = [](const std::string&, const Result&, const Result&) { return std::make_pair(Change{}, false); };
  EXPECT_EQ(r.Name(), "static");
  EXPECT_FALSE(r.Diff("k", result({}), result({{"a:1", 1}})).second);
}

TEST(Instance, Tags) {
  auto none = NewInstance("tcp", "a:1", 1);
  EXPECT_FALSE(none->Tag("k").second);
  auto some = NewInstance("tcp", "a:1", 3, std::map<std::string, std::string>{{"k", "v"}});
  EXPECT_EQ(some->Tag("k"), std::make_pair(std::string("v"), true));
  EXPECT_EQ(some->Weight(), 3);
  EXPECT_EQ(some->Address().Network(), "tcp");
}

TEST(HTTPResolver, Ports) {
  struct Case {
    const char* url;
    const char* host;
    const char* port;
  } cases[] = {
      {"http://example.com/path", "example.com", "80"},
      {"https://example.com", "example.com", "443"},
      {"ftp://example.com", "example.com", "443"},
      {"http://example.com:8080/x", "example.com", "8080"},
      {"https://user:pw@example.com:9443", "example.com", "9443"},
      {"http://[::1]:81/", "::1", "81"},
      {"http://[::1]/", "::1", "80"},
  };
  for (const auto& c : cases) {
    auto hp = urlHostPort(c.url);
    ASSERT_TRUE(hp.has_value()) << c.url;
    EXPECT_EQ(hp->host, c.host) << c.url;
    EXPECT_EQ(hp->port, c.port) << c.url;
  }
  EXPECT_FALSE(urlHostPort("http://example.com:8x/").has_value());
  EXPECT_FALSE(urlHostPort("://example.com").has_value());

  auto r = NewDefaultResolver();
  EXPECT_EQ(*r->Resolve("http://127.0.0.1/"), "127.0.0.1:80");
  EXPECT_EQ(*r->Resolve("https://127.0.0.1:8443/x"), "127.0.0.1:8443");
  EXPECT_EQ(*r->Resolve("http://[::1]:81/"), "[::1]:81");
  EXPECT_FALSE(r->Resolve("http://no-such-host.invalid/").has_value());
}

TEST(CheckPoolConfig, Normalises) {
  struct Case {
    IdleConfig in, want;
  } cases[] = {
      {{0, 0, 0, 0s}, {0, 1, 1, 30s}},
      {{9, 3, 2, 1s}, {5, 5, 5, 2s}},
      {{-1, -1, -1, -5s}, {0, 1, 1, 2s}},
      {{2, 4, 100, 2s}, {2, 4, 100, 2s}},
      {{3, 1, 2, 90s}, {3, 3, 3, 90s}},
  };
  for (const auto& c : cases) {
    IdleConfig got = CheckPoolConfig(c.in);
    EXPECT_EQ(got.MinIdlePerAddress, c.want.MinIdlePerAddress);
    EXPECT_EQ(got.MaxIdlePerAddress, c.want.MaxIdlePerAddress);
    EXPECT_EQ(got.MaxIdleGlobal, c.want.MaxIdleGlobal);
    EXPECT_EQ(got.MaxIdleTimeout, c.want.MaxIdleTimeout);
  }
}

}  // namespace
}  // namespace brisk::discovery
