#include "lib/env/discovery.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <mutex>

#include "lib/env/stdlog.h"

namespace env::discovery {

const convoy::Error ErrNoEndpoint = convoy::Error::New("no endpoint");
const convoy::Error ErrNotModified = convoy::Error::New("consul not modified");
const convoy::Error ErrConnectionRefused =
    convoy::Error::New("consul: connection refused (try set CONSUL_HTTP_HOST in dev env)");

LookupOptions WithLimit(int n) {
  return [n](lookupopts& o) { o.limit = n; };
}
LookupOptions WithIDC(std::string idc) {
  return [idc = std::move(idc)](lookupopts& o) { o.idc = idc; };
}
LookupOptions WithCluster(std::string cluster) {
  return [c = std::move(cluster)](lookupopts& o) { o.cluster = c; };
}
LookupOptions WithAddrFamily(std::string family) {
  return [f = std::move(family)](lookupopts& o) { o.addrfam = f; };
}
LookupOptions WithUnique(std::string family) {
  return [f = std::move(family)](lookupopts& o) { o.unique = f; };
}

std::string encodeQuery(const std::map<std::string, std::string>& values) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto escape = [](const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
      }
    }
    return out;
  };
  std::string q;
  for (const auto& [k, v] : values) {
    if (!q.empty()) q += '&';
    q += escape(k) + "=" + escape(v);
  }
  return q;
}

convoy::Result<std::vector<ConsulEndpoint>> decodeReply(std::string_view body) {
  auto bad = [](const std::string& why) { return convoy::Unexpected(convoy::Error::New("json: " + why)); };
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded()) return bad("invalid reply body");
  std::vector<ConsulEndpoint> out;
  if (j.is_null()) return out;
  if (!j.is_array()) return bad("cannot unmarshal " + std::string(j.type_name()) + " into the endpoint list");
  for (const auto& el : j) {
    ConsulEndpoint ce;
    if (el.is_null()) {
      out.push_back(std::move(ce));
      continue;
    }
    if (!el.is_object()) return bad("cannot unmarshal " + std::string(el.type_name()) + " into an endpoint");
    for (const auto& [key, val] : el.items()) {
      std::string k = key;
      for (auto& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (k == "host") {
        if (val.is_null()) continue;
        if (!val.is_string()) return bad("cannot unmarshal " + std::string(val.type_name()) + " into Host");
        ce.Host = val.get<std::string>();
      } else if (k == "port") {
        if (val.is_null()) continue;
        if (!val.is_number_integer()) return bad("cannot unmarshal " + val.dump() + " into Port");
        ce.Port = val.get<int64_t>();
      } else if (k == "tags") {
        if (val.is_null()) continue;
        if (!val.is_object()) return bad("cannot unmarshal " + std::string(val.type_name()) + " into Tags");
        auto tags = std::make_shared<TagMap>();
        for (const auto& [tk, tv] : val.items()) {
          if (tv.is_null()) {
            (*tags)[tk];
            continue;
          }
          if (!tv.is_string()) return bad("cannot unmarshal " + std::string(tv.type_name()) + " into a tag");
          (*tags)[tk] = tv.get<std::string>();
        }
        ce.Tags = std::move(tags);
      }
    }
    out.push_back(std::move(ce));
  }
  return out;
}

Consul::Consul(std::shared_ptr<AgentTransport> transport, ConsulSettings settings)
    : transport_(std::move(transport)),
      settings_(std::move(settings)),
      clock_(settings_.clock ? *settings_.clock : convoy::RealClock()) {}

convoy::Result<Consul::Reply> Consul::ask(const convoy::Context& parent, std::string_view name, const lookupopts& o) {
  std::string sent(name);
  if (!o.idc.empty() && sent.find(".service.") == std::string::npos) sent += ".service." + o.idc;
  std::map<std::string, std::string> q{{"name", sent}};
  if (o.limit > 0) q["limit"] = std::to_string(o.limit);
  if (!o.cluster.empty()) q["cluster"] = o.cluster;
  if (!o.addrfam.empty()) q["addr-family"] = o.addrfam;
  if (!o.unique.empty() && o.addrfam == "dual-stack") q["unique"] = o.unique;

  convoy::http::Header header;
  if (!o.consulHash.empty()) header.Set("X-Consul-Result-Hash", o.consulHash);
  auto resp = transport_->Get(parent, "/v1/lookup/name?" + encodeQuery(q), header, settings_.requestTimeout);
  if (!resp) {
    if (resp.error().Text().find("connect: connection refused") != std::string::npos) {
      return convoy::Unexpected(ErrConnectionRefused);
    }
    return convoy::Unexpected(resp.error());
  }
  if (resp->status == 304) return convoy::Unexpected(ErrNotModified);
  if (resp->status != 200) return convoy::Unexpected(convoy::Error::New(resp->body));
  Reply reply;
  reply.hash = resp->header.Get("X-Consul-Result-Hash");
  CONVOY_ASSIGN_OR_RETURN(reply.endpoints, decodeReply(resp->body));
  if (reply.endpoints.empty()) return convoy::Unexpected(ErrNoEndpoint);
  return reply;
}

convoy::Result<Endpoints> Consul::Lookup(const convoy::Context& ctx, std::string_view name,
                                         const std::vector<LookupOptions>& opts) {
  const convoy::TimePoint now = clock_.Now();
  lookupopts o;
  for (const auto& opt : opts) {
    if (opt) opt(o);
  }
  const std::string key = std::string(name) + "|" + o.cluster + "|" + o.idc + "|" + o.addrfam + "|" + o.unique;
  std::shared_ptr<const cachedEndpoints> entry;
  {
    std::shared_lock lk(mu_);
    if (auto it = cache_.find(key); it != cache_.end()) entry = it->second;
  }
  if (entry && now - entry->UpdatedAt < settings_.cacheTTL) return entry->endpoints;
  if (entry && !entry->ConsulHash.empty()) o.consulHash = entry->ConsulHash;

  auto reply = ask(ctx, name, o);
  if (!reply && !convoy::Is(reply.error(), ErrNoEndpoint)) {
    if (entry) {
      auto renewed = std::make_shared<cachedEndpoints>(cachedEndpoints{now, entry->endpoints, entry->ConsulHash});
      std::unique_lock lk(mu_);
      cache_[key] = std::move(renewed);
    }
    if (!entry) return convoy::Unexpected(reply.error());
    if (!convoy::Is(reply.error(), ErrNotModified)) StdLog("basekit/consul: " + reply.error().Text());
    return entry->endpoints;
  }
  Endpoints list;
  std::string hash;
  if (reply) {
    for (const auto& ce : reply->endpoints) list.push_back(ce.parse());
    hash = reply->hash;
  }
  if (!o.cluster.empty()) list = list.FilterCluster(o.cluster);
  auto fresh = std::make_shared<cachedEndpoints>(cachedEndpoints{now, list, hash});
  {
    std::unique_lock lk(mu_);
    cache_[key] = std::move(fresh);
  }
  return list;
}

std::shared_ptr<AgentTransport> NewTransport(const std::string& addr, const ConsulSettings& settings) {
  return std::make_shared<AgentTransport>(addr, settings.agent);
}

std::unique_ptr<Consul> NewConsul(const std::string& addr, ConsulSettings settings) {
  auto client = NewTransport(addr, settings);
  return std::make_unique<Consul>(std::move(client), std::move(settings));
}

std::unique_ptr<Consul> NewConsulWithHttpClient(std::shared_ptr<AgentTransport> transport, ConsulSettings settings) {
  return std::make_unique<Consul>(std::move(transport), std::move(settings));
}

namespace {

std::mutex gMu;
std::shared_ptr<Consul> gDefault;

}  // namespace

Consul& Default() {
  std::lock_guard lk(gMu);
  if (!gDefault) {
    ConsulSettings s;
    gDefault = NewConsul(GetAddr(s.agent), s);
  }
  return *gDefault;
}

void SetDefault(std::unique_ptr<Consul> client) {
  std::lock_guard lk(gMu);
  gDefault = std::move(client);
}

convoy::Result<Endpoints> Lookup(const convoy::Context& ctx, std::string_view name,
                                 const std::vector<LookupOptions>& opts) {
  return Default().Lookup(ctx, name, opts);
}

std::vector<LookupOptions> hostFamilyOptions(const env::Lookup& vars) {
  bool v4 = !vars("ORVT_HOST_IP").empty();
  bool v6 = !vars("ORVT_HOST_IPV6").empty();
  if (v4 && v6) return {WithAddrFamily("dual-stack"), WithUnique("v6")};
  if (v6) return {WithAddrFamily("v6")};
  if (v4) return {WithAddrFamily("v4")};
  return {};
}

convoy::Result<Endpoints> LookupName(const convoy::Context& ctx, std::string_view name,
                                     const std::vector<LookupOptions>& opts, const env::Lookup& vars) {
  std::vector<LookupOptions> all = hostFamilyOptions(vars);
  all.insert(all.end(), opts.begin(), opts.end());
  return Lookup(ctx, name, all);
}

}  // namespace env::discovery
