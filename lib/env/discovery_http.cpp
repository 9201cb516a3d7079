#include "lib/env/discovery_http.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cctype>

#include "lib/platform/http/body.h"

namespace env::httpclient {
namespace {

const convoy::ContextKey<callOptions> ctxKey{"httpclient.callOptions"};

// The cluster suffix as the URL handed to the HTTP layer carries it: "$" is
// not allowed in a URL host there, so "name$c" travels as "name~<hex of c>".
constexpr char kWireMark = '~';

std::string hexOf(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
  }
  return out;
}

bool parsesAsIP(std::string_view host) {
  std::string h(host);
  in_addr a4{};
  in6_addr a6{};
  return inet_pton(AF_INET, h.c_str(), &a4) == 1 || inet_pton(AF_INET6, h.c_str(), &a6) == 1;
}

struct UrlAuthority {
  size_t begin = 0, end = 0;  // of host[:port] inside the URL
  std::string hostname;       // without brackets and port
  std::string port;           // "" when absent
  bool bracketed = false;
};

convoy::Result<UrlAuthority> splitAuthority(const std::string& url) {
  auto bad = [&](const char* why) {
    return convoy::Unexpected(convoy::Error::New("parse \"" + url + "\": " + why));
  };
  size_t scheme = url.find("://");
  if (scheme == std::string::npos || scheme == 0) return bad("missing protocol scheme");
  for (size_t i = 0; i < scheme; ++i) {
    char c = url[i];
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
      return bad("first path segment in URL cannot contain colon");
    }
  }
  UrlAuthority a;
  a.begin = scheme + 3;
  a.end = url.find_first_of("/?#", a.begin);
  if (a.end == std::string::npos) a.end = url.size();
  if (size_t at = url.rfind('@', a.end); at != std::string::npos && at >= a.begin) a.begin = at + 1;
  std::string_view hp(url.data() + a.begin, a.end - a.begin);
  for (char c : hp) {
    if (c == ' ' || static_cast<unsigned char>(c) < 0x20) return bad("invalid character in host name");
  }
  if (!hp.empty() && hp[0] == '[') {
    size_t close = hp.find(']');
    if (close == std::string_view::npos) return bad("missing ']' in host");
    a.bracketed = true;
    a.hostname = std::string(hp.substr(1, close - 1));
    if (close + 1 < hp.size()) {
      if (hp[close + 1] != ':') return bad("invalid port after host");
      a.port = std::string(hp.substr(close + 2));
    }
  } else {
    size_t colon = hp.rfind(':');
    a.hostname = std::string(hp.substr(0, colon));
    if (colon != std::string_view::npos) a.port = std::string(hp.substr(colon + 1));
  }
  for (char c : a.port) {
    if (c < '0' || c > '9') return bad("invalid port");
  }
  return a;
}

std::string hostPortOf(const UrlAuthority& a) {
  std::string h = a.bracketed ? "[" + a.hostname + "]" : a.hostname;
  return a.port.empty() ? h : h + ":" + a.port;
}

}  // namespace

CallOption WithCluster(std::string cluster) {
  return [c = std::move(cluster)](callOptions& o) { o.cluster = c; };
}

TransportOption WithKeepAlives(bool on) {
  return [on](TransportSettings& s) { s.keepAlives = on; };
}

const std::string& UserAgent() {
  static const std::string ua = "Basekit-consul/1.0 (Pid " + std::to_string(::getpid()) + ")";
  return ua;
}

bool isIPAddr(std::string_view hp) {
  std::string_view host;
  if (!hp.empty() && hp[0] == '[') {
    size_t close = hp.find(']');
    if (close == std::string_view::npos || close + 1 >= hp.size() || hp[close + 1] != ':') return false;
    host = hp.substr(1, close - 1);
  } else {
    size_t colon = hp.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = hp.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return false;  // "too many colons"
  }
  if (host.empty()) return false;
  return parsesAsIP(host);
}

convoy::Result<convoy::http::UniqueFd> DiscoveryDialer::DialContext(const convoy::Context& ctx,
                                                                    std::string_view network,
                                                                    std::string_view address) {
  std::string addr(address);
  size_t cut = addr.find_first_of(std::string("$") + kWireMark);
  if (cut != std::string::npos && cut != 0) addr.resize(cut);
  auto dial = [&](const std::string& a) {
    if (s_.dial) return s_.dial(ctx, network, a);
    convoy::http::NetDialer d(s_.dialTimeout);
    return d.DialContext(ctx, network, a);
  };
  const callOptions* co = ctx.Value(ctxKey);
  if (!co || isIPAddr(addr)) return dial(addr);

  std::string name = addr;
  if (size_t colon = addr.find(':', 1); colon != std::string::npos) name.resize(colon);
  std::vector<discovery::LookupOptions> lo{discovery::WithLimit(200)};
  if (!co->cluster.empty()) lo.push_back(discovery::WithCluster(co->cluster));
  auto eps = s_.lookup ? s_.lookup(ctx, name, lo) : discovery::LookupName(ctx, name, lo);
  if (!eps) return convoy::Unexpected(eps.error());

  convoy::Error last;
  for (int attempt = 1; attempt <= s_.dialAttempts; ++attempt) {
    auto fd = dial(eps->GetOne().Addr);
    if (fd) return fd;
    last = fd.error();
    if (ctx.Done()) break;
  }
  return convoy::Unexpected(last);
}

std::shared_ptr<convoy::http::Client> NewTransport(const std::vector<TransportOption>& opts, TransportSettings s) {
  for (const auto& o : opts) {
    if (o) o(s);
  }
  convoy::http::ClientOptions co;
  co.maxIdleConns = s.keepAlives ? s.maxIdleConns : 0;
  co.maxIdleConnsPerHost = s.keepAlives ? s.maxIdleConnsPerHost : 0;
  co.idleConnTimeout = s.idleConnTimeout;
  co.connectTimeout = s.dialTimeout * s.dialAttempts;
  co.dialer = std::make_shared<DiscoveryDialer>(s);
  return std::make_shared<convoy::http::Client>(co);
}

HttpClient NewHttpClient(const std::vector<TransportOption>& opts, TransportSettings base) {
  return HttpClient(NewTransport(opts, std::move(base)));
}

convoy::Result<convoy::Context> InjectCallOptionsIntoReq(const convoy::Context& ctx, convoy::http::Request& req,
                                                         const std::vector<CallOption>& opts) {
  callOptions co;
  for (const auto& o : opts) {
    if (o) o(co);
  }
  if (!co.cluster.empty()) {
    CONVOY_ASSIGN_OR_RETURN(UrlAuthority a, splitAuthority(req.url));
    if (!isIPAddr(hostPortOf(a))) {
      a.hostname += "$" + co.cluster;
      req.url = req.url.substr(0, a.begin) + hostPortOf(a) + req.url.substr(a.end);
    }
  }
  return convoy::WithValue(ctx, ctxKey, co);
}

convoy::Result<HttpClient::Response> HttpClient::Do(const convoy::Context& ctx, convoy::http::Request req,
                                                    const std::vector<CallOption>& opts) {
  CONVOY_ASSIGN_OR_RETURN(convoy::Context sendCtx, InjectCallOptionsIntoReq(ctx, req, opts));
  // Hand the HTTP layer a host it accepts; the server still sees "name$cluster".
  if (size_t dollar = req.url.find('$'); dollar != std::string::npos) {
    CONVOY_ASSIGN_OR_RETURN(UrlAuthority a, splitAuthority(req.url));
    size_t mark = a.hostname.find('$');
    if (mark != std::string::npos && mark > 0) {
      if (!req.header.Has("Host")) req.header.Set("Host", hostPortOf(a));
      a.hostname = a.hostname.substr(0, mark) + kWireMark + hexOf(a.hostname.substr(mark + 1));
      req.url = req.url.substr(0, a.begin) + hostPortOf(a) + req.url.substr(a.end);
    }
  }
  return client_->Do(sendCtx, std::move(req));
}

convoy::Result<HttpClient::Response> HttpClient::Get(const convoy::Context& ctx, std::string url,
                                                     const std::vector<CallOption>& opts) {
  CONVOY_TRY(splitAuthority(url));
  convoy::http::Request req;
  req.method = "GET";
  req.url = std::move(url);
  return Do(ctx, std::move(req), opts);
}

convoy::Result<HttpClient::Response> HttpClient::Head(const convoy::Context& ctx, std::string url,
                                                      const std::vector<CallOption>& opts) {
  CONVOY_TRY(splitAuthority(url));
  convoy::http::Request req;
  req.method = "HEAD";
  req.url = std::move(url);
  return Do(ctx, std::move(req), opts);
}

convoy::Result<HttpClient::Response> HttpClient::Post(const convoy::Context& ctx, std::string url,
                                                      std::string contentType,
                                                      std::unique_ptr<convoy::http::Reader> body,
                                                      const std::vector<CallOption>& opts) {
  CONVOY_TRY(splitAuthority(url));
  convoy::http::Request req;
  req.method = "POST";
  req.url = std::move(url);
  req.header.Set("Content-Type", contentType);
  req.header.Set("User-Agent", UserAgent());
  req.body = std::move(body);
  return Do(ctx, std::move(req), opts);
}

convoy::Result<HttpClient::Response> HttpClient::PostForm(const convoy::Context& ctx, std::string url,
                                                          const Values& form, const std::vector<CallOption>& opts) {
  std::string body;
  for (const auto& [k, vs] : form) {
    for (const auto& v : vs) {
      if (!body.empty()) body += '&';
      body += discovery::encodeQuery({{k, v}});
    }
  }
  auto size = static_cast<int64_t>(body.size());
  CONVOY_TRY(splitAuthority(url));
  convoy::http::Request req;
  req.method = "POST";
  req.url = std::move(url);
  req.header.Set("Content-Type", "application/x-www-form-urlencoded");
  req.header.Set("User-Agent", UserAgent());
  req.body = std::make_unique<convoy::http::StringReader>(std::move(body));
  req.contentLength = size;
  return Do(ctx, std::move(req), opts);
}

}  // namespace env::httpclient
