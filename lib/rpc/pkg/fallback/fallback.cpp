#include "lib/rpc/pkg/fallback/fallback.h"

#include "lib/rpc/pkg/remote/payload_data.h"
#include "lib/rpc/pkg/rpcerrors/biz_status.h"
#include "lib/rpc/pkg/rpclog/logger.h"

namespace brisk::fallback {

namespace {

// The generic views of a call's argument and result records.
class argsView final : public utils::BriskArgs {
 public:
  explicit argsView(remote::Data d) : d_(std::move(d)) {}
  std::any GetFirstArgument() const override { return remote::GetFirstArgument(d_); }

 private:
  remote::Data d_;
};

class resultView final : public utils::BriskResult {
 public:
  explicit resultView(remote::Data d) : d_(std::move(d)) {}
  std::any GetResult() const override { return remote::GetResult(d_); }
  void SetSuccess(std::any v) override {
    if (convoy::Error e = remote::SetSuccess(d_, v)) rpclog::Warnf("BRISK: fallback SetSuccess failed: %s", e.Text());
  }

 private:
  remote::Data d_;
};

// A reply value that holds nothing: an empty value or a null record.
bool isNil(const std::any& v) {
  if (!v.has_value()) return true;
  return !remote::Data::FromAny(v).present();
}

}  // namespace

std::shared_ptr<Policy> NewFallbackPolicy(Func f) { return std::make_shared<Policy>(std::move(f)); }

std::pair<convoy::Error, bool> getBizErrIfExist(const std::shared_ptr<rpcinfo::RPCInfo>& ri, const convoy::Error& err) {
  if (err) return {err, true};
  if (ri && ri->Invocation()) {
    if (auto biz = ri->Invocation()->BizStatusErr()) return {rpcerrors::AsError(biz), false};
  }
  return {{}, false};
}

std::pair<convoy::Error, bool> Policy::DoIfNeeded(const convoy::Context& ctx,
                                                  const std::shared_ptr<rpcinfo::RPCInfo>& ri, const std::any& args,
                                                  const std::any& result, const convoy::Error& err0) const {
  remote::Data a = remote::Data::FromAny(args);
  remote::Data r = remote::Data::FromAny(result);
  if (!a.ops().getFirstArgument || !r.ops().getResult || !r.ops().setSuccess) {
    rpclog::Warnf("BRISK: fallback cannot be supported, the args and result must be BriskArgs and BriskResult");
    return {err0, false};
  }
  auto [err, reportAllowed] = getBizErrIfExist(ri, err0);
  bool report = reportAllowed && reportAsFallback_;
  argsView av(a);
  resultView rv(r);
  convoy::Error fbErr = fallbackFunc_ ? fallbackFunc_(ctx, av, rv, err) : err;
  if (!fbErr && isNil(rv.GetResult())) {
    auto to = ri ? ri->To() : nullptr;
    rpclog::Warnf("BRISK: both fallback resp and error are nil, return original err=%v, to_service=%s to_method=%s",
                  err, to ? to->ServiceName() : std::string(), to ? to->Method() : std::string());
    return {err, false};
  }
  return {fbErr, report};
}

std::pair<convoy::Error, bool> DoIfNeeded(const Policy* p, const convoy::Context& ctx,
                                          const std::shared_ptr<rpcinfo::RPCInfo>& ri, const std::any& args,
                                          const std::any& result, const convoy::Error& err) {
  if (p == nullptr) return {err, false};
  return p->DoIfNeeded(ctx, ri, args, result, err);
}

}  // namespace brisk::fallback
