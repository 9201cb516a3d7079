#include "lib/objstore/v1/wayfind.h"

#include "lib/objstore/v1/client.h"

namespace objstore::v1 {

class WayfindManager {};

convoy::Result<std::shared_ptr<IhttpClient>> newHttpClientWithWayfind(const options& o, WayfindManager** manager) {
  static WayfindManager m;
  *manager = &m;
  return newHttpWithMonikerClient(o.Cluster, o.Endpoint, nullptr, o.transport);
}

std::string wayfindNodeHost(WayfindManager*, const options& o) {
  return o.IDC.empty() ? o.ServiceName : o.ServiceName + ".service." + o.IDC;
}

void wayfindInitTask(const options&) {}

}  // namespace objstore::v1
