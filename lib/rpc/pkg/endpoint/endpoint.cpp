#include "lib/rpc/pkg/endpoint/endpoint.h"

namespace brisk::endpoint {

Middleware Chain(std::vector<Middleware> mws) {
  return [mws = std::move(mws)](Endpoint next) {
    for (auto it = mws.rbegin(); it != mws.rend(); ++it) next = (*it)(std::move(next));
    return next;
  };
}

}  // namespace brisk::endpoint
