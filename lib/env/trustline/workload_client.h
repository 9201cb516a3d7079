// A client of the SPIFFE Workload API on a local Unix socket, for JWT-SVIDs.
//
//   auto c = env::trustline::NewWorkloadClient("unix:///var/run/trustline-agent.sock");
//   auto svids = (*c)->FetchJWTSVIDs({"trustline"}, std::chrono::seconds(5));
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/env/spiffe_id.h"
#include "lib/platform/clock.h"
#include "lib/platform/error.h"

namespace env::trustline {

struct JWTSVID {
  SpiffeID ID;
  std::vector<std::string> Audience;
  std::optional<convoy::TimePoint> Expiry;
  std::string Token;  // the serialised token
};

class WorkloadClient {
 public:
  virtual ~WorkloadClient() = default;
  // Every JWT-SVID of the workload for the audience, in the agent's order. A
  // token that does not read as a JWT-SVID for that audience fails the fetch.
  virtual convoy::Result<std::vector<JWTSVID>> FetchJWTSVIDs(const std::string& audience,
                                                            convoy::Duration timeout) = 0;
};

// `addr` is "unix://" followed by the socket path.
convoy::Result<std::unique_ptr<WorkloadClient>> NewWorkloadClient(const std::string& addr);

// Reads a serialised JWT-SVID: its subject, audience and expiry.
convoy::Result<JWTSVID> ParseJWTSVIDInsecure(const std::string& token, const std::string& audience);

}  // namespace env::trustline
