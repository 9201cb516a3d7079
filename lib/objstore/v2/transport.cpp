#include "lib/objstore/v2/transport.h"

#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>

#include "lib/objstore/v2/access_log.h"
#include "lib/objstore/v2/errors.h"

namespace nox {
namespace {

// The request body as the HTTP layer pulls it; the request keeps owning the
// stream so a repeated attempt can rewind it.
class bodyReader final : public convoy::http::Reader {
 public:
  bodyReader(std::shared_ptr<ReadCloser> base, std::shared_ptr<std::atomic<int64_t>> sentMs)
      : base_(std::move(base)), sentMs_(std::move(sentMs)) {}
  convoy::Result<size_t> Read(std::span<char> buf) override {
    auto n = base_->Read(buf);
    if (n && *n == 0 && sentMs_) sentMs_->store(GetUnixTimeMs());
    return n;
  }

 private:
  std::shared_ptr<ReadCloser> base_;
  std::shared_ptr<std::atomic<int64_t>> sentMs_;
};

// The reply body of the HTTP layer as a closable stream.
class responseBody final : public ReadCloser {
 public:
  explicit responseBody(std::unique_ptr<convoy::http::ResponseBody> body) : body_(std::move(body)) {}
  convoy::Result<size_t> Read(std::span<char> buf) override {
    if (!body_) return convoy::Unexpected(convoy::http::ErrBodyClosed);
    return body_->Read(buf);
  }
  Error Close() override {
    if (body_) body_->Close();
    body_.reset();
    return {};
  }

 private:
  std::unique_ptr<convoy::http::ResponseBody> body_;
};

// Whether a proxy URL parses; one that does not leaves the transport without
// a proxy (and its text, which may hold a password, out of every error).
bool parsesAsURL(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  return u && curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
}

std::mt19937_64& rng() {
  thread_local std::mt19937_64 r{std::random_device{}()};
  return r;
}

}  // namespace

Proxy& Proxy::WithAuth(std::string userName, std::string password) {
  proxyUserName_ = std::move(userName);
  proxyPassword_ = std::move(password);
  return *this;
}

std::string Proxy::getRawUrl() const { return proxyHost_ + ":" + std::to_string(proxyPort_); }

std::string Proxy::Url() const {
  std::string raw = getRawUrl();
  if (proxyUserName_.empty()) return raw;
  std::string userinfo = queryEscape(proxyUserName_);
  if (!proxyPassword_.empty()) userinfo += ":" + queryEscape(proxyPassword_);
  size_t at = raw.find("://");
  if (at == std::string::npos) return userinfo + "@" + raw;
  return raw.substr(0, at + 3) + userinfo + "@" + raw.substr(at + 3);
}

TransportConfig& DefaultTransportSettings() {
  static TransportConfig settings;
  return settings;
}

TransportConfig DefaultTransportConfig() { return DefaultTransportSettings(); }

cache::cache(Duration expiration, convoy::Clock* clock)
    : expiration_(expiration), clock_(clock ? clock : &convoy::RealClock()) {
  cleanTime_ = clock_->Now() + expiration_;
}

std::shared_ptr<const std::vector<std::string>> cache::Get(const std::string& key) const {
  std::shared_lock lk(lock_);
  auto it = data_.find(key);
  if (it == data_.end() || it->second.expireAt < clock_->Now()) return nullptr;
  return it->second.ipList;
}

void cache::dropIfCurrent(const cacheItem& item) {
  auto it = data_.find(item.host);
  if (it != data_.end() && it->second.expireAt == item.expireAt) data_.erase(it);
}

void cache::Put(const std::string& key, std::vector<std::string> list) {
  std::unique_lock lk(lock_);
  const convoy::TimePoint now = clock_->Now();
  auto item = std::make_shared<cacheItem>(
      cacheItem{key, std::make_shared<const std::vector<std::string>>(std::move(list)), now + expiration_});
  data_[key] = *item;
  heap_.push(item);
  if (heap_.size() > kMaxItems) {
    auto first = heap_.top();
    heap_.pop();
    dropIfCurrent(*first);
  }
  if (now > cleanTime_) cleanCache();
}

void cache::cleanCache() {
  const convoy::TimePoint now = clock_->Now();
  cleanTime_ = now + expiration_;
  for (int i = 0; i < 5 && !heap_.empty(); ++i) {
    auto first = heap_.top();
    if (!(first->expireAt < now)) break;
    heap_.pop();
    dropIfCurrent(*first);
  }
}

void cache::Remove(const std::string& key, const std::string& address) {
  std::unique_lock lk(lock_);
  auto it = data_.find(key);
  if (it == data_.end()) return;
  std::vector<std::string> rest;
  for (const auto& a : *it->second.ipList) {
    if (a != address) rest.push_back(a);
  }
  if (rest.empty()) {
    data_.erase(it);
  } else {
    it->second.ipList = std::make_shared<const std::vector<std::string>>(std::move(rest));
  }
}

size_t cache::size() const {
  std::shared_lock lk(lock_);
  return data_.size();
}

Result<std::vector<std::string>> systemLookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) return convoy::Unexpected(Error::New("lookup " + host + ": " + gai_strerror(rc)));
  std::vector<std::string> out;
  for (addrinfo* p = res; p; p = p->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {};
    const void* addr = p->ai_family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr)
                                               : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_addr);
    if (inet_ntop(p->ai_family, addr, buf, sizeof buf) && std::find(out.begin(), out.end(), buf) == out.end()) {
      out.emplace_back(buf);
    }
  }
  ::freeaddrinfo(res);
  return out;
}

std::string& ServiceDomain() {
  static std::string domain = "noxcloud.com";
  return domain;
}

std::string wrappedHost(const std::string& host) {
  const std::string& domain = ServiceDomain();
  if (domain.empty() || !host.ends_with(domain)) return host;
  if (std::count(host.begin(), host.end(), '.') != 3) return host;
  return host.substr(host.find('.') + 1);
}

resolver::resolver(Duration expiration, LookupFunc lookup, convoy::Clock* clock)
    : cache_(expiration, clock), lookup_(std::move(lookup)) {}

Result<std::shared_ptr<const std::vector<std::string>>> resolver::GetIpList(const convoy::Context&,
                                                                              const std::string& host) {
  const std::string key = wrappedHost(host);
  if (auto hit = cache_.Get(key)) return hit;
  CONVOY_ASSIGN_OR_RETURN(std::vector<std::string> list, lookup_(host));
  auto shared = std::make_shared<const std::vector<std::string>>(list);
  cache_.Put(key, std::move(list));
  return shared;
}

std::shared_ptr<resolver> newResolver(Duration expiration, LookupFunc lookup, convoy::Clock* clock) {
  return std::make_shared<resolver>(expiration, std::move(lookup), clock);
}

Result<convoy::http::UniqueFd> TimeoutDialer::DialContext(const convoy::Context& ctx, std::string_view network,
                                                          std::string_view address) {
  if (!resolver_) return dialer_.DialContext(ctx, network, address);
  CONVOY_ASSIGN_OR_RETURN(auto hp, convoy::http::SplitHostPort(address));
  CONVOY_ASSIGN_OR_RETURN(auto list, resolver_->GetIpList(ctx, hp.first));
  std::vector<std::string> order(*list);
  std::shuffle(order.begin(), order.end(), rng());
  for (const auto& ip : order) {
    auto fd = dialer_.DialContext(ctx, network, convoy::http::JoinHostPort(ip, hp.second));
    if (fd) return fd;
    resolver_->Remove(hp.first, ip);
  }
  return dialer_.DialContext(ctx, network, address);
}

void DefaultTransport::CloseIdleConnections() {
  if (owned_) client_->CloseIdleConnections();
}

Result<Response> DefaultTransport::RoundTrip(const convoy::Context& ctx, Request& req) {
  convoy::http::Request hreq;
  hreq.method = req.Method;
  hreq.url = req.URL();
  std::shared_ptr<std::atomic<int64_t>> sentMs;
  if (logger_) sentMs = std::make_shared<std::atomic<int64_t>>(0);
  if (req.Content) hreq.body = std::make_unique<bodyReader>(req.Content, sentMs);
  if (req.ContentLength) hreq.contentLength = *req.ContentLength;
  for (const auto& [name, values] : req.Header) {
    hreq.header.Del(name);
    for (const auto& v : values) hreq.header.Add(name, v);
  }
  accessLogRequest trace;
  if (logger_) trace.actionStartMs = GetUnixTimeMs();
  auto resp = client_->Do(ctx, std::move(hreq));
  if (logger_) {
    if (resp) trace.fromTimings((*resp)->timings, sentMs->load());
    trace.PrintAccessLog(logger_.get(), req.Method, req.Host, escapePath(req.Path), resp ? &(*resp)->header : nullptr);
  }
  if (!resp) return convoy::Unexpected(newNoxClientError(resp.error().Text(), resp.error()));
  Response out;
  out.StatusCode = (*resp)->StatusCode;
  out.ContentLength = (*resp)->ContentLength;
  out.Header = std::move((*resp)->header);
  out.Body = std::make_unique<responseBody>(std::move((*resp)->Body));
  return out;
}

std::shared_ptr<DefaultTransport> NewDefaultTransport(const TransportConfig& config, LookupFunc lookup,
                                                      convoy::Clock* clock) {
  std::shared_ptr<resolver> r;
  if (config.DNSCacheTime >= std::chrono::minutes(1)) r = newResolver(config.DNSCacheTime, std::move(lookup), clock);
  convoy::http::ClientOptions o;
  o.connectTimeout = config.DialTimeout;
  o.keepAlive = config.KeepAlive;
  o.maxIdleConns = config.MaxIdleConns;
  o.maxIdleConnsPerHost = config.MaxIdleConnsPerHost;
  o.maxConnsPerHost = config.MaxConnsPerHost;
  o.idleConnTimeout = config.IdleConnTimeout;
  o.tlsHandshakeTimeout = config.TLSHandshakeTimeout;
  o.responseHeaderTimeout = config.ResponseHeaderTimeout;
  o.expectContinueTimeout = config.ExpectContinueTimeout;
  // A read or write that makes no progress within its limit fails the request.
  o.inactivityTimeout = config.ReadTimeout.count() > 0 ? config.ReadTimeout : config.WriteTimeout;
  o.insecureSkipVerify = config.InsecureSkipVerify;
  o.dialer = std::make_shared<TimeoutDialer>(config.DialTimeout, config.KeepAlive, std::move(r));
  if (config.Proxy && !config.Proxy->host().empty() && parsesAsURL(config.Proxy->Url())) o.proxy = config.Proxy->Url();
  return std::make_shared<DefaultTransport>(std::make_shared<convoy::http::Client>(o), true);
}

std::shared_ptr<DefaultTransport> newDefaultTranposrtWithHTTPTransport(std::shared_ptr<convoy::http::Client> client) {
  return std::make_shared<DefaultTransport>(std::move(client), false);
}

}  // namespace nox
