#include "lib/rpc/pkg/remote/bound/bound.h"

#include "lib/basekit/metainfo.h"
#include "lib/rpc/pkg/rpcerrors/errors.h"

namespace brisk::remote::bound {

namespace {

class serverLimiterHandler final : public InboundHandler {
 public:
  serverLimiterHandler(std::shared_ptr<limiter::ConcurrencyLimiter> c, std::shared_ptr<limiter::RateLimiter> q,
                       std::shared_ptr<limiter::LimitReporter> r, bool post)
      : connLimit_(std::move(c)), qpsLimit_(std::move(q)), reporter_(std::move(r)), qpsLimitPostDecode_(post) {}

  CtxErr OnActive(const convoy::Context& ctx, const ConnPtr&) override {
    if (connLimit_->Acquire(ctx)) return {ctx, {}};
    if (reporter_) reporter_->ConnOverloadReport();
    return {ctx, rpcerrors::ErrToManyConnections};
  }
  CtxErr OnRead(const convoy::Context& ctx, const ConnPtr&) override {
    if (!qpsLimitPostDecode_) return {ctx, checkRate(ctx)};
    return {ctx, {}};
  }
  CtxErr OnMessage(const convoy::Context& ctx, const MessagePtr&, const MessagePtr&) override {
    if (qpsLimitPostDecode_) return {ctx, checkRate(ctx)};
    return {ctx, {}};
  }
  convoy::Context OnInactive(const convoy::Context& ctx, const ConnPtr&) override {
    connLimit_->Release(ctx);
    return ctx;
  }

 private:
  convoy::Error checkRate(const convoy::Context& ctx) {
    if (qpsLimit_->Acquire(ctx)) return {};
    if (reporter_) reporter_->QPSOverloadReport();
    return rpcerrors::ErrRequestTooFrequent;
  }

  std::shared_ptr<limiter::ConcurrencyLimiter> connLimit_;
  std::shared_ptr<limiter::RateLimiter> qpsLimit_;
  std::shared_ptr<limiter::LimitReporter> reporter_;
  bool qpsLimitPostDecode_;
};

class transMetaHandler final : public DuplexBoundHandler {
 public:
  explicit transMetaHandler(std::vector<std::shared_ptr<MetaHandler>> mhs) : mhs_(std::move(mhs)) {}

  CtxErr Write(const convoy::Context& ctx, const ConnPtr&, const MessagePtr& msg) override {
    convoy::Context c = ctx;
    for (auto& h : mhs_) {
      auto [nc, err] = h->WriteMeta(c, *msg);
      if (err) return {nc, err};
      c = nc;
    }
    return {c, {}};
  }

  CtxErr OnMessage(const convoy::Context& ctx, const MessagePtr& args, const MessagePtr& result) override {
    bool server = args && args->GetRPCRole() == RPCRole::Server;
    const MessagePtr& msg = server ? args : result;
    if (!msg) return {ctx, {}};
    convoy::Context c = ctx;
    for (auto& h : mhs_) {
      auto [nc, err] = h->ReadMeta(c, *msg);
      if (err) return {nc, err};
      c = nc;
    }
    if (server && !(result && result->MessageType() == MessageType::Exception)) {
      auto ri = msg->RPCInfo();
      std::string method = ri && ri->To() ? ri->To()->Method() : std::string();
      c = convoy::WithValue(c, "K_METHOD", std::any(method));
      c = basekit::metainfo::TransferForward(c);
    }
    return {c, {}};
  }

  CtxErr OnActive(const convoy::Context& ctx, const ConnPtr&) override { return {ctx, {}}; }
  CtxErr OnRead(const convoy::Context& ctx, const ConnPtr&) override { return {ctx, {}}; }
  convoy::Context OnInactive(const convoy::Context& ctx, const ConnPtr&) override { return ctx; }

 private:
  const std::vector<std::shared_ptr<MetaHandler>> mhs_;
};

}  // namespace

std::shared_ptr<InboundHandler> NewServerLimiterHandler(std::shared_ptr<limiter::ConcurrencyLimiter> conLimit,
                                                        std::shared_ptr<limiter::RateLimiter> qpsLimit,
                                                        std::shared_ptr<limiter::LimitReporter> reporter,
                                                        bool qpsLimitPostDecode) {
  return std::make_shared<serverLimiterHandler>(std::move(conLimit), std::move(qpsLimit), std::move(reporter),
                                                qpsLimitPostDecode);
}

std::shared_ptr<DuplexBoundHandler> NewTransMetaHandler(std::vector<std::shared_ptr<MetaHandler>> mhs) {
  return std::make_shared<transMetaHandler>(std::move(mhs));
}

}  // namespace brisk::remote::bound
