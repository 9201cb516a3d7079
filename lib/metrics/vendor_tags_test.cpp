#include "lib/metrics/vendor_tags.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace metrics {
namespace {

namespace fs = std::filesystem;

// A test environment: variables from a map, platform files under a temporary
// directory (absent unless written), fixed platform answers.
struct Fixture {
  fs::path dir;
  std::map<std::string, std::string, std::less<>> vars;
  VendorEnv e;

  Fixture() {
    dir = fs::temp_directory_path() / ("m1-vendor-" + std::to_string(::getpid()) + "-" +
                                       std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::create_directories(dir);
    e.edgeConfFile = (dir / "edge.conf").string();
    e.stageletMarkerFile = (dir / "stagelet").string();
    e.clusterFile = (dir / "cluster").string();
    e.subclusterFile = (dir / "subcluster").string();
    e.inCorral = [] { return false; };
    e.podName = [] { return "pod-1"; };
    e.cluster = [] { return "c1"; };
    e.stage = [] { return "st"; };
    e.envName = [] { return "prod"; };
    e.imageVersion = [] { return "1.0"; };
    e.moniker = [] { return "svc.a"; };
    e.hostIPV4 = [] { return "10.1.2.3"; };
    e.hostIPV6 = [] { return ""; };
    e.hasIPV6 = [] { return false; };
    e.systemHostname = [] { return "web-1"; };
    e.idc = [] { return "lf"; };
    e.stageletSites = {{"lf", "stagelet"}, {"hl", "stagelet-x1"}};
    e.designatedSites = {"stagelet-x1", "stagelet-y2"};
  }
  ~Fixture() { fs::remove_all(dir); }
  VendorEnv& env() {
    e.vars = env::MapLookup(vars);
    return e;
  }
  void write(const std::string& name, const std::string& content) { std::ofstream(dir / name) << content; }
};

TEST(VendorTags, HostIPToHost) {
  const std::pair<std::string, std::string> cases[] = {
      {"10.8.3.45", "n8-003-045"},
      {"33.1.22.7", "p1-022-007"},
      {"192.168.1.20", "n192-168-001-020"},
      {"1.2.3", "1.2.3"},
      {"10.8.3.45.6", "n8-003-045"},
      {"10.8.3456.7", "n8-3456-007"},
      {"2001:db8::1", "2001:db8::1"},
      {"fdbd:dc01:ff:3::12", "dc01-pff-t3-n012"},
      {"fdbd:dc02:12:3:4:5:6:7", "dc02-p12-3-4-5-6-7"},
      {"fdbd:dc03::1:2", "dc03-p0-0-0-0-1-2"},
      {"fdbd::1", "fdbd::1"},
      {"", "-"},
      {"localhost", "-"},
  };
  for (const auto& [ip, want] : cases) EXPECT_EQ(HostIPToHost(ip), want) << ip;
}

TEST(VendorTags, HostNames) {
  Fixture f;
  f.vars["HOSTNAME"] = "n12-034-056";
  EXPECT_EQ(GetHost(f.env()), "n12-034-056");
  f.vars["HOSTNAME"] = "dc-proxy-1";
  EXPECT_EQ(GetHost(f.env()), "dc-proxy-1");
  f.vars["HOSTNAME"] = "web-1";
  EXPECT_EQ(GetHost(f.env()), "n1-002-003");
  f.e.systemHostname = [] { return "p9-000-001"; };
  EXPECT_EQ(GetHost(f.env()), "p9-000-001");
  f.e.systemHostname = [] { return ""; };
  f.e.hostIPV4 = [] { return ""; };
  f.e.hostIPV6 = [] { return "fdbd:dc01:ff:3::12"; };
  EXPECT_EQ(GetHost(f.env()), "dc01-pff-t3-n012");
  f.e.hostIPV6 = [] { return ""; };
  EXPECT_EQ(GetHost(f.env()), "-");
}

TEST(VendorTags, DataCentre) {
  Fixture f;
  EXPECT_EQ(GetDC(f.env()), "lf");
  f.vars["ORVT_INJECT_DC"] = "inj";
  f.vars["CORRAL_HOST_ENV"] = "stagelet";
  EXPECT_EQ(GetDC(f.env()), "inj");  // injected names are never rewritten
  f.vars["METRICS_SANDBOX"] = "1";
  EXPECT_EQ(GetDC(f.env()), "fake_sandbox");
  f.vars.clear();

  f.write("edge.conf", "EDGE_MACHINE=edge-x1-dc7\nOTHER=1\n");
  EXPECT_EQ(GetDC(f.env()), "dc7");
  f.write("edge.conf", "EDGE_MACHINE=internal_edge-a-dc8\n");
  EXPECT_EQ(GetDC(f.env()), "dc8");
  f.write("edge.conf", "# first\nEDGE_MACHINE=edge-x1-dc7\n");
  EXPECT_EQ(GetDC(f.env()), "lf");  // only a file that begins with it names one
}

TEST(VendorTags, PreProductionOverride) {
  struct Case {
    std::map<std::string, std::string, std::less<>> vars;
    std::string file, content;  // a flag file to write
    std::string idc, want;
  };
  const Case cases[] = {
      {{}, "", "", "lf", "lf"},
      {{{"CORRAL_HOST_ENV", "My-Stagelet"}}, "", "", "lf", "stagelet"},
      {{{"CORRAL_HOST_ENV", "stagelet"}}, "", "", "zz", "zz"},
      {{}, "stagelet", "", "hl", "stagelet-x1"},  // the marker file
      {{{"CORRAL_PHYSICAL_CLUSTER", "stagelet-x"}}, "", "", "lf", "lf"},
      {{{"CORRAL_PHYSICAL_CLUSTER", "stagelet-y2"}}, "", "", "lf", "stagelet-y2"},
      {{}, "cluster", "a\nstagelet-x1\n", "lf", "stagelet-x1"},
      {{}, "cluster", "a\nstagelet-x1", "lf", "lf"},  // a last line without newline is no flag
      {{}, "subcluster", "STAGELET\n", "lf", "stagelet"},
      {{}, "cluster", "stagelet-x1\r\n", "lf", "lf"},  // the \r stays: not a designated name
  };
  for (const Case& c : cases) {
    Fixture f;
    f.vars = c.vars;
    if (!c.file.empty()) f.write(c.file, c.content);
    std::string idc = c.idc;
    f.e.idc = [idc] { return idc; };
    EXPECT_EQ(GetDC(f.env()), c.want) << c.file << " " << c.content;
  }
}

TEST(VendorTags, Providers) {
  Fixture f;
  f.vars = {{"OSERVICE_moniker", "osvc"}, {"ORVT_HOST_IP", "10.0.0.1"}};
  auto orvos = NewOrvtVendorTagsProvider(f.env());
  EXPECT_EQ(orvos->GetImmutableTags(),
            (TagMap{{"_cluster", "-"}, {"_ipv4", "10.0.0.1"}, {"_ipv6", "-"}, {"dc", "lf"}, {"host", "n1-002-003"}}));
  EXPECT_EQ(orvos->GetRewritableTags(), (TagMap{{"_moniker", "osvc"}}));

  f.e.inCorral = [] { return true; };
  f.vars["CORRAL_IS_INJECTED"] = "TRUE";
  f.vars["MY_POD_IPv6"] = "fd00::9";
  auto corral = NewOrvtVendorTagsProvider(f.env());
  const TagMap& im = corral->GetImmutableTags();
  EXPECT_EQ(im.at("_pod_ip"), "fd00::9");
  EXPECT_EQ(im.at("_is_sidecar"), "1");
  EXPECT_EQ(im.at("_env_type"), "-");
  EXPECT_EQ(im.at("_corral_physical_cluster"), "-");
  EXPECT_EQ(corral->GetRewritableTags().at("_primary_moniker"), "-");
  EXPECT_EQ(corral->GetRewritableTags().at("_ipv6"), "-");
  EXPECT_EQ(corral->GetRewritableTags().at("_moniker"), "svc.a");

  f.e.inCorral = [] { return false; };
  f.vars = {{"CORRAL_IS_INJECTED", "1"}};
  EXPECT_FALSE(IsSidecar(f.env()));
  auto none = NewOrvtVendorTagsProvider(f.env());
  EXPECT_EQ(none->GetImmutableTags(), (TagMap{{"dc", "lf"}, {"host", "n1-002-003"}}));
  EXPECT_TRUE(none->GetRewritableTags().empty());
  auto bare = NewOrvtVendorTagsProvider(f.env(), {[](VendorTagsConfig& c) { c.withDcHost = false; }});
  EXPECT_TRUE(bare->GetImmutableTags().empty());
}

TEST(VendorTags, ImmutableWinsInGetTags) {
  Fixture f;
  f.e.inCorral = [] { return true; };
  auto p = NewOrvtVendorTagsProvider(f.env());
  TagMap all = p->GetTags();
  EXPECT_EQ(all.size(), p->GetImmutableTags().size() + p->GetRewritableTags().size());
  EXPECT_EQ(all.at("dc"), "lf");
}

TEST(VendorTags, EnvironmentTagsOfTheV1Client) {
  Fixture f;
  f.vars = {{"CORRAL_MONIKER", "m"}, {"MY_POD_IP", "10.9.9.9"}};
  f.e.inCorral = [] { return true; };
  f.e.hasIPV6 = [] { return true; };
  f.e.hostIPV6 = [] { return "fd00::1"; };
  std::string s;
  appendTags(s, environmentTags(f.env()));
  EXPECT_EQ(s, "env_type=corral|pod_name=pod-1|_moniker=m|_pod_ip=10.9.9.9|dc=lf|host=n1-002-003|cluster=c1|host_v6=fd00::1");
  f.e.inCorral = [] { return false; };
  f.e.cluster = [] { return ""; };
  f.e.hasIPV6 = [] { return false; };
  auto tags = environmentTags(f.env());
  ASSERT_EQ(tags.size(), 6u);
  EXPECT_EQ(tags[2].Name, "deploy_stage");  // unset: listed, but empty and so not in the string
  EXPECT_EQ(tags[2].Value, "");
}

}  // namespace
}  // namespace metrics
