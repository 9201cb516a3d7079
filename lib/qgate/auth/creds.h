// The per-call token credential of the quota service: every call carries the
// metadata pair "auth-token" = Token, also over plain-text connections.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "lib/platform/context.h"

namespace qgate::auth {

// What a connection asks of its per-call credentials.
class PerRPCCredentials {
 public:
  virtual ~PerRPCCredentials() = default;
  // The metadata pairs to attach to a call.
  virtual std::map<std::string, std::string> GetRequestMetadata(const convoy::Context& ctx,
                                                                const std::vector<std::string>& uri) const = 0;
  // Whether the credential may only travel over a secured transport.
  virtual bool RequireTransportSecurity() const = 0;
};

class Creds final : public PerRPCCredentials {
 public:
  explicit Creds(std::string token) : Token(std::move(token)) {}

  // Exactly one pair, "auth-token" = Token; the arguments are ignored.
  std::map<std::string, std::string> GetRequestMetadata(const convoy::Context&,
                                                        const std::vector<std::string>&) const override {
    return {{"auth-token", Token}};
  }
  bool RequireTransportSecurity() const override { return false; }

  const std::string Token;
};

}  // namespace qgate::auth
