#include "lib/objstore/v1/transport.h"

#include <cerrno>

#include "lib/objstore/v1/errors.h"
#include "lib/platform/format.h"

namespace objstore::v1 {

const convoy::ContextKey<std::shared_ptr<ConnProbe>> kConnProbeKey{"objstore.v1.connprobe"};

std::string PoolKeyFor(std::string_view host, std::string_view cluster, convoy::TimePoint now) {
  if (isIPAddr(host)) return "";
  std::string key(host);
  if (!cluster.empty()) {
    key += "$";
    key += cluster;
  }
  if (isMoniker(host)) {
    const int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    key += "$$" + std::to_string(secs - secs % 60);
  }
  return key;
}

NoxDialer::NoxDialer(std::string endpoint, std::shared_ptr<AddrPicker> addrMan, convoy::Duration timeout)
    : endpoint_(std::move(endpoint)), addrMan_(std::move(addrMan)), net_(timeout) {}

convoy::Result<convoy::http::UniqueFd> NoxDialer::dialOne(const convoy::Context& ctx, std::string_view addr) {
  auto fd = net_.DialContext(ctx, "tcp", addr);
  if (fd) {
    if (const auto* p = ctx.Value(kConnProbeKey); p && *p) {
      (*p)->remoteAddr = std::string(addr);
      (*p)->gotConn = std::chrono::steady_clock::now() - (*p)->start;
      (*p)->connected = true;
    }
  }
  return fd;
}

convoy::Result<convoy::http::UniqueFd> NoxDialer::DialContext(const convoy::Context& ctx, std::string_view,
                                                              std::string_view address) {
  if (isIPAddr(address)) return dialOne(ctx, address);
  if (!endpoint_.empty()) {
    if (isEndPointWithPort(endpoint_)) return dialOne(ctx, endpoint_);
    return dialOne(ctx, endpoint_ + ":80");
  }
  constexpr int kAttempts = 2;
  convoy::Error last;
  for (int i = 0; i < kAttempts; ++i) {
    const std::string addr = addrMan_ ? addrMan_->getAddr() : std::string();
    auto fd = dialOne(ctx, addr);
    if (fd) {
      if (addrMan_) addrMan_->cntSucc(addr);
      return fd;
    }
    last = fd.error();
    if (addrMan_) {
      // A refused connection is known by its errno, whatever the text says.
      const auto* de = convoy::As<convoy::http::DialError>(last);
      const bool refused = last.Text().find("connection refused") != std::string::npos ||
                           (de && de->cause.Code() == ECONNREFUSED);
      if (refused) {
        addrMan_->fastCntFail(addr);
      } else {
        addrMan_->cntFail(addr);
      }
    }
  }
  return convoy::Unexpected(convoy::Errorf("retry %d times, still cannot connect to server, last conn err: %s",
                                           kAttempts, last.Text()));
}

httpClient::httpClient(std::string cluster, std::string endpoint, std::shared_ptr<AddrPicker> addrMan,
                       TransportSettings settings)
    : cluster_(std::move(cluster)),
      endpoint_(std::move(endpoint)),
      addrMan_(std::move(addrMan)),
      settings_(settings) {
  convoy::http::ClientOptions o;
  o.connectTimeout = settings.dialTimeout;
  o.maxIdleConns = settings.maxIdleConns;
  o.maxIdleConnsPerHost = settings.maxIdleConnsPerHost;
  o.idleConnTimeout = settings.idleConnTimeout;
  o.dialer = std::make_shared<NoxDialer>(endpoint_, addrMan_, settings.dialTimeout);
  client_ = std::make_unique<convoy::http::Client>(std::move(o));
}

namespace {

struct UrlHost {
  std::string scheme, host, rest;  // rest: path and query
};

UrlHost splitUrl(const std::string& url) {
  UrlHost u;
  const size_t s = url.find("://");
  if (s == std::string::npos) return u;
  u.scheme = url.substr(0, s);
  const size_t h = url.find_first_of("/?#", s + 3);
  u.host = url.substr(s + 3, h == std::string::npos ? std::string::npos : h - s - 3);
  if (h != std::string::npos) u.rest = url.substr(h);
  return u;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

convoy::Result<std::unique_ptr<convoy::http::Response>> httpClient::Do(const convoy::Context& ctx,
                                                                       convoy::http::Request req,
                                                                       const BodyFactory& rewind) {
  convoy::Clock& clock = settings_.clock ? *settings_.clock : convoy::RealClock();
  for (int hop = 0;; ++hop) {
    req.poolKey = PoolKeyFor(splitUrl(req.url).host, cluster_, clock.Now());
    // Kept for a further hop: the request is consumed by the send.
    convoy::http::Request next;
    next.method = req.method;
    next.url = req.url;
    next.header = req.header;
    next.contentLength = req.contentLength;
    const bool hadBody = req.body != nullptr;
    CONVOY_ASSIGN_OR_RETURN(auto resp, client_->Do(ctx, std::move(req)));
    if (!isRedirect(resp->StatusCode)) return resp;
    const std::string loc = resp->header.Get("Location");
    const bool rewindable = !hadBody || rewind != nullptr;
    if (loc.empty() || !rewindable) return resp;
    if (hop + 1 > settings_.maxRedirects) {
      resp->Body->Close();
      return convoy::Unexpected(convoy::Errorf("stopped after %d redirects", settings_.maxRedirects));
    }
    resp->Body->Close();
    const UrlHost cur = splitUrl(next.url);
    if (loc.starts_with("http://") || loc.starts_with("https://")) {
      next.url = loc;
    } else if (loc.starts_with("/")) {
      next.url = cur.scheme + "://" + cur.host + loc;
    } else {
      std::string base = cur.rest.substr(0, cur.rest.find('?'));
      base = base.substr(0, base.rfind('/') + 1);
      next.url = cur.scheme + "://" + cur.host + (base.empty() ? "/" : base) + loc;
    }
    const int st = resp->StatusCode;
    if (st == 303 || ((st == 301 || st == 302) && next.method == "POST")) {
      if (next.method != "HEAD") next.method = "GET";
      next.contentLength = -1;
      next.header.Del("Content-Length");
      next.header.Del("Content-Type");
    } else if (hadBody) {
      next.body = rewind();
    }
    req = std::move(next);
  }
}

std::shared_ptr<httpClient> newHttpClient(std::string cluster, std::string endpoint, TransportSettings settings) {
  return std::make_shared<httpClient>(std::move(cluster), std::move(endpoint), nullptr, settings);
}

std::shared_ptr<httpClient> newHttpWithMonikerClient(std::string cluster, std::string endpoint,
                                                     std::shared_ptr<AddrPicker> addrMan, TransportSettings settings) {
  return std::make_shared<httpClient>(std::move(cluster), std::move(endpoint), std::move(addrMan), settings);
}

}  // namespace objstore::v1
