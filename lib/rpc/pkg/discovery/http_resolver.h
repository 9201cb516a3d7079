// The HTTP resolver: turns a URL into "ip:port" ("[ipv6]:port"); the port
// is the URL's, else 80 for http and 443 for every other scheme.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/platform/error.h"

namespace brisk::discovery {

class HTTPResolver {
 public:
  virtual ~HTTPResolver() = default;
  virtual convoy::Result<std::string> Resolve(std::string_view url) = 0;
};

std::unique_ptr<HTTPResolver> NewDefaultResolver();

// The host and port a URL names, before name resolution (exposed for tests).
struct HostPort {
  std::string host;
  std::string port;
};
convoy::Result<HostPort> urlHostPort(std::string_view url);

}  // namespace brisk::discovery
