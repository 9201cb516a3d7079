// The seam through which the resolve middleware finds a callee instance: a
// balancer factory gives the balancer of a callee, whose pickers hand out
// instances. Until the balancer cache exists the only factory resolves the
// callee and offers no instance, which is enough for clients whose calls
// name their host with a call option.
#pragma once

#include <any>
#include <memory>

#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/rpc/pkg/discovery/discovery.h"

namespace brisk::client {

class Picker {
 public:
  virtual ~Picker() = default;
  // Null when no instance is left.
  virtual std::shared_ptr<discovery::Instance> Next(const convoy::Context& ctx, const std::any& request) = 0;
};

class Balancer {
 public:
  virtual ~Balancer() = default;
  virtual std::shared_ptr<Picker> GetPicker() = 0;
};

class BalancerFactory {
 public:
  virtual ~BalancerFactory() = default;
  virtual convoy::Result<std::shared_ptr<Balancer>> Get(const convoy::Context& ctx,
                                                        const std::shared_ptr<rpcinfo::EndpointInfo>& target) = 0;
};

// Resolves through the resolver (its error is the factory's); the balancer
// it gives picks nothing.
std::shared_ptr<BalancerFactory> newResolvingBalancerFactory(std::shared_ptr<discovery::Resolver> resolver);

}  // namespace brisk::client
