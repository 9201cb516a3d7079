// Access control: rules run in order before the next step of a call; the
// first refusal ends the call with ErrRequestForbidden.
//
//   auto mw = brisk::acl::NewACLMiddleware({[](const convoy::Context&, const std::any&) -> convoy::Error {
//     return allowed ? convoy::Error() : convoy::Error::New("denied");
//   }});
#pragma once

#include <any>
#include <functional>
#include <vector>

#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/rpc/pkg/endpoint/endpoint.h"

namespace brisk::acl {

// One rule: no error lets the call pass. Rules run on every call thread at once.
using RejectFunc = std::function<convoy::Error(const convoy::Context& ctx, const std::any& request)>;

// No rules: DummyMiddleware. A refusal that already matches
// ErrRequestForbidden comes back unchanged; any other becomes
// ErrRequestForbidden with the refusal as its cause.
endpoint::Middleware NewACLMiddleware(std::vector<RejectFunc> rules);

}  // namespace brisk::acl
