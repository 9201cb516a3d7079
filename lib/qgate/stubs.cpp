#include "lib/qgate/stubs.h"

#include <utility>

#include "lib/qgate/pb/services.h"

namespace qgate::pb {

namespace {

template <typename Resp, typename Req>
convoy::Result<Resp> unary(conn::ClientConn& cc, const convoy::Context& ctx, std::string_view method, const Req& in,
                           Options opts) {
  Resp out;
  if (auto err = cc.Invoke(ctx, method, in, &out, opts)) return convoy::Unexpected(std::move(err));
  return out;
}

class quotasClient final : public QuotasClient {
 public:
  explicit quotasClient(std::shared_ptr<conn::ClientConn> cc) : cc_(std::move(cc)) {}
  convoy::Result<AddQuotaOutput> AddQuota(const convoy::Context& ctx, const AddQuotaInput& in, Options opts) override {
    return unary<AddQuotaOutput>(*cc_, ctx, Quotas::kAddQuota, in, opts);
  }
  convoy::Result<DeleteQuotaOutput> DeleteQuota(const convoy::Context& ctx, const DeleteQuotaInput& in,
                                                Options opts) override {
    return unary<DeleteQuotaOutput>(*cc_, ctx, Quotas::kDeleteQuota, in, opts);
  }
  convoy::Result<GetQuotaOutput> GetQuota(const convoy::Context& ctx, const GetQuotaInput& in, Options opts) override {
    return unary<GetQuotaOutput>(*cc_, ctx, Quotas::kGetQuota, in, opts);
  }
  convoy::Result<GetSellQuotaResponse> GetSellQuota(const convoy::Context& ctx, const GetSellQuotaRequest& in,
                                                    Options opts) override {
    return unary<GetSellQuotaResponse>(*cc_, ctx, Quotas::kGetSellQuota, in, opts);
  }

 private:
  std::shared_ptr<conn::ClientConn> cc_;
};

class qgateV2Client final : public QgateV2Client {
 public:
  explicit qgateV2Client(std::shared_ptr<conn::ClientConn> cc) : cc_(std::move(cc)) {}
  convoy::Result<AcquireResponse> Acquire(const convoy::Context& ctx, const AcquireRequest& in, Options opts) override {
    return unary<AcquireResponse>(*cc_, ctx, QgateV2::kAcquire, in, opts);
  }
  convoy::Result<CountResponse> Count(const convoy::Context& ctx, const CountRequest& in, Options opts) override {
    return unary<CountResponse>(*cc_, ctx, QgateV2::kCount, in, opts);
  }
  convoy::Result<GetDiscountResponse> GetDiscount(const convoy::Context& ctx, const GetDiscountRequest& in,
                                                  Options opts) override {
    return unary<GetDiscountResponse>(*cc_, ctx, QgateV2::kGetDiscount, in, opts);
  }
  convoy::Result<PurgeResponse> Purge(const convoy::Context& ctx, const PurgeRequest& in, Options opts) override {
    return unary<PurgeResponse>(*cc_, ctx, QgateV2::kPurge, in, opts);
  }
  convoy::Result<ReportResponse> Report(const convoy::Context& ctx, const ReportRequest& in, Options opts) override {
    return unary<ReportResponse>(*cc_, ctx, QgateV2::kReport, in, opts);
  }
  convoy::Result<SetDiscountResponse> SetDiscount(const convoy::Context& ctx, const SetDiscountRequest& in,
                                                  Options opts) override {
    return unary<SetDiscountResponse>(*cc_, ctx, QgateV2::kSetDiscount, in, opts);
  }
  convoy::Result<StateResponse> State(const convoy::Context& ctx, const StateRequest& in, Options opts) override {
    return unary<StateResponse>(*cc_, ctx, QgateV2::kState, in, opts);
  }

 private:
  std::shared_ptr<conn::ClientConn> cc_;
};

}  // namespace

std::unique_ptr<QuotasClient> NewQuotasClient(std::shared_ptr<conn::ClientConn> cc) {
  return std::make_unique<quotasClient>(std::move(cc));
}
std::unique_ptr<QgateV2Client> NewQgateV2Client(std::shared_ptr<conn::ClientConn> cc) {
  return std::make_unique<qgateV2Client>(std::move(cc));
}

}  // namespace qgate::pb
