// Puts the quota client in the transfer engine's hands: with it, a migrator
// started with a quota key draws bandwidth tokens from the quota service.
#pragma once

#include <memory>

#include "bee/quota.h"
#include "qgate/qgate.h"

namespace convoy::executor {

// The transfer engine's view of the quota client.
class QuotaClient : public bee::QuotaAcquirer {
 public:
  explicit QuotaClient(std::unique_ptr<qgate::v2::Qgate> q) : q_(std::move(q)) {}
  bee::QuotaGrant Acquire(const Context& ctx, const std::string& key, const std::string& method,
                          int64_t count) override;
  Error Close() override { return q_->Close(); }

 private:
  std::unique_ptr<qgate::v2::Qgate> q_;
};

// Makes the transfer engine build its quota client with qgate::v2::NewQgate.
void InstallQuotaClient();

}  // namespace convoy::executor
