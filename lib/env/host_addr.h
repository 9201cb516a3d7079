// The host's IPv4 and IPv6 address as the environment reports them: from the
// container platform's variables inside it, else the first of each family
// among the local private addresses.
#pragma once

#include <optional>
#include <string>

#include "lib/env/local_addr.h"
#include "lib/env/lookup_env.h"

namespace env {

struct HostAddrs {
  bool inCorral = false;
  std::string corralV4Text, corralV6Text;
  std::optional<IPBytes> corralV4, corralV6;
  std::string localV4Text, localV6Text;
  std::optional<IPBytes> localV4, localV6;

  std::string HostIPV4() const { return inCorral && !corralV4Text.empty() ? corralV4Text : localV4Text; }
  std::string HostIPV6() const { return inCorral && !corralV6Text.empty() ? corralV6Text : localV6Text; }
  std::optional<IPBytes> IPV4() const { return inCorral && corralV4 ? corralV4 : localV4; }
  std::optional<IPBytes> IPV6() const { return inCorral && corralV6 ? corralV6 : localV6; }
  std::string HostIP() const {
    std::string v4 = HostIPV4();
    return v4.empty() ? HostIPV6() : v4;
  }
  std::string IPStr() const {
    std::string v6 = HostIPV6();
    return v6.empty() ? HostIPV4() : v6;
  }
  bool HasIPV4() const { return (inCorral && corralV4) || localV4.has_value(); }
  bool HasIPV6() const { return (inCorral && corralV6) || localV6.has_value(); }
  bool IsDualStack() const { return HasIPV4() && HasIPV6(); }
  bool IsIPV4Only() const { return HasIPV4() && !HasIPV6(); }
  bool IsIPV6Only() const { return HasIPV6() && !HasIPV4(); }
};

HostAddrs ReadHostAddrs(const Lookup& vars, const LocalAddrs& local);

}  // namespace env
