#include "api/http_transport.h"

#include <cctype>
#include <mutex>

#include "lib/logging/log.h"

namespace convoy::api {
namespace {

std::mutex& hookMu() {
  static std::mutex mu;
  return mu;
}

TransportLogHook& hookRef() {
  static TransportLogHook hook;
  return hook;
}

void logLine(std::string_view level, const std::string& line) {
  TransportLogHook hook;
  {
    std::lock_guard lk(hookMu());
    hook = hookRef();
  }
  if (hook) {
    hook(level, line);
    return;
  }
  if (level == "warn") {
    logging::Warn("%s", line);
  } else if (level == "error") {
    logging::Error("%s", line);
  } else {
    logging::Info("%s", line);
  }
}

std::string quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool hostCharNeedsEscape(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  switch (c) {
    case '-': case '_': case '.': case '~': case '!': case '$': case '&': case '\'': case '(':
    case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '[': case ']':
    case '<': case '>': case '"':
      return false;
    default:
      return true;
  }
}

Result<std::string> unescape(const std::string& s, bool host) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || unhex(s[i + 1]) < 0 || unhex(s[i + 2]) < 0) {
        return Unexpected(Error::New("invalid URL escape " + quote(s.substr(i, 3))));
      }
      out.push_back(static_cast<char>(unhex(s[i + 1]) * 16 + unhex(s[i + 2])));
      i += 2;
      continue;
    }
    if (host && static_cast<unsigned char>(c) < 0x80 && hostCharNeedsEscape(c)) {
      return Unexpected(Error::New("invalid character " + quote(std::string(1, c)) + " in host name"));
    }
    out.push_back(c);
  }
  return out;
}

bool validOptionalPort(const std::string& port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (size_t i = 1; i < port.size(); ++i) {
    if (port[i] < '0' || port[i] > '9') return false;
  }
  return true;
}

Result<std::string> parseHost(const std::string& host) {
  if (!host.empty() && host[0] == '[') {
    const size_t end = host.rfind(']');
    if (end == std::string::npos) return Unexpected(Error::New("missing ']' in host"));
    const std::string colonPort = host.substr(end + 1);
    if (!validOptionalPort(colonPort)) {
      return Unexpected(Error::New("invalid port " + quote(colonPort) + " after host"));
    }
  } else if (const size_t colon = host.rfind(':'); colon != std::string::npos) {
    const std::string colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) {
      return Unexpected(Error::New("invalid port " + quote(colonPort) + " after host"));
    }
  }
  return unescape(host, true);
}

Result<ParsedURL> parseNoFragment(std::string rest) {
  ParsedURL u;
  if (rest == "*") {
    u.path = "*";
    return u;
  }
  // The scheme: a letter, then letters, digits, '+', '-' or '.', then ':'.
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Unexpected(Error::New("missing protocol scheme"));
      u.scheme = rest.substr(0, i);
      for (auto& ch : u.scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      rest = rest.substr(i + 1);
    }
    break;
  }
  if (const size_t q = rest.find('?'); q != std::string::npos) rest = rest.substr(0, q);
  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      u.opaque = rest;
      return u;
    }
    const std::string segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string::npos) {
      return Unexpected(Error::New("first path segment in URL cannot contain colon"));
    }
  }
  if ((!u.scheme.empty() || rest.rfind("///", 0) != 0) && rest.rfind("//", 0) == 0) {
    std::string authority = rest.substr(2);
    const size_t slash = authority.find('/');
    rest = slash == std::string::npos ? std::string() : authority.substr(slash);
    if (slash != std::string::npos) authority = authority.substr(0, slash);
    const size_t at = authority.rfind('@');
    CONVOY_ASSIGN_OR_RETURN(u.host, parseHost(at == std::string::npos ? authority : authority.substr(at + 1)));
  }
  CONVOY_ASSIGN_OR_RETURN(u.path, unescape(rest, false));
  return u;
}

// The URL text with the password of its user part masked, for error texts:
// proxy URLs may carry credentials, and these texts reach the log.
std::string redactPassword(const std::string& raw) {
  const size_t start = raw.find("//");
  if (start == std::string::npos) return raw;
  const size_t end = raw.find_first_of("/?#", start + 2);
  const size_t at = raw.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < start + 2) return raw;
  const size_t colon = raw.find(':', start + 2);
  if (colon == std::string::npos || colon > at) return raw;
  return raw.substr(0, colon + 1) + "xxxxx" + raw.substr(at);
}

}  // namespace

Result<ParsedURL> ParseURL(const std::string& raw) {
  auto fail = [&](const Error& e) {
    return Unexpected(Error::Make("parse " + quote(redactPassword(raw)) + ": " + e.Text(), e));
  };
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7F) return fail(Error::New("net/url: invalid control character in URL"));
  }
  const size_t hash = raw.find('#');
  auto u = parseNoFragment(raw.substr(0, hash));
  if (!u) return fail(u.error());
  if (hash != std::string::npos) {
    if (auto frag = unescape(raw.substr(hash + 1), false); !frag) return fail(frag.error());
  }
  return u;
}

TransportLogHook SetTransportLogHook(TransportLogHook hook) {
  std::lock_guard lk(hookMu());
  return std::exchange(hookRef(), std::move(hook));
}

// --- dialers ---

CustomDialerBase::CustomDialerBase(std::optional<HostMap> hostMap) : hostMap_(std::move(hostMap)) {}

Result<http::UniqueFd> CustomDialerBase::CustomDialContext(const Context& ctx, std::string_view network,
                                                           std::string_view address) {
  CONVOY_ASSIGN_OR_RETURN(auto hp, http::SplitHostPort(address));
  auto [addrs, lookupErr] = LookupIP(ctx, hp.first);
  (void)lookupErr;  // never set
  Error first;
  for (const auto& a : addrs) {
    const std::string target = http::JoinHostPort(a, hp.second);
    if (ctx.Done()) {
      return Unexpected(http::MakeDialError(std::string(network), Dialer.localAddr, target, ctx.Err()));
    }
    auto conn = Dialer.DialContext(ctx, network, target);
    if (conn) return conn;
    if (!first) first = conn.error();
  }
  if (first) return Unexpected(first);
  return Dialer.DialContext(ctx, network, address);
}

void CustomDialer::EditHost(const std::string& host, std::vector<std::string> addrs) {
  std::unique_lock lk(mu_);
  if (!hostMap_) hostMap_.emplace();
  (*hostMap_)[host] = std::move(addrs);
}

std::pair<std::vector<std::string>, Error> CustomDialer::LookupIP(const Context&, const std::string& host) {
  std::shared_lock lk(mu_);
  if (hostMap_) {
    if (auto it = hostMap_->find(host); it != hostMap_->end()) return {it->second, {}};
  }
  return {{}, {}};
}

std::pair<std::vector<std::string>, Error> CustomDialerV2::LookupIP(const Context&, const std::string& host) {
  std::shared_lock lk(mu_);
  if (hostMap_) {
    if (hostMap_->count(host)) return {{}, {}};  // its own name resolution
    if (auto it = hostMap_->find("*"); it != hostMap_->end()) return {it->second, {}};
  }
  return {{}, {}};
}

std::shared_ptr<CustomDialer> NewCustomHostResolver(std::optional<HostMap> hostMap) {
  return std::make_shared<CustomDialer>(std::move(hostMap));
}

std::shared_ptr<CustomDialerV2> NewCustomHostResolverV2(std::optional<HostMap> hostMap) {
  return std::make_shared<CustomDialerV2>(std::move(hostMap));
}

Result<std::optional<HostMap>> RegisterHostMap(const std::string& endpoint, const std::string& bucket,
                                               const std::vector<std::string>& addrs) {
  CONVOY_ASSIGN_OR_RETURN(ParsedURL u, ParseURL(endpoint));
  const std::string host = u.scheme.empty() ? u.path : u.host;
  if (host.empty()) return std::optional<HostMap>();
  HostMap m;
  m[host] = addrs;
  m[bucket + "." + host] = addrs;
  return std::optional<HostMap>(std::move(m));
}

HostMap RegisterHostMapForUrlPrivateLink(const std::string&, const std::string&,
                                         const std::vector<std::string>& addrs) {
  return HostMap{{"*", addrs}};
}

// --- transport ---

HTTPTransport::HTTPTransport(std::string proxy, std::shared_ptr<http::Dialer> dialer, const TransportSettings& s) {
  http::ClientOptions o;
  o.connectTimeout = s.dialTimeout;
  o.keepAlive = s.keepAlive;
  o.maxIdleConns = s.maxIdleConns;
  o.maxIdleConnsPerHost = s.maxIdleConnsPerHost;
  o.maxConnsPerHost = s.maxConnsPerHost;
  o.idleConnTimeout = s.idleConnTimeout;
  o.tlsHandshakeTimeout = s.tlsHandshakeTimeout;
  o.expectContinueTimeout = s.expectContinueTimeout;
  o.responseHeaderTimeout = Duration{0};
  o.inactivityTimeout = s.inactivityTimeout;
  o.proxy = std::move(proxy);
  o.dialer = std::move(dialer);
  o.caFile = s.caFile;
  client_ = std::make_unique<http::Client>(std::move(o));
}

TransportSettings& DefaultOperatorTransportSettings() {
  static TransportSettings settings;
  return settings;
}

std::shared_ptr<HTTPTransport> NewHTTPTransport(const std::optional<std::string>& proxy,
                                                std::shared_ptr<http::Dialer> dialer,
                                                const TransportSettings& settings) {
  std::string use;
  if (proxy && !proxy->empty()) {
    auto u = ParseURL(*proxy);
    if (!u) {
      logLine("warn", "[HttpClient]httpProxy parse failed, " + u.error().Text());
      return nullptr;
    }
    use = *proxy;
  }
  return std::make_shared<HTTPTransport>(std::move(use), std::move(dialer), settings);
}

void changeProxy(HTTPTransport* transport, const std::string& proxy) {
  if (transport == nullptr || proxy.empty()) return;
  auto u = ParseURL(proxy);
  if (!u) {
    logLine("error", "change proxy, parse failed, " + u.error().Text());
    return;
  }
  transport->Client().SetProxy(proxy);
  logLine("info", "Proxy host changed to " + u->host);
}

}  // namespace convoy::api
