#include "lib/env/identity.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "lib/env/env.h"

namespace env {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

TEST(IdentityTest, ReadsEachCaseInItsOwnEnvironment) {
  struct Case {
    const char* name;
    Vars vars;
    std::string moniker, cluster, envName, stage;
    bool inCorral, stellano;
  };
  const Case cases[] = {
      {"defaults", {}, "-", "default", "prod", "-", false, false},
      {"empty first source skipped", {{"LOAD_SERVICE_MONIKER", ""}, {"MONIKER", "a.b.c"}}, "a.b.c", "default", "prod", "-", false, false},
      {"first source wins", {{"LOAD_SERVICE_MONIKER", "x.y.z"}, {"MONIKER", "a.b.c"}, {"CORRAL_MONIKER", "q"}}, "x.y.z", "default", "prod", "-", false, false},
      {"corral moniker last", {{"CORRAL_MONIKER", "q.r.s"}, {"SERVICE_CLUSTER", "c1"}}, "q.r.s", "c1", "prod", "-", false, false},
      {"env from corral", {{"CORRAL_ENV", "boe"}}, "-", "default", "boe", "-", false, false},
      {"service env first", {{"SERVICE_ENV", "ppe"}, {"CORRAL_ENV", "boe"}}, "-", "default", "ppe", "-", false, false},
      {"stage needs exactly 1", {{"IS_CORRAL_DOCKER_ENV", "true"}, {"CORRAL_STAGE", "canary"}}, "-", "default", "prod", "-", false, false},
      {"stage inside corral", {{"IS_CORRAL_DOCKER_ENV", "1"}, {"CORRAL_STAGE", "canary"}}, "-", "default", "prod", "canary", true, false},
      {"cloud is case-sensitive", {{"PAAS_CLOUD_ENV", "stellano"}}, "-", "default", "prod", "-", false, false},
      {"cloud", {{"PAAS_CLOUD_ENV", "STELLANO"}}, "-", "default", "prod", "-", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Identity id = ReadIdentity(MapLookup(c.vars));
    EXPECT_EQ(id.moniker, c.moniker);
    EXPECT_EQ(id.cluster, c.cluster);
    EXPECT_EQ(id.env, c.envName);
    EXPECT_EQ(id.stage, c.stage);
    EXPECT_EQ(id.inCorral, c.inCorral);
    EXPECT_EQ(id.inStellanoCloud, c.stellano);
  }
}

TEST(IdentityTest, CorralPortsSkipInvalidEntriesButKeepCounting) {
  Identity id = ReadIdentity(MapLookup({{"CORRAL_PORTS", " 8080 abc 9090 "},
                                        {"PORT0", "31000"},
                                        {"PORT1", "31001"},
                                        {"CORRAL_PRIMARY_PORT", "70000"},
                                        {"CORRAL_DEBUG_PORT", "+9"}}));
  // " 8080 abc 9090 " trims to three entries; 9090 is at position 2 and PORT2 is unset.
  EXPECT_EQ(id.ports, (std::map<std::string, std::string>{{"8080", "31000"}}));
  EXPECT_FALSE(id.primaryPort);
  EXPECT_EQ(id.debugPort, "+9");
  for (auto [text, ok] : std::vector<std::pair<std::string, bool>>{
           {"0", true}, {"65535", true}, {"65536", false}, {"-1", false}, {"-0", true}, {"", false}, {"8a", false}}) {
    EXPECT_EQ(isValidPort(text), ok) << text;
  }
}

TEST(IdentityTest, Predicates) {
  EXPECT_TRUE(IsTesting(MapLookup({{"TESTING_PREFIX", "offline"}})));
  EXPECT_FALSE(IsTesting(MapLookup({{"TESTING_PREFIX", "Offline"}})));
  EXPECT_TRUE(IsStagelet(MapLookup({{"CORRAL_HOST_ENV", "stagelet"}})));
  EXPECT_TRUE(IsEdgeEnvironment(MapLookup({{"IS_EDGE_ENVIRONMENT", "1"}})));
  EXPECT_FALSE(IsEdgeEnvironment(MapLookup({{"IS_EDGE_ENVIRONMENT", "true"}})));
  EXPECT_TRUE(IsBenchIDC("benchkpz"));
  EXPECT_FALSE(IsBenchIDC("BENCH"));
}

class ProductTest : public ::testing::Test {
 protected:
  void SetUp() override {
    comm_ = ::testing::TempDir() + "/env_comm_" + std::to_string(::getpid());
    writeComm("systemd\n");
  }
  void TearDown() override { std::remove(comm_.c_str()); }
  void writeComm(const std::string& text) { std::ofstream(comm_) << text; }
  bool product(Vars vars, std::string idc = "lf", std::optional<std::string> account = "lynx") {
    ProductProbe p;
    p.idc = [idc] { return idc; };
    p.accountName = [account] { return account; };
    p.procCommPattern = comm_;
    return IsProduct(MapLookup(vars), p);
  }
  std::string comm_;
};

TEST_F(ProductTest, FollowsTheOrderOfTests) {
  EXPECT_TRUE(product({{"SERVICE_ENV", "anything"}}, "lf", "nobody"));
  EXPECT_TRUE(product({{"IS_PROD_RUNTIME", "0"}}, "lf", "nobody"));
  EXPECT_FALSE(product({{"SERVICE_ENV", "x"}, {"TESTING_PREFIX", "offline"}}));
  EXPECT_FALSE(product({{"SERVICE_ENV", "x"}}, "bench"));
  EXPECT_TRUE(product({}));                        // lynx under systemd
  EXPECT_FALSE(product({}, "lf", "nobody"));       // wrong account
  EXPECT_FALSE(product({}, "lf", std::nullopt));   // account lookup fails
  writeComm("  supervise \n");
  EXPECT_TRUE(product({}));
  writeComm("bash\n");
  EXPECT_FALSE(product({}));
  std::remove(comm_.c_str());
  EXPECT_FALSE(product({}));                       // parent name unreadable
}

TEST(EnvironmentTest, StartsFromAnInjectedEnvironment) {
  EnvironmentSettings s;
  s.vars = MapLookup({{"MONIKER", "a.b.c"}, {"RUNTIME_IDC_NAME", "bench"}, {"SERVICE_ENV", "x"}});
  s.dataCenter.ipv4SegmentFiles = {};
  s.dataCenter.ipv6SegmentFiles = {};
  s.dataCenter.regionFile = "/nonexistent";
  s.interfaces = [] {
    return std::vector<InterfaceInfo>{{"eth0", true, false, {{*ParseIP("10.2.3.4"), true}}}};
  };
  Environment e(s);
  EXPECT_EQ(e.identity().moniker, "a.b.c");
  EXPECT_TRUE(e.IsBench());
  EXPECT_FALSE(e.IsProduct());  // bench wins over SERVICE_ENV
  EXPECT_EQ(e.hostAddrs().HostIP(), "10.2.3.4");
}

}  // namespace
}  // namespace env
