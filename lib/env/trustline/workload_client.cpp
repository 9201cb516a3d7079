#include "lib/env/trustline/workload_client.h"

#include <grpcpp/grpcpp.h>
#include <nlohmann/json.hpp>

#include "lib/env/svid.h"
#include "workload.grpc.pb.h"

namespace env::trustline {
namespace {

class GrpcWorkloadClient final : public WorkloadClient {
 public:
  explicit GrpcWorkloadClient(std::shared_ptr<grpc::Channel> ch) : stub_(SpiffeWorkloadAPI::NewStub(ch)) {}

  convoy::Result<std::vector<JWTSVID>> FetchJWTSVIDs(const std::string& audience, convoy::Duration timeout) override {
    grpc::ClientContext ctx;
    ctx.AddMetadata("workload.spiffe.io", "true");
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::microseconds>(timeout));
    JWTSVIDRequest req;
    req.add_audience(audience);
    JWTSVIDResponse resp;
    grpc::Status st = stub_->FetchJWTSVID(&ctx, req, &resp);
    if (!st.ok()) {
      return convoy::Unexpected(convoy::Error::WithKind(
          "workload api: fetch JWT-SVID: " + st.error_message(), "grpc", static_cast<int>(st.error_code())));
    }
    std::vector<JWTSVID> out;
    for (const auto& s : resp.svids()) {
      CONVOY_ASSIGN_OR_RETURN(JWTSVID svid, ParseJWTSVIDInsecure(s.svid(), audience));
      out.push_back(std::move(svid));
    }
    return out;
  }

 private:
  std::unique_ptr<SpiffeWorkloadAPI::Stub> stub_;
};

}  // namespace

convoy::Result<JWTSVID> ParseJWTSVIDInsecure(const std::string& token, const std::string& audience) {
  CONVOY_ASSIGN_OR_RETURN(ParsedJWT p, ParseSignedJWT(token));
  nlohmann::json j = nlohmann::json::parse(p.payload, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return convoy::Unexpected(convoy::Error::New("jwtsvid: payload is not a JSON object"));
  CONVOY_ASSIGN_OR_RETURN(Claims c, DecodeClaims(j));
  if (c.Subject.empty()) return convoy::Unexpected(convoy::Error::New("jwtsvid: token missing subject claim"));
  if (!c.Expiry) return convoy::Unexpected(convoy::Error::New("jwtsvid: token missing exp claim"));
  CONVOY_ASSIGN_OR_RETURN(SpiffeID id, ParseSpiffeID(c.Subject));
  if (!c.Audience.Contains(audience))
    return convoy::Unexpected(convoy::Error::New("jwtsvid: token audience does not include the audience asked for"));
  JWTSVID out;
  out.ID = std::move(id);
  out.Audience = c.Audience;
  out.Expiry = convoy::TimePoint(std::chrono::seconds(*c.Expiry));
  out.Token = token;
  return out;
}

convoy::Result<std::unique_ptr<WorkloadClient>> NewWorkloadClient(const std::string& addr) {
  if (!addr.starts_with("unix://") || addr.size() == 7)
    return convoy::Unexpected(convoy::Error::New("workload api: address must be unix://<socket path>"));
  auto ch = grpc::CreateChannel(addr, grpc::InsecureChannelCredentials());
  if (!ch) return convoy::Unexpected(convoy::Error::New("workload api: cannot make a channel"));
  return std::unique_ptr<WorkloadClient>(new GrpcWorkloadClient(std::move(ch)));
}

}  // namespace env::trustline
