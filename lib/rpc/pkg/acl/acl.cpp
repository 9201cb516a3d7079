#include "lib/rpc/pkg/acl/acl.h"

#include "lib/rpc/pkg/rpcerrors/errors.h"

namespace brisk::acl {

endpoint::Middleware NewACLMiddleware(std::vector<RejectFunc> rules) {
  if (rules.empty()) return endpoint::DummyMiddleware;
  return [rules = std::move(rules)](endpoint::Endpoint next) -> endpoint::Endpoint {
    return [rules, next = std::move(next)](const convoy::Context& ctx, std::any req, std::any resp) -> convoy::Error {
      for (const auto& rule : rules) {
        if (convoy::Error err = rule(ctx, req)) {
          if (rpcerrors::Is(err, rpcerrors::ErrRequestForbidden)) return err;
          return rpcerrors::WithCause(rpcerrors::ErrRequestForbidden, err);
        }
      }
      return next(ctx, std::move(req), std::move(resp));
    };
  };
}

}  // namespace brisk::acl
