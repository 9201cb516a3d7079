#include "lib/rpc/pkg/rpcerrors/biz_status.h"

#include "lib/platform/format.h"
#include "lib/rpc/pkg/utils/error_match.h"

namespace brisk::rpcerrors {
namespace {

// Carries the business-status error inside an error value.
class BizDetail : public convoy::ErrorDetail {
 public:
  explicit BizDetail(std::shared_ptr<BizStatusErrorIface> b) : biz(std::move(b)) {}
  std::shared_ptr<BizStatusErrorIface> biz;
};

// The gRPC variant also offers its status, so status::FromError finds it.
class GRPCBizDetail final : public BizDetail, public status::Iface {
 public:
  using BizDetail::BizDetail;
  status::Status GRPCStatus() const override { return dynamic_cast<const GRPCStatusIface&>(*biz).GRPCStatus(); }
};

}  // namespace

std::string BizStatusError::Error() const { return convoy::Sprintf("biz error: code=%d, msg=%s", code_, msg_); }

void BizStatusError::AppendBizMessage(std::string_view text) {
  if (text.empty()) return;
  msg_ += ' ';
  msg_ += text;
}

void BizStatusError::SetBizExtra(std::string key, std::string value) {
  if (!extra_) extra_.emplace();
  (*extra_)[std::move(key)] = std::move(value);
}

status::Status GRPCBizStatusError::GRPCStatus() const {
  std::lock_guard lock(mu_);
  if (!status_) status_ = status::New(status::Code::Internal, BizMessage());
  return *status_;
}

void GRPCBizStatusError::SetGRPCStatus(status::Status s) {
  std::lock_guard lock(mu_);
  status_ = std::move(s);
}

std::shared_ptr<BizStatusError> NewBizStatusError(int32_t code, std::string msg) {
  return std::make_shared<BizStatusError>(code, std::move(msg));
}

std::shared_ptr<BizStatusError> NewBizStatusErrorWithExtra(int32_t code, std::string msg, BizExtraMap extra) {
  auto b = NewBizStatusError(code, std::move(msg));
  b->SetBizExtraMap(std::move(extra));
  return b;
}

std::shared_ptr<BizStatusErrorIface> NewGRPCBizStatusErrorWithExtra(int32_t code, std::string msg,
                                                                    BizExtraMap extra) {
  auto b = std::make_shared<GRPCBizStatusError>(code, std::move(msg));
  b->SetBizExtraMap(std::move(extra));
  return b;
}

convoy::Error AsError(std::shared_ptr<BizStatusErrorIface> biz) {
  if (!biz) return {};
  std::string text = biz->Error();
  std::shared_ptr<const convoy::ErrorDetail> detail;
  if (dynamic_cast<const GRPCStatusIface*>(biz.get())) {
    detail = std::make_shared<GRPCBizDetail>(std::move(biz));
  } else {
    detail = std::make_shared<BizDetail>(std::move(biz));
  }
  return convoy::Error::New(std::move(text)).WithDetail(std::move(detail));
}

std::pair<std::shared_ptr<BizStatusErrorIface>, bool> FromBizStatusError(const convoy::Error& err) {
  if (!err) return {nullptr, false};
  auto [link, d] = utils::FindDetail<BizDetail>(err);
  if (d == nullptr) return {nullptr, false};
  return {d->biz, true};
}

}  // namespace brisk::rpcerrors
