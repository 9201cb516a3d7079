#include "lib/metrics/config_service.h"

#include <cmath>
#include <thread>

#include <arpa/inet.h>

#include "lib/env/stdlog.h"
#include "lib/platform/format.h"

namespace metrics::configsvc {

using nlohmann::json;

const MetricsConfig& DefaultConfig() {
  static const MetricsConfig c{StringReference("default"), BoolReference(true), IntReference(30), std::nullopt};
  return c;
}

Option SetInKpz() {
  return [](config& c) { c.regionType = kRegionKpz; };
}
Option SetInGCP() {
  return [](config& c) { c.regionType = kRegionGCP; };
}

namespace {

std::string call(const std::function<std::string()>& f) { return f ? f() : std::string(); }

std::string queryEscape(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string numberText(double d) {
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e21) return convoy::Sprintf("%v", static_cast<int64_t>(d));
  return convoy::Sprintf("%v", d);
}

bool isIP(const std::string& host) {
  unsigned char buf[16];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The reply as JSON, or the reader's own error.
convoy::Result<json> parseJson(const std::string& body) {
  try {
    return json::parse(body);
  } catch (const json::exception& e) {
    return convoy::Unexpected(convoy::Error::New(e.what()));
  }
}

convoy::http::ClientOptions clientOptions(convoy::Duration timeout) {
  convoy::http::ClientOptions o;
  o.connectTimeout = timeout;
  return o;
}

}  // namespace

std::string jsonText(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "<nil>";
    case json::value_t::string: return v.get<std::string>();
    case json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return numberText(v.get<double>());
    case json::value_t::array: {
      std::string s = "[";
      for (size_t i = 0; i < v.size(); i++) s += (i ? " " : "") + jsonText(v[i]);
      return s + "]";
    }
    case json::value_t::object: {
      std::string s = "map[";
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {  // keys in sorted order
        s += (first ? "" : " ") + it.key() + ":" + jsonText(it.value());
        first = false;
      }
      return s + "]";
    }
    default: return v.dump();
  }
}

RegionType DetermineRegion(const ProviderSettings& s) {
  std::string region = call(s.region);
  if (region == "US-KPZ" || region == "US-KPZ2" || s.vars("METRICS_IN_KPZ") == "true") return kRegionKpz;
  std::string idc = call(s.idc);
  if ((!s.gcpDataCentre.empty() && idc == s.gcpDataCentre) || s.vars("METRICS_IN_GCP") == "true") return kRegionGCP;
  return kRegionDefault;
}

convoy::Result<std::string> composeUrl(bool https, const std::string& domain, const std::string& path,
                                       const std::vector<std::string>& kvs) {
  if (domain.empty()) return convoy::Unexpected(convoy::Error::New("empty domain"));
  if (kvs.empty() || kvs.size() % 2 != 0) return convoy::Unexpected(convoy::Error::New("invalid kvlist"));
  std::string url = (https ? "https://" : "http://") + domain;
  if (path.empty() || path[0] != '/') url += "/";
  url += path + "?";
  for (size_t i = 0; i + 1 < kvs.size(); i += 2) {
    if (i) url += "&";
    // Values are escaped: a tenant name must not add parameters or change the path.
    url += kvs[i] + "=" + queryEscape(kvs[i + 1]);
  }
  return url;
}

OrvtMetricsConfigProvider::OrvtMetricsConfigProvider(ProviderSettings s, const std::vector<Option>& opts)
    : settings_(std::move(s)), cli_(clientOptions(settings_.timeout)) {
  conf_.dc = call(settings_.dc);
  conf_.timeout = settings_.timeout;
  conf_.regionType = DetermineRegion(settings_);
  conf_.inBench = settings_.inBench && settings_.inBench();
  for (const auto& o : opts) o(conf_);
  const std::string& host = settings_.routerHosts[static_cast<size_t>(conf_.regionType)];
  routerURl_ = std::string(conf_.regionType == kRegionDefault ? "https://" : "http://") + host +
               "/v2/sys_vregion/vdc_to_orvtsd?vdc=" + queryEscape(conf_.dc);
  (void)initRouterMap();
}

std::unique_ptr<OrvtMetricsConfigProvider> NewOrvtMetricConfigProvider(ProviderSettings s,
                                                                       const std::vector<Option>& opts) {
  return std::make_unique<OrvtMetricsConfigProvider>(std::move(s), opts);
}

convoy::Result<std::string> OrvtMetricsConfigProvider::getResponseBody(int tries, const std::string& url) {
  convoy::Error last = convoy::Error::New("no request made");
  for (int i = 0; i < tries; i++) {
    auto [ctx, cancel] = convoy::WithTimeout(convoy::Background(), conf_.timeout);
    convoy::http::Request req;
    req.url = url;
    auto resp = cli_.Do(ctx, std::move(req));
    if (resp) {
      if ((*resp)->StatusCode != 200) env::StdLog(convoy::Sprintf("[WARN] response status code %v", (*resp)->StatusCode));
      auto body = convoy::http::ReadAll(*(*resp)->Body);
      cancel();
      if (body) return std::move(*body);
      last = body.error();
    } else {
      cancel();
      last = resp.error();
    }
    std::this_thread::sleep_for(settings_.retryPause);
  }
  return convoy::Unexpected(last);
}

convoy::Error OrvtMetricsConfigProvider::initRouterMap() {
  std::unique_lock lock(rwLock_);
  CONVOY_ASSIGN_OR_RETURN(std::string body, getResponseBody(3, routerURl_));
  if (body.empty()) return convoy::Error::New("failed to get the domain info, body is empty");
  CONVOY_ASSIGN_OR_RETURN(json doc, parseJson(body));
  if (!doc.is_object() || !doc.contains("result")) return convoy::Error::New("empty result");
  const json& result = doc["result"];
  if (!result.is_object()) {
    return convoy::Errorf("retrieved an invalid result: %v for dc: %v", jsonText(result), conf_.dc);
  }
  if (!result.contains("vdc")) return convoy::Error::New("didn't find vdc info");
  if (!result["vdc"].is_string()) return convoy::Errorf("vdc is not a string: %v", jsonText(result["vdc"]));
  if (!result.contains("producerConsul")) return convoy::Error::New("didn't find producer name in result");
  if (!result["producerConsul"].is_string()) {
    return convoy::Errorf("producer name is not a string %v", jsonText(result["producerConsul"]));
  }
  routerMap_["producerConsul"] = result["producerConsul"].get<std::string>();
  if (!result.contains("domains")) return convoy::Error::New("empty domains");
  if (!result["domains"].is_object()) return convoy::Error::New("domains is not a map");
  for (auto it = result["domains"].begin(); it != result["domains"].end(); ++it) {
    if (it.value().is_string()) routerMap_[it.key()] = it.value().get<std::string>();
  }
  return {};
}

std::optional<std::string> OrvtMetricsConfigProvider::routerEntry(const std::string& name) {
  std::shared_lock lock(rwLock_);
  auto it = routerMap_.find(name);
  if (it == routerMap_.end()) return std::nullopt;
  return it->second;
}

convoy::Result<int64_t> OrvtMetricsConfigProvider::getMinInterval(const std::string& tenant) {
  std::optional<std::string> domain = routerEntry("configSvcDomain");
  if (!domain) {
    CONVOY_TRY(initRouterMap());
    domain = routerEntry("configSvcDomain");
  }
  CONVOY_ASSIGN_OR_RETURN(std::string url, composeUrl(false, domain.value_or(""), "/v1/tenant_interval",
                                                      {"tenantNames", tenant}));
  CONVOY_ASSIGN_OR_RETURN(std::string body, getResponseBody(conf_.retryTimes, url));
  if (body.empty()) return convoy::Unexpected(convoy::Error::New("failed to get the tenant minimal time interval info, body is empty"));
  CONVOY_ASSIGN_OR_RETURN(json doc, parseJson(body));
  if (!doc.is_object() || !doc.contains("result") || doc["result"].is_null()) {
    return convoy::Unexpected(convoy::Error::New("empty result"));
  }
  const json& result = doc["result"];
  if (!result.is_array()) return convoy::Unexpected(convoy::Error::New("result is not a slice"));
  if (result.empty()) {
    return convoy::Unexpected(convoy::Errorf(
        "didn't find any configurations for this tenant: %s, make sure you provided the correct tenant name", tenant));
  }
  const json& first = result[0];
  if (!first.is_object()) return convoy::Unexpected(convoy::Error::New("configuration of this tenant is not a map"));
  if (!first.contains("tenant")) return convoy::Unexpected(convoy::Error::New("didn't find tenant info"));
  if (!first["tenant"].is_string()) {
    return convoy::Unexpected(convoy::Errorf("tenantName is not a string: %v", jsonText(first["tenant"])));
  }
  if (!first.contains("intervalInSec")) return convoy::Unexpected(convoy::Error::New("didn't find the interval info"));
  if (!first["intervalInSec"].is_number()) {
    return convoy::Unexpected(convoy::Errorf("configuraed interval is not a number %v", jsonText(first["intervalInSec"])));
  }
  return static_cast<int64_t>(std::trunc(first["intervalInSec"].get<double>()));
}

convoy::Result<std::optional<MetricsConfig>> OrvtMetricsConfigProvider::GetConfig(const std::string& tenant) {
  if (tenant == "default") return std::optional<MetricsConfig>(DefaultConfig());
  {
    std::shared_lock lock(cacheMu_);
    auto it = caches_.find(tenant);
    if (it != caches_.end() && it->second.IsTenantActive.value_or(false)) return std::optional<MetricsConfig>(it->second);
  }
  std::unique_lock lock(cacheMu_);
  CONVOY_ASSIGN_OR_RETURN(int64_t interval, getMinInterval(tenant));
  MetricsConfig c{StringReference(tenant), BoolReference(true), IntReference(interval), std::nullopt};
  if (conf_.cacheConfig) caches_[tenant] = c;
  return std::optional<MetricsConfig>(c);
}

std::pair<std::string, convoy::Error> OrvtMetricsConfigProvider::GetProducer() {
  if (auto name = routerEntry("producerConsul")) return {*name, {}};
  if (convoy::Error err = initRouterMap()) {
    return {conf_.inBench ? "inf.orvtsd.producer_bench" : "inf.orvtsd.producer", err};
  }
  return {routerEntry("producerConsul").value_or(""), {}};
}

convoy::Result<std::vector<std::string>> OrvtMetricsConfigProvider::GetProducerEndpoints() {
  auto [producer, perr] = GetProducer();
  if (perr) return convoy::Unexpected(perr);
  std::optional<std::string> domain = routerEntry("configSvcDomain");
  if (!domain) return convoy::Unexpected(convoy::Error::New("unknown config service domain"));
  CONVOY_ASSIGN_OR_RETURN(std::string url, composeUrl(false, *domain, "/v1/consul_nodes_info", {"consulName", producer}));
  CONVOY_ASSIGN_OR_RETURN(std::string body, getResponseBody(conf_.retryTimes, url));
  if (body.empty()) return convoy::Unexpected(convoy::Error::New("failed to get the producer endpoints, body is empty"));
  CONVOY_ASSIGN_OR_RETURN(json doc, parseJson(body));
  if (!doc.is_object() || !doc.contains("result") || doc["result"].is_null()) {
    return convoy::Unexpected(convoy::Error::New("empty result"));
  }
  const json& result = doc["result"];
  if (!result.is_array()) return convoy::Unexpected(convoy::Errorf("result is not a slice: %v", jsonText(result)));
  if (result.empty()) return convoy::Unexpected(convoy::Error::New("didn't find any producer endpoints"));
  bool v4 = settings_.hasIPV4 && settings_.hasIPV4();
  bool v6 = settings_.hasIPV6 && settings_.hasIPV6();
  std::vector<std::string> out;
  for (size_t i = 0; i < result.size(); i++) {
    const json& e = result[i];
    if (!e.is_object()) return convoy::Unexpected(convoy::Errorf("invalid producer endpoint configuration at index %d", i));
    convoy::Error cause;
    std::string endpoint;
    if (!e.contains("Host")) {
      cause = convoy::Error::New("no host in config");
    } else if (!e["Host"].is_string()) {
      cause = convoy::Errorf("host is not a string: %v", jsonText(e["Host"]));
    } else if (!e.contains("Port")) {
      cause = convoy::Error::New("no port in config");
    } else if (!e["Port"].is_number()) {
      cause = convoy::Errorf("port is not a number: %v", jsonText(e["Port"]));
    } else {
      std::string host = e["Host"].get<std::string>();
      if (!isIP(host)) {
        cause = convoy::Errorf("invalid ip: %v", host);
      } else {
        if (host.find(':') != std::string::npos) host = "[" + host + "]";
        endpoint = convoy::Sprintf("%s:%d", host, static_cast<int64_t>(std::trunc(e["Port"].get<double>())));
      }
    }
    if (cause) return convoy::Unexpected(convoy::Errorf("failed to parse config %d: %w", i, cause));
    bool bracketed = endpoint.front() == '[';
    if ((v4 && v6) || (v4 && !v6 && !bracketed) || (v6 && !v4 && bracketed)) out.push_back(endpoint);
  }
  if (out.empty()) return convoy::Unexpected(convoy::Error::New("no usable endpoints"));
  return out;
}

}  // namespace metrics::configsvc
