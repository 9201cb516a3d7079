// The client's own middlewares: the per-call context middleware, resolve
// with its instance tries, and error mapping; and the discovery event
// handler that turns the balancer cache's changes into events.
#include <map>

#include "lib/platform/format.h"
#include "lib/rpc/client/client.h"
#include "lib/rpc/client/internal.h"
#include "lib/rpc/pkg/remote/codec/perrors/perrors.h"
#include "lib/rpc/pkg/remote/trans_error.h"
#include "lib/rpc/pkg/remoteinfo/remote_info.h"
#include "lib/rpc/pkg/rpcerrors/errors.h"
#include "lib/rpc/pkg/rpcinfo/reusable.h"
#include "lib/rpc/pkg/rpclog/logger.h"

namespace brisk::client {

namespace re = brisk::rpcerrors;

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

std::any wrapInstances(const std::vector<std::shared_ptr<discovery::Instance>>& ins) {
  if (ins.empty()) return {};
  std::vector<instInfo> out;
  out.reserve(ins.size());
  for (const auto& in : ins) {
    if (!in) continue;
    out.push_back(instInfo{convoy::Sprintf("%s://%s", in->Address().Network(), in->Address().String()), in->Weight()});
  }
  return out;
}

loadbalance::lbcache::Hook discoveryEventHandler(std::string name, std::shared_ptr<event::Bus> bus,
                                                 std::shared_ptr<event::Queue> queue) {
  return [name, bus, queue](discovery::Change* change) {
    convoy::TimePoint now = convoy::RealClock().Now();
    bus->Dispatch(std::make_shared<const event::Event>(event::Event{name, now, "", *change}));
    std::map<std::string, std::any> summary{{"Added", wrapInstances(change->Added)},
                                            {"Updated", wrapInstances(change->Updated)},
                                            {"Removed", wrapInstances(change->Removed)}};
    queue->Push(std::make_shared<const event::Event>(event::Event{name, now, "", std::move(summary)}));
  };
}

endpoint::MiddlewareBuilder newResolveMWBuilder(std::shared_ptr<loadbalance::lbcache::BalancerFactory> lbf) {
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
          if (auto* r = dynamic_cast<rpcinfo::Reusable*>(picker.get())) r->Recycle();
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
