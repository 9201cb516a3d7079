// Host-and-port splitting and name resolution for TCP addresses.
#pragma once

#include <string>
#include <vector>

#include "lib/platform/error.h"
#include "lib/tidewheel/net_addr.h"

namespace tidewheel {

// "host:port" or "[v6host]:port" into its parts.
convoy::Error splitHostPort(const std::string& hostport, std::string& host, std::string& port);

// Resolves "host:port" (port may be a service name) into addresses in the
// resolver's order. An empty host gives the IPv4 unspecified address.
convoy::Result<std::vector<NetAddr>> resolveTCP(const std::string& network, const std::string& address);

}  // namespace tidewheel
