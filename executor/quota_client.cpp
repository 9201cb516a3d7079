#include "executor/quota_client.h"

#include "bee/engine.h"

namespace convoy::executor {

bee::QuotaGrant QuotaClient::Acquire(const Context& ctx, const std::string& key, const std::string& method,
                                     int64_t count) {
  qgate::v2::Grant g = q_->Acquire(ctx, key, method, count);
  return bee::QuotaGrant{g.granted, g.tokens, g.wait};
}

void InstallQuotaClient() {
  bee::GlobalEngineHooks().newQuotaClient =
      [](const std::string& kind, const std::string& addr,
         const std::string& token) -> Result<std::unique_ptr<bee::QuotaAcquirer>> {
    CONVOY_ASSIGN_OR_RETURN(auto q, qgate::v2::NewQgate(kind, addr, token));
    return std::unique_ptr<bee::QuotaAcquirer>(std::make_unique<QuotaClient>(std::move(q)));
  };
}

}  // namespace convoy::executor
