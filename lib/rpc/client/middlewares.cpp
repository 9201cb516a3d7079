// The client's own middlewares: the per-call context middleware, resolve
// with its instance tries, and error mapping; and the resolving balancer
// factory that stands in until the balancer cache exists.
#include "lib/platform/format.h"
#include "lib/rpc/client/client.h"
#include "lib/rpc/client/internal.h"
#include "lib/rpc/pkg/remote/codec/perrors/perrors.h"
#include "lib/rpc/pkg/remote/trans_error.h"
#include "lib/rpc/pkg/remoteinfo/remote_info.h"
#include "lib/rpc/pkg/rpcerrors/errors.h"
#include "lib/rpc/pkg/rpclog/logger.h"

namespace brisk::client {

namespace re = brisk::rpcerrors;

namespace {

class noPicker final : public Picker {
 public:
  std::shared_ptr<discovery::Instance> Next(const convoy::Context&, const std::any&) override { return nullptr; }
};

class resolvedBalancer final : public Balancer {
 public:
  std::shared_ptr<Picker> GetPicker() override { return std::make_shared<noPicker>(); }
};

class resolvingFactory final : public BalancerFactory {
 public:
  explicit resolvingFactory(std::shared_ptr<discovery::Resolver> r) : resolver_(std::move(r)) {}
  convoy::Result<std::shared_ptr<Balancer>> Get(const convoy::Context& ctx,
                                                const std::shared_ptr<rpcinfo::EndpointInfo>& target) override {
    auto res = resolver_->Resolve(ctx, resolver_->Target(ctx, target));
    if (!res) return convoy::Unexpected(res.error());
    return std::shared_ptr<Balancer>(std::make_shared<resolvedBalancer>());
  }

 private:
  std::shared_ptr<discovery::Resolver> resolver_;
};

}  // namespace

std::shared_ptr<BalancerFactory> newResolvingBalancerFactory(std::shared_ptr<discovery::Resolver> resolver) {
  return std::make_shared<resolvingFactory>(std::move(resolver));
}

convoy::Error DefaultClientErrorHandler(const convoy::Context&, const convoy::Error& err) {
  bool remoteKind = remote::IsTransError(err);
  if (!remoteKind) {
    const auto* pi = perrors::Info(err);
    remoteKind = pi != nullptr && pi->family == perrors::Family::ThriftApplication;
  }
  if (remoteKind) return re::WithCauseAndExtraMsg(re::ErrRemoteOrNetworkError, err, "remote");
  return re::WithCause(re::ErrRemoteOrNetworkError, err);
}

namespace internal {

endpoint::Endpoint contextMW(endpoint::Endpoint next) {
  return [next](const convoy::Context& ctx, std::any req, std::any resp) -> convoy::Error {
    if (const auto* mw = ctx.Value(kCtxMWChainKey); mw != nullptr && *mw) return (*mw)(next)(ctx, req, resp);
    return next(ctx, std::move(req), std::move(resp));
  };
}

bool retryable(const convoy::Error& err) {
  return re::Is(err, re::ErrGetConnectionError) || re::Is(err, re::ErrForbiddenByCircuitbreaker);
}

endpoint::MiddlewareBuilder newResolveMWBuilder(std::shared_ptr<BalancerFactory> lbf) {
  return [lbf](const convoy::Context&) -> endpoint::Middleware {
    return [lbf](endpoint::Endpoint next) -> endpoint::Endpoint {
      return [lbf, next](const convoy::Context& ctx, std::any req, std::any resp) -> convoy::Error {
        auto ri = rpcinfo::GetRPCInfo(ctx);
        auto dest = ri ? ri->To() : nullptr;
        if (!dest) return re::ErrNoDestService;
        auto remote = remoteinfo::AsRemoteInfo(dest);
        if (!remote)
          return re::WithCause(re::ErrInternalException,
                               convoy::Errorf("unsupported target EndpointInfo type: %T", dest));
        if (remote->GetInstance()) return next(ctx, std::move(req), std::move(resp));
        auto lb = lbf->Get(ctx, dest);
        if (!lb) return re::WithCause(re::ErrServiceDiscoveryError, lb.error());
        convoy::Error lastErr;
        for (int i = 0; i < 6; ++i) {
          if (ctx.Done()) return re::ErrRpcTimeout;
          auto picker = (*lb)->GetPicker();
          auto ins = picker->Next(ctx, req);
          convoy::Error err;
          if (!ins) {
            err = re::WithCause(re::ErrNoMoreInstancesToRetry, convoy::Errorf("last error: %w", lastErr));
          } else {
            remote->SetInstance(ins);
            err = next(ctx, req, resp);
          }
          if (!err) return {};
          if (ins && retryable(err)) {
            lastErr = err;
            rpclog::CtxWarnf(ctx, "BRISK: auto retry retryable error, retry=%d error=%s", i + 1, err.Text());
            continue;
          }
          return err;
        }
        return lastErr;
      };
    };
  };
}

endpoint::Middleware newIOErrorHandleMW(ErrHandler h) {
  ErrHandler handler = h ? h : ErrHandler(&DefaultClientErrorHandler);
  return [handler](endpoint::Endpoint next) -> endpoint::Endpoint {
    return [handler, next](const convoy::Context& ctx, std::any req, std::any resp) -> convoy::Error {
      convoy::Error err = next(ctx, std::move(req), std::move(resp));
      if (!err) return {};
      return handler(ctx, err);
    };
  };
}

}  // namespace internal
}  // namespace brisk::client
