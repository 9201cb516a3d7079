// Client stubs of the quota schema's two services over one connection. Each
// operation makes a fresh reply, performs the unary call with the caller's
// options in their order and returns the reply, or no reply and the call's
// status error unchanged. The stubs add no deadline, retry or wording.
#pragma once

#include <memory>
#include <span>

#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/qgate/conn/conn.h"
#include "lib/qgate/pb/messages.h"

namespace qgate::pb {

using Options = std::span<const conn::CallOption>;

// The client of `Quotas`, operations in slot order.
class QuotasClient {
 public:
  virtual ~QuotasClient() = default;
  virtual convoy::Result<AddQuotaOutput> AddQuota(const convoy::Context& ctx, const AddQuotaInput& in, Options opts = {}) = 0;
  virtual convoy::Result<DeleteQuotaOutput> DeleteQuota(const convoy::Context& ctx, const DeleteQuotaInput& in,
                                                        Options opts = {}) = 0;
  virtual convoy::Result<GetQuotaOutput> GetQuota(const convoy::Context& ctx, const GetQuotaInput& in, Options opts = {}) = 0;
  virtual convoy::Result<GetSellQuotaResponse> GetSellQuota(const convoy::Context& ctx, const GetSellQuotaRequest& in,
                                                            Options opts = {}) = 0;
};

// The client of `QgateV2`, operations in slot order.
class QgateV2Client {
 public:
  virtual ~QgateV2Client() = default;
  virtual convoy::Result<AcquireResponse> Acquire(const convoy::Context& ctx, const AcquireRequest& in, Options opts = {}) = 0;
  virtual convoy::Result<CountResponse> Count(const convoy::Context& ctx, const CountRequest& in, Options opts = {}) = 0;
  virtual convoy::Result<GetDiscountResponse> GetDiscount(const convoy::Context& ctx, const GetDiscountRequest& in,
                                                          Options opts = {}) = 0;
  virtual convoy::Result<PurgeResponse> Purge(const convoy::Context& ctx, const PurgeRequest& in, Options opts = {}) = 0;
  virtual convoy::Result<ReportResponse> Report(const convoy::Context& ctx, const ReportRequest& in, Options opts = {}) = 0;
  virtual convoy::Result<SetDiscountResponse> SetDiscount(const convoy::Context& ctx, const SetDiscountRequest& in,
                                                          Options opts = {}) = 0;
  virtual convoy::Result<StateResponse> State(const convoy::Context& ctx, const StateRequest& in, Options opts = {}) = 0;
};

// Stubs bound to cc; they keep the connection alive but never close it themselves.
std::unique_ptr<QuotasClient> NewQuotasClient(std::shared_ptr<conn::ClientConn> cc);
std::unique_ptr<QgateV2Client> NewQgateV2Client(std::shared_ptr<conn::ClientConn> cc);

}  // namespace qgate::pb
