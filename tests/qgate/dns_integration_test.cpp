// Finding quota nodes by DNS: the resolver against our in-process responder
// (time-outs, the walk over the servers, EDNS0, answers to drop) and against
// dnsmasq on a loopback port as a second, real server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "lib/qgate/dns.h"
#include "tests/fakes/dns/dns_responder.h"
#include "tests/harness/process.h"

namespace convoy::tests {
namespace {

namespace harness = convoy::tests::harness;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Shrinks the client's time-outs for the test and puts them back after.
class DnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = qgate::GlobalDNSSettings();
    qgate::GlobalDNSSettings().readTimeout = 200ms;
    qgate::GlobalDNSSettings().writeTimeout = 200ms;
    qgate::GlobalDNSSettings().dialTimeout = 200ms;
  }
  void TearDown() override { qgate::GlobalDNSSettings() = saved_; }

  static qgate::DirectDNSResolver resolver(Strings servers, qgate::DNSQueryType type = qgate::kDNSQueryRandom,
                                           uint16_t udpSize = 0) {
    qgate::DirectDNSConfig c;
    c.Servers = std::move(servers);
    c.Type = type;
    c.UDPSize = udpSize;
    auto r = qgate::NewDirectDNSResolver(c);
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    return r ? *r : qgate::DirectDNSResolver{};
  }

  qgate::DNSSettings saved_;
};

TEST_F(DnsTest, ResolverConfiguration) {
  qgate::DirectDNSConfig c;
  c.Servers = {"10.0.0.1", "10.0.0.1:5353", "::1", "[::1]:5353"};
  c.ConfFile = "/no/such/file";  // ignored: servers are given
  auto r = qgate::NewDirectDNSResolver(c);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->Servers, (Strings{"10.0.0.1:53", "10.0.0.1:5353", "[::1]:53", "[::1]:5353"}));
  EXPECT_EQ(r->RetryTimes, 7);
  EXPECT_EQ(c.UDPSize, 512);  // defaults are written back
  EXPECT_EQ(c.Net, "udp");
  EXPECT_EQ(r->Client.Net, "udp");

  qgate::DirectDNSConfig none;
  EXPECT_EQ(qgate::NewDirectDNSResolver(none).error().Text(), "must set servers or resolv.conf");
  none.ConfFile = "/no/such/file";
  EXPECT_EQ(qgate::NewDirectDNSResolver(none).error().Text(), "no such file or directory: /no/such/file");

  harness::TempDir dir;
  harness::WriteFile(dir.file("empty.conf"), "# nothing here\nsearch example.test\noptions ndots:2\n");
  qgate::DirectDNSConfig empty;
  empty.ConfFile = dir.file("empty.conf");
  EXPECT_EQ(qgate::NewDirectDNSResolver(empty).error().Text(), "found none server from conf" + dir.file("empty.conf"));

  harness::WriteFile(dir.file("two.conf"), "nameserver 10.0.0.9\n; comment\nnameserver 10.0.0.8\n");
  qgate::DirectDNSConfig two;
  two.ConfFile = dir.file("two.conf");
  auto fromFile = qgate::NewDirectDNSResolver(two);
  ASSERT_TRUE(fromFile.has_value());
  EXPECT_EQ(fromFile->Servers, (Strings{"10.0.0.9:53", "10.0.0.8:53"}));

  qgate::DirectDNSResolver empty2;
  EXPECT_EQ(empty2.LookupHost("a.test").error().Text(), "no dns server found");
}

TEST_F(DnsTest, AnswersFromTheResponder) {
  DnsResponder dns;
  ASSERT_FALSE(dns.Start());
  dns.SetA("svc.test", {"10.0.0.5", "10.0.0.6"});
  dns.SetCnameOnly("alias.test", "elsewhere.test");
  dns.Set("broken.test", DnsResponder::Kind::kServfail);

  auto r = resolver({dns.Address()});
  EXPECT_EQ(r.LookupHost("svc.test"), (Strings{"10.0.0.5", "10.0.0.6"}));
  EXPECT_EQ(r.LookupHost("SVC.test."), (Strings{"10.0.0.5", "10.0.0.6"}));
  auto cname = r.LookupHost("alias.test");
  ASSERT_TRUE(cname.has_value());
  EXPECT_TRUE(cname->empty());
  EXPECT_EQ(r.LookupHost("missing.test").error().Text(), "NXDOMAIN");
  EXPECT_EQ(r.LookupHost("broken.test").error().Text(), "SERVFAIL");

  // Answers with a wrong ID are dropped; the right one still counts.
  dns.SetDecoy(true);
  EXPECT_EQ(r.LookupHost("svc.test"), (Strings{"10.0.0.5", "10.0.0.6"}));
}

TEST_F(DnsTest, Edns0OnlyAbove512) {
  DnsResponder dns;
  ASSERT_FALSE(dns.Start());
  dns.SetA("svc.test", {"10.0.0.5"});
  ASSERT_TRUE(resolver({dns.Address()}, 0, 512).LookupHost("svc.test").has_value());
  ASSERT_TRUE(resolver({dns.Address()}, 0, 4096).LookupHost("svc.test").has_value());
  auto q = dns.Queries();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_FALSE(q[0].edns);
  EXPECT_TRUE(q[1].edns);
  EXPECT_EQ(q[1].ednsSize, 4096);
  EXPECT_EQ(q[1].type, 1);
  EXPECT_NE(q[0].id, q[1].id);  // a fresh ID per query (equal by chance once in 65536)
}

TEST_F(DnsTest, TimeOutsWalkTheServersInOrderTwice) {
  std::vector<std::unique_ptr<DnsResponder>> silent;
  Strings servers;
  for (int i = 0; i < 3; ++i) {
    silent.push_back(std::make_unique<DnsResponder>());
    ASSERT_FALSE(silent.back()->Start());
    silent.back()->SetDefault(DnsResponder::Kind::kSilent);
    servers.push_back(silent.back()->Address());
  }
  auto r = resolver(servers, qgate::kDNSQueryInOrder);
  auto got = r.LookupHost("svc.test");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Text().ends_with("i/o timeout")) << got.error().Text();
  // Every attempt in arrival order: servers 1, 2, 3, 1, 2, 3.
  std::vector<std::pair<uint64_t, int>> seen;
  for (int i = 0; i < 3; ++i)
    for (const auto& q : silent[size_t(i)]->Queries()) seen.emplace_back(q.seq, i + 1);
  std::sort(seen.begin(), seen.end());
  std::vector<int> order;
  for (const auto& s : seen) order.push_back(s.second);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 1, 2, 3}));
}

TEST_F(DnsTest, OneServerIsRetriedOnceOnTimeOut) {
  DnsResponder dns;
  ASSERT_FALSE(dns.Start());
  dns.SetDefault(DnsResponder::Kind::kSilent);
  auto r = resolver({dns.Address()});
  EXPECT_EQ(r.RetryTimes, 1);
  ASSERT_FALSE(r.LookupHost("svc.test").has_value());
  EXPECT_EQ(dns.Queries().size(), 2u);
  // NXDOMAIN is an answer, not a time-out: no retry.
  dns.SetDefault(DnsResponder::Kind::kNxdomain);
  auto r2 = resolver({dns.Address(), dns.Address()});
  EXPECT_EQ(r2.LookupHost("svc.test").error().Text(), "NXDOMAIN");
  EXPECT_EQ(dns.Queries().size(), 3u);
}

TEST_F(DnsTest, DirectLookupUsesTheResolverFile) {
  DnsResponder dns;
  ASSERT_FALSE(dns.Start());
  dns.SetA("qgate.test", {"10.0.0.5", "10.0.0.6"});
  harness::TempDir dir;
  harness::WriteFile(dir.file("resolv.conf"), "nameserver " + dns.Address() + "\n");
  qgate::GlobalDNSSettings().resolvConf = dir.file("resolv.conf");

  EXPECT_EQ(qgate::DirectDNSLookup("qgate.test:8000"), (Strings{"10.0.0.5:8000", "10.0.0.6:8000"}));
  EXPECT_EQ(qgate::DirectDNSLookup("qgate.test"), (Strings{"10.0.0.5", "10.0.0.6"}));
  EXPECT_EQ(qgate::DirectDNSLookup("qgate.test:8000:9"), (Strings{"10.0.0.5", "10.0.0.6"}));
  EXPECT_EQ(qgate::DirectDNSLookup("nothere.test:8000").error().Text(), "NXDOMAIN");
  auto q = dns.Queries();
  ASSERT_FALSE(q.empty());
  EXPECT_TRUE(q[0].edns);
  EXPECT_EQ(q[0].ednsSize, 40960);

  qgate::GlobalDNSSettings().resolvConf = dir.file("missing.conf");
  EXPECT_EQ(qgate::DirectDNSLookup("qgate.test").error().Text(), "no such file or directory: " + dir.file("missing.conf"));
}

// The same lookups against dnsmasq, a real DNS server on a loopback port.
TEST_F(DnsTest, AgreesWithDnsmasq) {
  int port = harness::FreePort();
  harness::TempDir dir;
  auto proc = harness::ChildProcess::Spawn(
      {"/usr/sbin/dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
       "--bind-interfaces", "--listen-address=127.0.0.1", "--port=" + std::to_string(port),
       "--pid-file=" + dir.file("dnsmasq.pid"), "--user=root", "--local=/test/",
       "--host-record=svc.test,10.0.0.5", "--host-record=other.test,10.0.0.6", "--cname=alias.test,svc.test"},
      {.captureStdout = false, .stderrPath = dir.file("dnsmasq.log"), .env = {}});
  ASSERT_TRUE(proc.has_value()) << proc.error().Text();
  ASSERT_TRUE(harness::WaitForPort(port, 10s)) << "dnsmasq did not start";
  qgate::GlobalDNSSettings().readTimeout = 2s;

  for (uint16_t size : {uint16_t(0), uint16_t(4096)}) {
    auto r = resolver({"127.0.0.1:" + std::to_string(port)}, qgate::kDNSQueryInOrder, size);
    EXPECT_EQ(r.LookupHost("svc.test"), (Strings{"10.0.0.5"}));
    EXPECT_EQ(r.LookupHost("missing.test").error().Text(), "NXDOMAIN");
    // dnsmasq answers the alias with its CNAME and the target's A record.
    EXPECT_EQ(r.LookupHost("alias.test"), (Strings{"10.0.0.5"}));
  }
  qgate::DirectDNSConfig tcp;
  tcp.Servers = {"127.0.0.1:" + std::to_string(port)};
  tcp.Net = "tcp";
  auto rt = qgate::NewDirectDNSResolver(tcp);
  ASSERT_TRUE(rt.has_value());
  EXPECT_EQ(rt->LookupHost("other.test"), (Strings{"10.0.0.6"}));
}

}  // namespace
}  // namespace convoy::tests
