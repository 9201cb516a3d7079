#include "lib/tidewheel/resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

namespace tidewheel {

convoy::Error splitHostPort(const std::string& hp, std::string& host, std::string& port) {
  auto fail = [&](const char* why) { return convoy::Error::New("address " + hp + ": " + why); };
  if (!hp.empty() && hp[0] == '[') {
    auto end = hp.find(']');
    if (end == std::string::npos) return fail("missing ']' in address");
    if (end + 1 >= hp.size() || hp[end + 1] != ':') return fail("missing port in address");
    host = hp.substr(1, end - 1);
    port = hp.substr(end + 2);
    return {};
  }
  auto colon = hp.rfind(':');
  if (colon == std::string::npos) return fail("missing port in address");
  host = hp.substr(0, colon);
  if (host.find(':') != std::string::npos) return fail("too many colons in address");
  port = hp.substr(colon + 1);
  return {};
}

convoy::Result<std::vector<NetAddr>> resolveTCP(const std::string& network, const std::string& address) {
  std::string host, port;
  CONVOY_TRY(splitHostPort(address, host, port));
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = network == "tcp4" ? AF_INET : network == "tcp6" ? AF_INET6 : AF_UNSPEC;
  if (host.empty()) {
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_PASSIVE;
  }
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) {
    if (rc == EAI_NONAME || rc == EAI_NODATA) {
      return convoy::Unexpected(convoy::Error::New("lookup " + host + ": no such host"));
    }
    return convoy::Unexpected(convoy::Error::New("lookup " + host + ": " + gai_strerror(rc)));
  }
  std::vector<NetAddr> out;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    auto a = sockaddrToAddr(ai->ai_addr, ai->ai_addrlen);
    if (a) out.push_back(*a);
  }
  ::freeaddrinfo(res);
  if (out.empty()) return convoy::Unexpected(convoy::Error::New("lookup " + host + ": no such host"));
  return out;
}

}  // namespace tidewheel
