// The foundation's quota client: a node name that does not exist yet is
// looked up again until it appears, then the client sets, reads and deletes
// quotas on the fake quota service behind it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "common/qgate_client.h"
#include "lib/qgate/conn/status.h"
#include "tests/fakes/dns/dns_responder.h"
#include "tests/fakes/qgate/fake_qgate.h"
#include "tests/harness/process.h"

namespace convoy::tests {
namespace {

namespace harness = convoy::tests::harness;
using namespace std::chrono_literals;

class QgateClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedClient_ = common::GlobalQgateClientSettings();
    savedDns_ = qgate::GlobalDNSSettings();
    common::GlobalQgateClientSettings().dnsLookupInterval = 20ms;
    qgate::GlobalDNSSettings().readTimeout = 500ms;
    ASSERT_FALSE(dns_.Start());
    ASSERT_FALSE(fake_.Start());
    harness::WriteFile(dir_.file("resolv.conf"), "nameserver " + dns_.Address() + "\n");
    qgate::GlobalDNSSettings().resolvConf = dir_.file("resolv.conf");
  }
  void TearDown() override {
    common::GlobalQgateClientSettings() = savedClient_;
    qgate::GlobalDNSSettings() = savedDns_;
  }

  common::QgateClientSettings savedClient_;
  qgate::DNSSettings savedDns_;
  harness::TempDir dir_;
  DnsResponder dns_;
  FakeQgate fake_;
};

TEST_F(QgateClientTest, NameThatAppearsLaterIsRetriedThenUsed) {
  common::GlobalQgateClientSettings().dnsLookups = 1 << 20;  // the name appears whenever this thread gets to it
  const std::string name = "qgate.test:" + std::to_string(fake_.Port());
  auto pending = std::async(std::launch::async, [&] { return common::NewQgateClient("dns", name, fake_.Token()); });
  // Let the name appear once it has been asked for (and refused) twice.
  while (dns_.Queries().size() < 2) std::this_thread::sleep_for(1ms);
  dns_.SetA("qgate.test", {"127.0.0.1"});
  auto qc = pending.get();
  ASSERT_TRUE(qc.has_value()) << qc.error().Text();
  EXPECT_GE(dns_.Queries().size(), 3u);

  const std::string key = common::GetTaskTateLimitKey("t-1");
  ASSERT_FALSE((*qc)->AddQuota(key, 1 << 20, common::QuotaType::PutRate));
  EXPECT_EQ((*qc)->GetQuota(key, common::QuotaType::PutRate), uint64_t(1) << 20);
  ASSERT_FALSE((*qc)->DeleteQuota(key, common::QuotaType::PutRate));
  auto gone = (*qc)->GetQuota(key, common::QuotaType::PutRate);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(qgate::conn::CodeOf(gone.error()), qgate::conn::kNotFound);
  for (const auto& c : fake_.Calls()) EXPECT_EQ(c.token, fake_.Token());
}

TEST_F(QgateClientTest, NameThatNeverAppears) {
  common::GlobalQgateClientSettings().dnsLookups = 3;
  auto qc = common::NewQgateClient("dns", "nowhere.test:9000", "t");
  ASSERT_FALSE(qc.has_value());
  EXPECT_EQ(qc.error().Text(), "NXDOMAIN");
  EXPECT_EQ(dns_.Queries().size(), 3u);

  dns_.SetCnameOnly("empty.test", "elsewhere.test");
  auto none = common::NewQgateClient("dns", "empty.test:9000", "t");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), "qgate service may be not exist");
  EXPECT_FALSE(common::NewQgateClient("etcd", "x", "t").has_value());
  EXPECT_EQ(common::getQgateDiscover("etcd"), nullptr);
  EXPECT_NE(common::getQgateDiscover("consul"), nullptr);
}

}  // namespace
}  // namespace convoy::tests
