#include "lib/rpc/server/options.h"

#include <csignal>

#include "lib/platform/format.h"
#include "lib/platform/signals.h"
#include "lib/rpc/pkg/remote/codec/default_codec.h"
#include "lib/rpc/pkg/remote/trans/default_handlers.h"
#include "lib/rpc/pkg/remote/trans/detection/detection.h"
#include "lib/rpc/pkg/remote/trans/tidewheel/binding.h"
#include "lib/rpc/pkg/transmeta/handlers.h"
#include "lib/rpc/pkg/utils/task_starter.h"

namespace brisk::server {

namespace {

remote::ServerOption newServerRemoteOption() {
  remote::ServerOption o;
  o.TransServerFactory = remote::trans::tidewheelbind::NewTransServerFactory();
  o.SvrHandlerFactory =
      remote::trans::detection::NewSvrTransHandlerFactory(remote::trans::tidewheelbind::NewSvrTransHandlerFactory());
  o.Codec = codec::NewDefaultCodec();
  o.Address = utils::NewNetAddr("tcp", ":8888");
  o.ExitWaitTime = std::chrono::seconds(5);
  o.MaxConnectionIdleTime = std::chrono::minutes(10);
  o.AcceptFailedDelayTime = std::chrono::milliseconds(10);
  return o;
}

bool sighupIgnored() {
  struct sigaction old {};
  if (sigaction(SIGHUP, nullptr, &old) != 0) return false;
  return old.sa_handler == SIG_IGN;
}

}  // namespace

std::unique_ptr<Options> NewOptions(const std::vector<Option>& opts) {
  auto o = std::make_unique<Options>();
  o->Svr.Tags = rpcinfo::Tags{};
  o->Configs = rpcinfo::NewRPCConfig();
  o->MetaHandlers.push_back(transmeta::MetainfoServerHandler());
  o->RemoteOpt = newServerRemoteOption();
  o->ExitSignal = &DefaultSysExitSignal;
  o->Registry = std::make_shared<serviceinfo::NoopRegistry>();
  o->Bus = event::NewEventBus();
  o->Events = event::NewQueue(event::kMaxEventNum);
  o->SupportedTransportsFunc = &DefaultSupportedTransportsFunc;
  o->TracerCtl = std::make_shared<rpcinfo::TraceController>();
  for (const auto& op : opts) op.F(o.get(), &o->DebugInfo);
  rpcinfo::AsMutableRPCConfig(o->Configs)->LockConfig(o->LockBits);
  if (!o->StatsLevel) o->StatsLevel = rpcinfo::HasTracer(o->TracerCtl.get()) ? stats::Level::Detailed : stats::Level::Disabled;
  return o;
}

convoy::Chan<convoy::Error> DefaultSysExitSignal() {
  convoy::Chan<convoy::Error> out(1);
  convoy::Chan<int> sigs(1);
  convoy::Result<convoy::SignalSubscription> sub =
      sighupIgnored() ? convoy::NotifySignals({SIGINT, SIGTERM}, sigs)
                      : convoy::NotifySignals({SIGINT, SIGTERM, SIGHUP}, sigs);
  if (!sub) {
    (void)out.TrySend(sub.error());
    return out;
  }
  auto held = std::make_shared<convoy::SignalSubscription>(std::move(*sub));
  utils::TaskStarter(convoy::Background(), [held, sigs, out] {
    (void)sigs.Recv(convoy::Background());
    held->Release();
    (void)out.TrySend(convoy::Error());
  });
  return out;
}

std::vector<std::string> DefaultSupportedTransportsFunc(const remote::ServerOption& opt) {
  auto* flag = dynamic_cast<remote::trans::MuxEnabledFlag*>(opt.SvrHandlerFactory.get());
  if (flag == nullptr) return {};
  if (flag->MuxEnabled()) return {"plvheader_mux"};
  return {"plvheader", "framed", "plvheader_framed", "grpc"};
}

Option WithSuite(std::shared_ptr<Suite> suite) {
  return Option{[suite](Options* o, DebugInfo* di) {
    DebugInfo nested;
    for (const auto& op : suite->Options()) op.F(o, &nested);
    std::string all;
    for (const auto& n : nested) all += (all.empty() ? "" : " ") + n;
    di->push_back(convoy::Sprintf("{Suite:%s Options:[%s]}", suite->String(), all));
  }};
}

Option WithMiddleware(endpoint::Middleware mw, std::string name) {
  return Option{[mw, name](Options* o, DebugInfo* di) {
    di->push_back(convoy::Sprintf("WithMiddleware(%+v)", name));
    o->MWBs.push_back([mw](const convoy::Context&) { return mw; });
  }};
}

Option WithExitWaitTime(convoy::Duration d) {
  return Option{[d](Options* o, DebugInfo* di) {
    di->push_back(convoy::Sprintf("WithExitWaitTime(%+v)", d));
    if (d > convoy::Duration::zero()) o->RemoteOpt.ExitWaitTime = d;
  }};
}

Option WithTracer(std::shared_ptr<rpcinfo::Tracer> t, std::string name) {
  return Option{[t, name](Options* o, DebugInfo* di) {
    di->push_back(convoy::Sprintf("WithTracer(%s{})", name));
    if (!o->TracerCtl) o->TracerCtl = std::make_shared<rpcinfo::TraceController>();
    o->TracerCtl->Append(t);
  }};
}

Option WithServiceAddr(utils::NetAddr addr) {
  return Option{[addr](Options* o, DebugInfo* di) {
    di->push_back(convoy::Sprintf("WithServiceAddr(%s)", addr.String()));
    o->RemoteOpt.Address = addr;
  }};
}

Option WithMetaHandler(std::shared_ptr<remote::MetaHandler> h, std::string name) {
  return Option{[h, name](Options* o, DebugInfo* di) {
    di->push_back(convoy::Sprintf("WithMetaHandler(%s)", name));
    o->MetaHandlers.push_back(h);
  }};
}

Option WithExitSignal(ExitSignalFunc f, std::string name) {
  return Option{[f, name](Options* o, DebugInfo* di) {
    di->push_back(convoy::Sprintf("AddExitSignal(%+v)", name));
    o->ExitSignal = f;
  }};
}

Option WithRegistry(std::shared_ptr<serviceinfo::Registry> r) {
  return Option{[r](Options* o, DebugInfo* di) {
    di->push_back("WithRegistry()");
    o->Registry = r;
  }};
}

Option WithLimit(limiter::Option lim) {
  return Option{[lim](Options* o, DebugInfo* di) {
    di->push_back(convoy::Sprintf("WithLimit({MaxConnections:%d MaxQPS:%d})", lim.MaxConnections, lim.MaxQPS));
    o->Limit.Limits = lim;
  }};
}

Option WithErrorHandler(std::function<convoy::Error(const convoy::Context&, const convoy::Error&)> h) {
  return Option{[h](Options* o, DebugInfo* di) {
    di->push_back("WithErrorHandler()");
    o->ErrHandle = h;
  }};
}

Option WithReadWriteTimeout(convoy::Duration d) {
  return Option{[d](Options* o, DebugInfo* di) {
    di->push_back(convoy::Sprintf("WithReadWriteTimeout(%v)", d));
    (void)rpcinfo::AsMutableRPCConfig(o->Configs)->SetReadWriteTimeout(d);
    o->LockBits |= rpcinfo::kBitReadWriteTimeout;
  }};
}

}  // namespace brisk::server
