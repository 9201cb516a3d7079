#include "lib/rpc/pkg/discovery/http_resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>

#include "lib/platform/format.h"

namespace brisk::discovery {
namespace {

bool allDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

class defaultResolver final : public HTTPResolver {
 public:
  convoy::Result<std::string> Resolve(std::string_view url) override {
    CONVOY_ASSIGN_OR_RETURN(HostPort hp, urlHostPort(url));
    if (hp.host.empty()) return ":" + hp.port;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(hp.host.c_str(), hp.port.c_str(), &hints, &res);
    if (rc != 0) return convoy::Unexpected(convoy::Errorf("lookup %s: %s", hp.host, gai_strerror(rc)));
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(res, freeaddrinfo);
    // IPv4 first, as a TCP address resolution prefers it.
    const addrinfo* pick = nullptr;
    for (const addrinfo* a = res; a != nullptr; a = a->ai_next) {
      if (a->ai_family == AF_INET) {
        pick = a;
        break;
      }
      if (pick == nullptr && a->ai_family == AF_INET6) pick = a;
    }
    if (pick == nullptr) return convoy::Unexpected(convoy::Errorf("lookup %s: no suitable address found", hp.host));
    char buf[INET6_ADDRSTRLEN] = {};
    if (pick->ai_family == AF_INET) {
      auto* sin = reinterpret_cast<const sockaddr_in*>(pick->ai_addr);
      inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf);
      return std::string(buf) + ":" + hp.port;
    }
    auto* sin6 = reinterpret_cast<const sockaddr_in6*>(pick->ai_addr);
    inet_ntop(AF_INET6, &sin6->sin6_addr, buf, sizeof buf);
    return "[" + std::string(buf) + "]:" + hp.port;
  }
};

}  // namespace

convoy::Result<HostPort> urlHostPort(std::string_view url) {
  std::string_view rest = url;
  std::string scheme;
  auto sep = rest.find("://");
  std::string_view authority;
  if (sep != std::string_view::npos) {
    scheme.assign(rest.substr(0, sep));
    if (scheme.empty()) return convoy::Unexpected(convoy::Errorf("parse %q: missing protocol scheme", std::string(url)));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    rest.remove_prefix(sep + 3);
    authority = rest.substr(0, rest.find_first_of("/?#"));
  }
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  HostPort hp;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) {
      return convoy::Unexpected(convoy::Errorf("parse %q: missing ']' in host", std::string(url)));
    }
    hp.host.assign(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        return convoy::Unexpected(convoy::Errorf("parse %q: invalid port %q after host", std::string(url), std::string(after)));
      }
      port = after.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    hp.host.assign(authority.substr(0, colon));
    port = authority.substr(colon + 1);
  } else {
    hp.host.assign(authority);
  }
  if (!allDigits(port)) {
    return convoy::Unexpected(
        convoy::Errorf("parse %q: invalid port %q after host", std::string(url), ":" + std::string(port)));
  }
  if (!port.empty()) {
    hp.port.assign(port);
  } else {
    hp.port = scheme == "http" ? "80" : "443";
  }
  return hp;
}

std::unique_ptr<HTTPResolver> NewDefaultResolver() { return std::make_unique<defaultResolver>(); }

}  // namespace brisk::discovery
