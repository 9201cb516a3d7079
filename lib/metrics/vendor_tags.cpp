#include "lib/metrics/vendor_tags.h"

#include <arpa/inet.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "lib/env/env.h"
#include "lib/platform/format.h"

namespace metrics {

namespace {

std::string orDash(std::string s) { return s.empty() ? "-" : s; }

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t i = s.find(sep, start);
    if (i == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, i - start));
    start = i + 1;
  }
}

// "%03s": left-padded with zeros to three characters.
std::string pad3(const std::string& s) { return s.size() >= 3 ? s : std::string(3 - s.size(), '0') + s; }

bool exists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  return errno != ENOENT;
}

std::string call(const std::function<std::string()>& f) { return f ? f() : std::string(); }

bool isOrvtHostname(std::string_view h) { return startsWith(h, "n") || startsWith(h, "p") || startsWith(h, "dc"); }

// The first line (ending in a line feed) of the file that mentions stagelet.
std::string stageletLine(const std::string& path) {
  if (!exists(path)) return "";
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t start = 0;
  for (;;) {
    size_t nl = content.find('\n', start);
    if (nl == std::string::npos) return "";
    std::string line = content.substr(start, nl - start);
    if (lower(line).find("stagelet") != std::string::npos) return line;
    start = nl + 1;
  }
}

std::string edgeDC(const VendorEnv& e) {
  if (!exists(e.edgeConfFile)) return "";
  std::ifstream in(e.edgeConfFile, std::ios::binary);
  if (!in) return "";
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  static const RE2 patterns[] = {
      RE2(R"(^EDGE_MACHINE=edge-([^-\s]+)-([^-\s]+))"),
      RE2(R"(^EDGE_MACHINE=external_edge-([^-\s]+)-([^-\s]+))"),
      RE2(R"(^EDGE_MACHINE=internal_edge-([^-\s]+)-([^-\s]+))"),
  };
  for (const RE2& re : patterns) {
    std::string g1, g2;
    if (RE2::PartialMatch(content, re, &g1, &g2) && !g2.empty()) return g2;
  }
  return "";
}

}  // namespace

VendorEnv DefaultVendorEnv() {
  VendorEnv e;
  e.inCorral = [] { return env::InCorral(); };
  e.podName = [] { return env::PodName(); };
  e.cluster = [] { return env::Cluster(); };
  e.stage = [] { return env::Stage(); };
  e.envName = [] { return env::Env(); };
  e.imageVersion = [] { return env::ImageVersion(); };
  e.moniker = [] { return env::MONIKER(); };
  e.hostIPV4 = [] { return env::HostIPV4(); };
  e.hostIPV6 = [] { return env::HostIPV6(); };
  e.hasIPV6 = [] { return env::HasIPV6(); };
  e.systemHostname = [] {
    char buf[256] = {};
    if (::gethostname(buf, sizeof(buf) - 1) != 0) return std::string();
    return std::string(buf);
  };
  e.idc = [] { return env::IDC(); };
  return e;
}

std::string GetPodIP(const VendorEnv& e) {
  std::string v = e.vars("MY_POD_IP");
  if (!v.empty()) return v;
  v = e.vars("MY_POD_IPv6");
  return v.empty() ? "-" : v;
}

std::string GetPhysicalCluster(const VendorEnv& e) { return orDash(e.vars("CORRAL_PHYSICAL_CLUSTER")); }

bool IsSidecar(const VendorEnv& e) { return lower(e.vars("CORRAL_IS_INJECTED")) == "true"; }

std::string GetPrimaryMoniker(const VendorEnv& e) {
  if (!IsSidecar(e)) return call(e.moniker);
  return orDash(e.vars("CORRAL_PRIMARY_MONIKER_IN_SIDECAR"));
}

std::string HostIPToHost(std::string_view ip) {
  std::string out;
  if (ip.find('.') != std::string_view::npos) {
    std::vector<std::string> p = split(ip, '.');
    if (startsWith(ip, "10.") && p.size() >= 4) {
      out = "n" + p[1] + "-" + pad3(p[2]) + "-" + pad3(p[3]);
    } else if (startsWith(ip, "33.") && p.size() >= 4) {
      out = "p" + p[1] + "-" + pad3(p[2]) + "-" + pad3(p[3]);
    } else if (p.size() == 4) {
      out = "n" + pad3(p[0]) + "-" + pad3(p[1]) + "-" + pad3(p[2]) + "-" + pad3(p[3]);
    } else {
      out = std::string(ip);
    }
  } else if (ip.find(':') != std::string_view::npos) {
    std::vector<std::string> p = split(ip, ':');
    if (p[0] != "fdbd" || p.size() < 5) {
      out = std::string(ip);
    } else {
      std::vector<std::string> nonEmpty;
      for (const auto& s : p) {
        if (!s.empty()) nonEmpty.push_back(s);
      }
      if (nonEmpty.size() == 5) {
        out = p[1] + "-p" + p[2] + "-t" + p[3] + "-n" + pad3(p.back());
      } else {
        unsigned char b[16];
        std::string text(ip);
        if (::inet_pton(AF_INET6, text.c_str(), b) != 1) {
          out = text;  // not an address after all: left as it was
        } else {
          for (int g = 1; g < 8; g++) {
            unsigned v = (static_cast<unsigned>(b[2 * g]) << 8) | b[2 * g + 1];
            if (g > 1) out += "-";
            if (g == 2) out += "p";
            out += convoy::Sprintf("%x", v);
          }
        }
      }
    }
  }
  return orDash(out);
}

std::string GetHost(const VendorEnv& e) {
  std::string h = e.vars("HOSTNAME");
  if (isOrvtHostname(h)) return h;
  h = call(e.systemHostname);
  if (isOrvtHostname(h)) return h;
  std::string ip = call(e.hostIPV4);
  if (ip.empty()) ip = call(e.hostIPV6);
  return HostIPToHost(ip);
}

std::string getStageletFlag(const VendorEnv& e) {
  if (lower(orDash(e.vars("CORRAL_HOST_ENV"))).find("stagelet") != std::string::npos || exists(e.stageletMarkerFile)) {
    return "stagelet";
  }
  std::string pc = e.vars("CORRAL_PHYSICAL_CLUSTER");
  if (!pc.empty() && lower(pc).find("stagelet") != std::string::npos) return pc;
  std::string line = stageletLine(e.clusterFile);
  if (!line.empty()) return line;
  return stageletLine(e.subclusterFile);
}

std::string overwriteDCForStagelet(const VendorEnv& e, std::string dc) {
  std::string flag = getStageletFlag(e);
  if (flag == "stagelet" || flag == "STAGELET") {
    auto it = e.stageletSites.find(dc);
    if (it != e.stageletSites.end()) dc = it->second;
  }
  if (std::find(e.designatedSites.begin(), e.designatedSites.end(), flag) != e.designatedSites.end()) dc = flag;
  return dc;
}

std::string GetDC(const VendorEnv& e) {
  if (!e.vars("METRICS_SANDBOX").empty()) return "fake_sandbox";
  std::string injected = e.vars("ORVT_INJECT_DC");
  if (!injected.empty()) return injected;
  std::string edge = edgeDC(e);
  if (!edge.empty()) return overwriteDCForStagelet(e, edge);
  return overwriteDCForStagelet(e, call(e.idc));
}

namespace {

class orvtVendorTagsProvider : public VendorTagsProvider {
 public:
  orvtVendorTagsProvider(const VendorEnv& e, VendorTagsConfig conf) {
    bool corral = e.inCorral && e.inCorral();
    if (corral) {
      immutable_["_pod_ip"] = GetPodIP(e);
      immutable_["_pod_name"] = call(e.podName);
      immutable_["_cluster"] = call(e.cluster);
      immutable_["_corral_physical_cluster"] = GetPhysicalCluster(e);
      immutable_["_deploy_stage"] = call(e.stage);
      immutable_["_env"] = call(e.envName);
      immutable_["_env_type"] = orDash(e.vars("CORRAL_HOST_ENV"));
      immutable_["_image_version"] = call(e.imageVersion);
      immutable_["_is_sidecar"] = IsSidecar(e) ? "1" : "0";
      rewritable_["_moniker"] = call(e.moniker);
      rewritable_["_ipv4"] = orDash(call(e.hostIPV4));
      rewritable_["_ipv6"] = orDash(call(e.hostIPV6));
      rewritable_["_primary_moniker"] = GetPrimaryMoniker(e);
    } else if (!e.vars("OSERVICE_moniker").empty()) {
      immutable_["_cluster"] = orDash(e.vars("OSERVICE_cluster"));
      immutable_["_ipv4"] = orDash(e.vars("ORVT_HOST_IP"));
      immutable_["_ipv6"] = orDash(e.vars("ORVT_HOST_IPV6"));
      rewritable_["_moniker"] = orDash(e.vars("OSERVICE_moniker"));
    }
    if (conf.withDcHost) {
      immutable_["dc"] = GetDC(e);
      immutable_["host"] = GetHost(e);
    }
  }

  const TagMap& GetImmutableTags() const override { return immutable_; }
  const TagMap& GetRewritableTags() const override { return rewritable_; }
  TagMap GetTags() const override {
    TagMap all = rewritable_;
    for (const auto& [k, v] : immutable_) all[k] = v;
    return all;
  }

 private:
  TagMap immutable_;
  TagMap rewritable_;
};

}  // namespace

std::unique_ptr<VendorTagsProvider> NewOrvtVendorTagsProvider(const VendorEnv& e,
                                                              const std::vector<VendorTagsOption>& opts) {
  VendorTagsConfig conf;
  for (const auto& o : opts) o(conf);
  return std::make_unique<orvtVendorTagsProvider>(e, conf);
}

std::vector<T> environmentTags(const VendorEnv& e) {
  std::vector<T> tags;
  if (e.inCorral && e.inCorral()) tags.push_back(Tag("env_type", "corral"));
  tags.push_back(Tag("pod_name", call(e.podName)));
  tags.push_back(Tag("_moniker", e.vars("CORRAL_MONIKER")));
  tags.push_back(Tag("deploy_stage", e.vars("CORRAL_STAGE")));
  tags.push_back(Tag("_pod_ip", GetPodIP(e)));
  tags.push_back(Tag("dc", GetDC(e)));
  tags.push_back(Tag("host", GetHost(e)));
  std::string cluster = call(e.cluster);
  if (!cluster.empty()) tags.push_back(Tag("cluster", cluster));
  if (e.hasIPV6 && e.hasIPV6()) tags.push_back(Tag("host_v6", call(e.hostIPV6)));
  return tags;
}

std::vector<T> defaultEnvironmentTags() { return environmentTags(DefaultVendorEnv()); }

}  // namespace metrics
