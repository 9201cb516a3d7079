#include "lib/env/host_addr.h"

namespace env {

HostAddrs ReadHostAddrs(const Lookup& vars, const LocalAddrs& local) {
  HostAddrs h;
  if (vars("IS_CORRAL_DOCKER_ENV") == "1") {
    h.inCorral = true;
    h.corralV4Text = vars("MY_HOST_IP");
    h.corralV6Text = vars("MY_HOST_IPV6");
    if (!h.corralV4Text.empty()) h.corralV4 = ParseIP(h.corralV4Text);
    if (!h.corralV6Text.empty()) h.corralV6 = ParseIP(h.corralV6Text);
    return h;
  }
  for (const IPBytes& ip : local.all) {
    if (!h.localV4 && IsV4IP(ip)) {
      h.localV4 = ip;
      h.localV4Text = IPString(ip);
    }
    if (!h.localV6 && IsV6IP(ip)) {
      h.localV6 = ip;
      h.localV6Text = IPString(ip);
    }
  }
  return h;
}

}  // namespace env
