#include "lib/env/etcd/etcd_proxy.h"

#include <random>

#include <nlohmann/json.hpp>

#include "lib/env/env.h"
#include "lib/platform/http/body.h"
#include "lib/platform/http/dial.h"

namespace env::etcd {

const convoy::Error ErrKeyNotFound = convoy::Error::New("key not found");
bool IsKeyNotFound(const convoy::Error& err) { return err && err == ErrKeyNotFound; }

namespace {

const convoy::ContextKey<std::string> clusterContextKey("env.etcd.cluster");
const convoy::Error ErrKeyNotSpecified = convoy::Error::New("key not specified");

// Path characters of a key pass as they are; anything else is escaped, so a
// key can never add a query or change the path it names.
std::string escapePath(std::string_view key) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : key) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

class ProxyDialer final : public convoy::http::Dialer {
 public:
  ProxyDialer(std::string addr, convoy::Duration timeout, LookupFunc lookup, std::function<bool()> dual,
              std::function<bool()> v6only)
      : addr_(std::move(addr)), net_(timeout), lookup_(std::move(lookup)), dual_(std::move(dual)),
        v6only_(std::move(v6only)) {}

  convoy::Result<convoy::http::UniqueFd> DialContext(const convoy::Context& ctx, std::string_view network,
                                                     std::string_view) override {
    if (!addr_.empty()) return net_.DialContext(ctx, network, addr_);
    const std::string* c = ctx.Value(clusterContextKey);
    std::string cluster = c ? *c : "default";
    CONVOY_ASSIGN_OR_RETURN(discovery::Endpoints eps,
                            lookup_(ctx, kProxyService, proxyLookupOptions(cluster, dual_(), v6only_())));
    return net_.DialContext(ctx, network, eps.GetOne().Addr);
  }

 private:
  std::string addr_;
  convoy::http::NetDialer net_;
  LookupFunc lookup_;
  std::function<bool()> dual_, v6only_;
};

}  // namespace

Option CacheTime(convoy::Duration d) {
  return [d](getoptions& o) { o.cacheTime = d < std::chrono::seconds(10) ? std::chrono::seconds(10) : d; };
}
Option WithAddr(std::string addr) {
  return [addr = std::move(addr)](getoptions& o) { o.addr = addr; };
}

std::vector<discovery::LookupOptions> proxyLookupOptions(const std::string& cluster, bool dualStack, bool v6Only) {
  std::vector<discovery::LookupOptions> out{discovery::WithCluster(cluster)};
  if (dualStack) {
    out.push_back(discovery::WithAddrFamily("dual-stack"));
    out.push_back(discovery::WithUnique("v6"));
  } else {
    out.push_back(discovery::WithAddrFamily(v6Only ? "v6" : "v4"));
  }
  return out;
}

std::optional<Item> Cache::Get(const std::string& key) const {
  std::shared_lock lk(mu_);
  auto it = items_.find(key);
  if (it == items_.end() || it->second.Expired(clock_.Now())) return std::nullopt;
  return it->second;
}

void Cache::Set(const std::string& key, std::string value, convoy::Error err, convoy::TimePoint expires) {
  std::unique_lock lk(mu_);
  items_[key] = Item{std::move(value), std::move(err), expires};
  // Trim a little: up to 10 entries, starting at a bucket that moves on with
  // every store so that no part of the map is left unvisited for ever.
  const convoy::TimePoint now = clock_.Now();
  size_t buckets = items_.bucket_count();
  size_t visited = 0;
  size_t start = (seed_ = seed_ * 6364136223846793005ULL + 1442695040888963407ULL) % buckets;
  for (size_t i = 0; i < buckets && visited < 10; ++i) {
    size_t b = (start + i) % buckets;
    std::vector<std::string> doomed;
    for (auto it = items_.begin(b); it != items_.end(b) && visited < 10; ++it, ++visited) {
      if (it->second.Expired(now)) doomed.push_back(it->first);
    }
    for (auto& k : doomed) items_.erase(k);
  }
}

size_t Cache::Size() const {
  std::shared_lock lk(mu_);
  return items_.size();
}

EtcdProxy::EtcdProxy(std::vector<Option> opts, ProxySettings settings)
    : settings_(std::move(settings)),
      clock_(settings_.clock ? *settings_.clock : convoy::RealClock()),
      cache_(clock_) {
  for (auto& o : opts) o(opts_);
  if (!settings_.lookup) {
    settings_.lookup = [](const convoy::Context& ctx, std::string_view name,
                          const std::vector<discovery::LookupOptions>& o) { return discovery::Lookup(ctx, name, o); };
  }
  if (!settings_.isDualStack) settings_.isDualStack = [] { return env::IsDualStack(); };
  if (!settings_.isIPV6Only) settings_.isIPV6Only = [] { return env::IsIPV6Only(); };
  convoy::http::ClientOptions co;
  co.connectTimeout = settings_.dialTimeout;
  co.dialer = std::make_shared<ProxyDialer>(opts_.addr, settings_.dialTimeout, settings_.lookup,
                                            settings_.isDualStack, settings_.isIPV6Only);
  client_ = std::make_unique<convoy::http::Client>(std::move(co));
}

EtcdProxy::~EtcdProxy() = default;

std::pair<std::string, convoy::Error> EtcdProxy::Get(const std::string& key, const std::vector<Option>& opts) {
  getoptions o = opts_;
  for (auto& f : opts) f(o);
  if (auto item = cache_.Get(key)) return {item->Value, item->Err};
  auto r = flight_.Do(convoy::Background(), key + "@" + o.cluster, [&]() -> convoy::Result<std::string> {
    // A flight for the key may have ended between the miss above and this
    // one starting: its answer is in the cache by now.
    if (auto item = cache_.Get(key)) {
      if (item->Err) return convoy::Unexpected(item->Err);
      return item->Value;
    }
    auto v = ask(key, o.cluster);
    if (v) {
      cache_.Set(key, *v, {}, clock_.Now() + o.cacheTime);
    } else {
      cache_.Set(key, "", v.error(), clock_.Now() + o.cacheTime / 2);
    }
    return v;
  });
  if (!r) return {"", r.error()};
  return {*r, {}};
}

convoy::Result<std::string> EtcdProxy::ask(const std::string& key, const std::string& cluster) {
  if (key.empty()) return convoy::Unexpected(ErrKeyNotSpecified);
  size_t skip = key.find_first_not_of('/');
  std::string path = skip == std::string::npos ? "" : key.substr(skip);
  convoy::http::Request req;
  req.method = "GET";
  req.url = "http://" + std::string(kProxyService) + "/v2/keys/" + escapePath(path);
  req.poolKey = opts_.addr.empty() ? cluster : "";
  auto [tctx, cancel] = convoy::WithTimeout(convoy::Background(), settings_.requestTimeout);
  convoy::Context ctx = convoy::WithValue(tctx, clusterContextKey, cluster);
  CONVOY_ASSIGN_OR_RETURN(auto resp, client_->Do(ctx, std::move(req)));
  auto body = convoy::http::ReadAll(*resp->Body, 1 << 20);
  resp->Body->Close();
  cancel();
  if (!body) return convoy::Unexpected(body.error());
  nlohmann::json j = nlohmann::json::parse(*body, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return convoy::Unexpected(convoy::Error::New("etcd proxy: reply is not a JSON object"));
  int64_t code = 0;
  std::string message, value;
  if (auto it = j.find("errorCode"); it != j.end() && !it->is_null()) {
    if (!it->is_number_integer()) return convoy::Unexpected(convoy::Error::New("etcd proxy: errorCode is not an integer"));
    code = it->get<int64_t>();
  }
  if (auto it = j.find("message"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return convoy::Unexpected(convoy::Error::New("etcd proxy: message is not text"));
    message = it->get<std::string>();
  }
  if (auto n = j.find("node"); n != j.end() && !n->is_null()) {
    if (!n->is_object()) return convoy::Unexpected(convoy::Error::New("etcd proxy: node is not an object"));
    if (auto v = n->find("value"); v != n->end() && !v->is_null()) {
      if (!v->is_string()) return convoy::Unexpected(convoy::Error::New("etcd proxy: node value is not text"));
      value = v->get<std::string>();
    }
  }
  if (code == 100) return convoy::Unexpected(ErrKeyNotFound);
  if (!message.empty()) return convoy::Unexpected(convoy::Error::New(message));
  return value;
}

std::unique_ptr<EtcdProxy> NewEtcdProxy(std::vector<Option> opts, ProxySettings settings) {
  return std::make_unique<EtcdProxy>(std::move(opts), std::move(settings));
}

}  // namespace env::etcd
