// The quota administration client the server sets, reads and deletes task
// and account quotas through: one blocking plain-text connection to one
// limiter node, the token on every call, and errors that name the node that
// answered ("... remote=10.1.2.3:9000").
//
//   CONVOY_ASSIGN_OR_RETURN(auto qc, qgate::NewQuotasClient("10.1.2.3:9000", token));
//   pb::AddQuotaInput in;
//   in.Key = "convoy/rate/task_7/write";
//   in.Quota = 100 << 20;
//   in.QuotaType = pb::QuotaType::PutRate;
//   auto out = qc->AddQuota(ctx, in);
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/qgate/conn/conn.h"
#include "lib/qgate/stubs.h"

namespace qgate {

class QuotasClient {
 public:
  QuotasClient(std::unique_ptr<pb::QuotasClient> client, std::shared_ptr<conn::ClientConn> conn)
      : client_(std::move(client)), conn_(std::move(conn)) {}

  convoy::Result<pb::AddQuotaOutput> AddQuota(const convoy::Context& ctx, const pb::AddQuotaInput& in,
                                              pb::Options opts = {});
  convoy::Result<pb::GetQuotaOutput> GetQuota(const convoy::Context& ctx, const pb::GetQuotaInput& in,
                                              pb::Options opts = {});
  convoy::Result<pb::DeleteQuotaOutput> DeleteQuota(const convoy::Context& ctx, const pb::DeleteQuotaInput& in,
                                                    pb::Options opts = {});

  std::string Addr;  // left empty by NewQuotasClient

 private:
  std::unique_ptr<pb::QuotasClient> client_;
  std::shared_ptr<conn::ClientConn> conn_;
};

// Dials target ("host:port") in blocking mode within dialTimeout, plain
// text, round-robin, replies up to 64 MiB, the token as "auth-token" on
// every call. The dial error comes back unchanged.
convoy::Result<std::unique_ptr<QuotasClient>> NewQuotasClient(const std::string& target, const std::string& token,
                                                              convoy::Duration dialTimeout = std::chrono::seconds(5));

// Rewrites a call's error to name the node that answered: the same status
// code (Unknown for an error without one) and the message "<old text>
// remote=<peer>". Without a peer (no node was picked) the error is returned
// unchanged.
convoy::Error WrapError(const convoy::Error& err, const std::string& peer);

}  // namespace qgate
