// The name service (Wayfind): which service identities serve a bucket, one
// sticky weighted choice per task, refreshed in the background, with a
// fallback copy of the record kept in the store itself.
#pragma once

#include <memory>
#include <string>

#include "lib/objstore/v1/transport.h"
#include "lib/platform/error.h"

namespace objstore::v1 {

struct options;

// One entry of the name service's answer.
struct MonikerEntry {
  std::string Moniker;
  float Weight = 0;
  std::string Idc;
  std::string Cluster;
};

class WayfindManager;

// The transport of a client without endpoint: registers (or finds) the
// name-service task of its options and builds an address manager over it.
convoy::Result<std::shared_ptr<IhttpClient>> newHttpClientWithWayfind(const options& o, WayfindManager** manager);

// The host a request of a client without endpoint goes to: the chosen entry's
// service name, followed by ".service." and its data centre when it has one.
std::string wayfindNodeHost(WayfindManager* manager, const options& o);

// Makes sure a task exists for the options (copies that switch buckets).
void wayfindInitTask(const options& o);

}  // namespace objstore::v1
