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
    if (convoy::Error e = remote::SetSuccess(d_, v)) {
      rpclog::Warnf("BRISK: fallback SetSuccess failed: %s", e.Text());
      return;
    }
    if (v.has_value()) filled_ = true;
  }
  bool filled() const { return filled_; }

 private:
  remote::Data d_;
  bool filled_ = false;
};

// Whether the result envelope holds no reply after the fallback. A reply
// type the payload registry knows tells a null record itself. Otherwise the
// envelope is measured against a fresh, empty one of its type: an envelope
// with a reply always encodes that reply's field, so only an empty one has
// the same length. An envelope that offers neither counts as empty when the
// fallback filled nothing into a call that failed.
bool resultIsNil(const remote::Data& env, const resultView& rv, bool callFailed) {
  std::any v = rv.GetResult();
  if (!v.has_value()) return true;
  remote::Data d = remote::Data::FromAny(v);
  if (!d.ops().typeName.empty()) return !d.present();
  if (!d.present()) return true;
  const auto& ops = env.ops();
  if (ops.newRecord) {
    remote::Data fresh = remote::Data::FromAny(ops.newRecord());
    if (ops.bLength && fresh.raw()) return ops.bLength(env.raw()) == ops.bLength(fresh.raw());
    if (ops.pbSize && fresh.raw()) return ops.pbSize(env.raw()) == ops.pbSize(fresh.raw());
  }
  return !rv.filled() && callFailed;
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
  if (!fbErr && resultIsNil(r, rv, static_cast<bool>(err0))) {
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
