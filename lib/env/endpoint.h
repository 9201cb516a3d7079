// Discovered service instances and the weighted pick of one of them.
//
//   env::discovery::Endpoints eps = ...;
//   env::discovery::Endpoint one = eps.GetOne();          // "127.4.0.4:404" when empty
//   auto mine = eps.FilterCluster("default");
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace env::discovery {

using TagMap = std::map<std::string, std::string>;

struct Endpoint {
  std::string Addr;  // host:port, an IPv6 host in brackets
  std::string Cluster;
  std::string Env;
  int64_t Weight = 0;
  // The agent's tag map itself, shared by every copy of this endpoint.
  std::shared_ptr<const TagMap> Tags;
};

// The address every pick from an empty list gives.
inline constexpr const char* kPlaceholderAddr = "127.4.0.4:404";

class Endpoints : public std::vector<Endpoint> {
 public:
  using std::vector<Endpoint>::vector;
  Endpoints FilterCluster(const std::string& cluster) const;
  // A weighted random pick; uniform when no weight is positive in sum.
  Endpoint GetOne() const;
};

// One element of the agent's reply.
struct ConsulEndpoint {
  std::string Host;
  int64_t Port = 0;
  std::shared_ptr<const TagMap> Tags;
  Endpoint parse() const;
};

// Reseeds the process-wide source of picks (start-up seeds it with the time).
void SeedPicks(uint64_t seed);

}  // namespace env::discovery
