#include "lib/env/datacenter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "lib/env/net_segment.h"

namespace env {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DataCenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("env_dc_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    s_.clock = &clock_;
    s_.vars = MapLookup({});
    s_.datacenterFile = path("datacenter");
    s_.determineScript = path("determine_dc.sh");
    s_.agentReportPipeline = "exit 1";
    s_.ipv4SegmentFiles = {path("agent_netsegment"), path("quarn_netsegment")};
    s_.ipv6SegmentFiles = {path("agent_netsegment6"), path("quarn_netsegment6")};
    s_.regionFile = path("region.json");
    s_.commandTimeout = 2s;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const std::string& text, bool exec = false) {
    std::ofstream(path(name)) << text;
    if (exec) ::chmod(path(name).c_str(), 0755);
  }

  fs::path dir_;
  convoy::ManualClock clock_;
  DataCenterSettings s_;
};

TEST_F(DataCenterTest, NarrowerNetworkOverridesWiderOneInsideItsRange) {
  write("agent_netsegment", "10.0.0.0/8 A\n10.1.0.0/16 B\n");
  DataCenter dc(s_);
  for (auto [host, want] : std::vector<std::pair<std::string, std::string>>{
           {"10.1.2.3", "B"}, {"10.0.255.255", "A"}, {"10.2.0.1", "A"}, {"10.0.0.0", "A"},
           {"10.255.255.255", "A"}, {"11.0.0.1", "-"}, {"::ffff:10.1.2.3", "B"}, {"localhost", "-"}, {"", "-"}}) {
    EXPECT_EQ(dc.GetIDCFromHost(host), want) << host;
  }
}

TEST_F(DataCenterTest, AdjacentNetworksOfOneNameCoalesce) {
  auto segs = MergeSegments(ReadSegments<Ipv4>({path("x")}));
  EXPECT_TRUE(segs.empty());
  write("x", "10.0.0.0/24 A\n10.0.1.0/24 A\n10.0.2.0/24 B\n");
  segs = MergeSegments(ReadSegments<Ipv4>({path("x")}));
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0], (Ipv4Segment{0x0a000000, 0x0a0001ff, "A"}));
  EXPECT_EQ(segs[1], (Ipv4Segment{0x0a000200, 0x0a0002ff, "B"}));
}

TEST_F(DataCenterTest, LineRulesAndFirstFileWins) {
  write("agent_netsegment",
        "10.0.0.0/8 agent\n"
        "11.0.0.0/8  twospaces\n"
        "12.0.0.0/8\n"
        "13.0.0.0/8 trailing \n"
        "bad/8 X\n"
        "14.0.0.0/8 cr\r\n");
  write("quarn_netsegment", "10.0.0.0/8 quarn\n15.0.0.0/8 Q");
  write("agent_netsegment6", "10.0.0.0/8 v4inv6\nfd00::/8 V6\n");
  DataCenter dc(s_);
  EXPECT_EQ(dc.GetIDCFromHost("10.9.9.9"), "agent");
  EXPECT_EQ(dc.GetIDCFromHost("11.0.0.1"), "-");
  EXPECT_EQ(dc.GetIDCFromHost("12.0.0.1"), "-");
  EXPECT_EQ(dc.GetIDCFromHost("13.0.0.1"), "-");
  EXPECT_EQ(dc.GetIDCFromHost("14.0.0.1"), "cr\r");
  EXPECT_EQ(dc.GetIDCFromHost("15.0.0.1"), "Q");
  EXPECT_EQ(dc.GetIDCFromHost("fd12::1"), "V6");
  EXPECT_EQ(dc.GetIDCFromHost("fe80::1"), "-");
}

TEST_F(DataCenterTest, ReloadPicksUpAChangedFileAfterThePeriod) {
  write("agent_netsegment", "10.0.0.0/8 A\n");
  write("region.json", R"({"China-North": ["lf"]})");
  DataCenter dc(s_);
  EXPECT_EQ(dc.GetIDCFromHost("10.1.1.1"), "A");
  EXPECT_EQ(dc.GetRegionFromIDC("lf"), "China-North");
  write("agent_netsegment", "10.0.0.0/8 C\n");
  write("region.json", R"({"US-East": ["lf"]})");
  clock_.Advance(299s);
  EXPECT_EQ(dc.GetIDCFromHost("10.1.1.1"), "A");
  clock_.Advance(1s);
  EXPECT_EQ(dc.GetIDCFromHost("10.1.1.1"), "C");
  EXPECT_EQ(dc.GetRegionFromIDC("lf"), "US-East");
  // Both files gone: the table empties; a broken region file keeps the last map.
  fs::remove(path("agent_netsegment"));
  write("region.json", "{not json");
  clock_.Advance(300s);
  EXPECT_EQ(dc.GetIDCFromHost("10.1.1.1"), "-");
  EXPECT_EQ(dc.GetRegionFromIDC("lf"), "US-East");
  EXPECT_EQ(clock_.PendingTimers(), 2u);
}

TEST_F(DataCenterTest, BuiltinRegionsComeBeforeTheRegionFile) {
  write("region.json", R"({"Europe-Central": ["lf", "xx"]})");
  s_.builtinRegions = {{"lf", "China-North"}};
  s_.builtinVRegions = {{"vdc1", "VR1"}};
  DataCenter dc(s_);
  EXPECT_EQ(dc.GetRegionFromIDC("lf"), "China-North");
  EXPECT_EQ(dc.GetRegionFromIDC("xx"), "Europe-Central");
  EXPECT_EQ(dc.GetRegionFromIDC("zz"), "-");
  EXPECT_FALSE(dc.hasIDC("zz"));
  EXPECT_TRUE(dc.hasIDC("xx"));
  EXPECT_FALSE(dc.hasIDC("vdc1"));
  EXPECT_EQ(dc.GetVRegionFromVDC("vdc1"), "VR1");
  EXPECT_EQ(dc.GetVRegionFromVDC("lf"), "-");
}

TEST_F(DataCenterTest, DetectionChain) {
  {
    s_.vars = MapLookup({{"RUNTIME_IDC_NAME", " raw "}});
    write("datacenter", "fromfile");
    DataCenter dc(s_);
    EXPECT_EQ(dc.IDC(), " raw ");
  }
  {
    s_.vars = MapLookup({});
    write("datacenter", "  fromfile \n");
    DataCenter dc(s_);
    EXPECT_EQ(dc.IDC(), "fromfile");
  }
  fs::remove(path("datacenter"));
  write("determine_dc.sh", "#!/bin/sh\necho ' lf '\n", true);
  {
    DataCenter dc(s_);  // no region file: the script's answer is not accepted
    EXPECT_EQ(dc.IDC(), "-");
  }
  write("region.json", R"({"China-North": ["lf", "hl"]})");
  {
    DataCenter dc(s_);
    EXPECT_EQ(dc.IDC(), "lf");
    EXPECT_EQ(dc.Region(), "China-North");
  }
  write("determine_dc.sh", "#!/bin/sh\necho lf; exit 3\n", true);
  s_.agentReportPipeline = "printf 'Node name = n1\\nData center: hl\\n' | grep 'Data center' | awk '{print $3}'";
  {
    DataCenter dc(s_);
    EXPECT_EQ(dc.IDC(), "hl");
  }
}

TEST_F(DataCenterTest, DetectionRunsOnceAndKeepsItsAnswer) {
  write("determine_dc.sh", "#!/bin/sh\necho run >> " + path("runs") + "\necho nope\n", true);
  DataCenter dc(s_);
  EXPECT_EQ(dc.IDC(), "-");
  write("datacenter", "later");
  EXPECT_EQ(dc.IDC(), "-");
  std::ifstream runs(path("runs"));
  std::string all((std::istreambuf_iterator<char>(runs)), {});
  EXPECT_EQ(all, "run\n");
}

TEST_F(DataCenterTest, AHungScriptIsKilledAtItsTimeout) {
  write("region.json", R"({"China-North": ["hl"]})");
  // The script and its child both sleep; both must go.
  write("determine_dc.sh", "#!/bin/sh\nsleep 30 &\nsleep 30\necho hl\n", true);
  s_.commandTimeout = 300ms;
  s_.agentReportPipeline = "echo hl";
  DataCenter dc(s_);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(dc.IDC(), "hl");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace env
