// The call pipeline: an Endpoint is one step of a call, a Middleware wraps
// one. Chain(m1, m2, ..., mn) makes m1 the outermost step.
//
//   Endpoint e = Chain({logging, acl, timeout})(send);
//   convoy::Error err = e(ctx, std::any(&req), std::any(&resp));
#pragma once

#include <any>
#include <functional>
#include <vector>

#include "lib/platform/context.h"
#include "lib/platform/error.h"

namespace brisk::endpoint {

// Request and response travel as pointers inside the std::any values.
using Endpoint = std::function<convoy::Error(const convoy::Context& ctx, std::any req, std::any resp)>;
using Middleware = std::function<Endpoint(Endpoint next)>;
// For middlewares that need the context in which the client or server is built.
using MiddlewareBuilder = std::function<Middleware(const convoy::Context& ctx)>;

// Wraps with the last middleware first, so the first one is the outermost;
// an empty list gives the endpoint back unchanged.
Middleware Chain(std::vector<Middleware> mws);

inline Endpoint DummyMiddleware(Endpoint next) { return next; }

}  // namespace brisk::endpoint
