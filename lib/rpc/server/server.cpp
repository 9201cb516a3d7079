#include "lib/rpc/server/server.h"

#include <exception>
#include <mutex>
#include <stdexcept>

#include "lib/platform/format.h"
#include "lib/platform/select.h"
#include "lib/rpc/ext/berrors/berrors.h"
#include "lib/rpc/pkg/remote/bound/bound.h"
#include "lib/rpc/pkg/remote/codec/protobuf/protobuf_codec.h"
#include "lib/rpc/pkg/remote/codec/thrift/thrift_codec.h"
#include "lib/rpc/pkg/remote/payload_codec_registry.h"
#include "lib/rpc/pkg/remote/remotesvr/server.h"
#include "lib/rpc/pkg/remote/trans_pipeline.h"
#include "lib/rpc/pkg/rpcerrors/errors.h"
#include "lib/rpc/pkg/rpcinfo/rpcinfo.h"
#include "lib/rpc/pkg/rpcinfo/tracer.h"
#include "lib/rpc/pkg/rpclog/logger.h"

namespace brisk::server {

namespace re = brisk::rpcerrors;

namespace {

struct hookList {
  std::mutex mu;
  std::vector<std::function<void()>> hooks;
};
hookList& Hooks() {
  static auto* h = new hookList();
  return *h;
}

void registerPayloadCodecs() {
  static std::once_flag once;
  std::call_once(once, [] {
    remote::PutPayloadCode(serviceinfo::PayloadCodec::Thrift, codec::thrift::NewThriftCodec());
    remote::PutPayloadCode(serviceinfo::PayloadCodec::Protobuf, codec::protobuf::NewProtobufCodec());
    ext::berrors::Install();
  });
}

inline const convoy::ContextKey<std::shared_ptr<event::Bus>> kBusKey{"brisk.server.mw.bus"};
inline const convoy::ContextKey<std::shared_ptr<event::Queue>> kQueueKey{"brisk.server.mw.queue"};

class server final : public Server {
 public:
  explicit server(std::unique_ptr<Options> opt) : opt_(std::move(opt)) { init(); }

  std::shared_ptr<const serviceinfo::ServiceInfo> GetServiceInfo() override {
    std::lock_guard lk(mu_);
    return svcInfo_;
  }

  convoy::Error RegisterService(std::shared_ptr<const serviceinfo::ServiceInfo> svcInfo, std::any handler) override {
    std::lock_guard lk(mu_);
    if (svcInfo_) throw std::logic_error(convoy::Sprintf("Service[%s] is already defined", svcInfo_->ServiceName));
    svcInfo_ = std::move(svcInfo);
    handler_ = std::move(handler);
    return {};
  }

  convoy::Error Run() override {
    std::shared_ptr<const serviceinfo::ServiceInfo> svc = GetServiceInfo();
    if (!svc) return convoy::Error::New("no service, use RegisterService to set one");
    if (!handler_.has_value()) return convoy::Error::New("run: handler is nil");
    // The descriptor this server serves: a copy with its address and transports.
    auto copy = std::make_shared<serviceinfo::ServiceInfo>(*svc);
    if (opt_->RemoteOpt.Address) copy->Extra["address"] = *opt_->RemoteOpt.Address;
    copy->Extra["transports"] = opt_->SupportedTransportsFunc(opt_->RemoteOpt);
    served_ = copy;
    // Remote options.
    opt_->RemoteOpt.SvcInfo = served_;
    opt_->RemoteOpt.InitOrResetRPCInfoFunc = [this](std::shared_ptr<rpcinfo::RPCInfo> ri,
                                                    const std::optional<utils::NetAddr>& addr) {
      return initOrResetRPCInfo(std::move(ri), addr);
    };
    opt_->RemoteOpt.TracerCtl = opt_->TracerCtl;
    opt_->RemoteOpt.ReadWriteTimeout = opt_->Configs->ReadWriteTimeout();
    addBoundHandlers();
    auto h = opt_->RemoteOpt.SvrHandlerFactory->NewTransHandler(opt_->RemoteOpt);
    if (!h) return h.error();
    if (auto* setter = dynamic_cast<remote::InvokeHandleFuncSetter*>(h->get())) setter->SetInvokeHandleFunc(eps_);
    auto pipeline = remote::NewTransPipeline(*h);
    for (const auto& in : opt_->RemoteOpt.Option.Inbounds) pipeline->AddInboundHandler(in);
    for (const auto& out : opt_->RemoteOpt.Option.Outbounds) pipeline->AddOutboundHandler(out);
    std::shared_ptr<remote::remotesvr::Server> rs;
    {
      std::lock_guard lk(mu_);
      auto made = remote::remotesvr::NewServer(opt_->RemoteOpt, eps_, pipeline);
      if (!made) return made.error();
      svr_ = *made;
      rs = svr_;
    }
    convoy::Chan<convoy::Error> errCh = rs->Start();
    if (auto early = errCh.TryRecv(); early && *early) {
      rpclog::Errorf("BRISK: server start error: error=%s", early->Text());
      std::lock_guard lk(mu_);
      svr_.reset();
      return *early;
    }
    {
      std::lock_guard lk(mu_);
      buildRegistryInfo(rs->Address().value_or(utils::NetAddr()));
    }
    convoy::Error exitErr = waitExit(errCh);
    if (exitErr) rpclog::Errorf("BRISK: received error and exit: error=%s", exitErr.Text());
    convoy::Error stopErr = Stop();
    if (exitErr) return exitErr;
    if (stopErr) {
      rpclog::Errorf("BRISK: stop server error: error=%s", stopErr.Text());
      return stopErr;
    }
    return {};
  }

  convoy::Error Stop() override {
    std::lock_guard lk(mu_);
    if (stopped_) return {};
    stopped_ = true;
    {
      auto& hl = Hooks();
      std::lock_guard hk(hl.mu);
      for (const auto& h : hl.hooks) h();
    }
    convoy::Error result;
    if (opt_->RegistryInfo) {
      result = opt_->Registry->Deregister(*opt_->RegistryInfo);
      opt_->RegistryInfo.reset();
    }
    if (svr_) {
      if (auto e = svr_->Stop()) result = e;
      svr_.reset();
    }
    return result;
  }

  std::optional<utils::NetAddr> Address() override {
    std::lock_guard lk(mu_);
    return svr_ ? svr_->Address() : std::nullopt;
  }
  endpoint::Endpoint Endpoints() override { return eps_; }
  const Options& Option() const override { return *opt_; }

 private:
  void init() {
    convoy::Context ctx = convoy::WithValue(convoy::Background(), kBusKey, opt_->Bus);
    ctx = convoy::WithValue(ctx, kQueueKey, opt_->Events);
    for (const auto& b : opt_->MWBs) mws_.push_back(b(ctx));
    mws_.push_back(acl::NewACLMiddleware(opt_->ACLRules));
    if (opt_->ErrHandle) {
      auto h = opt_->ErrHandle;
      mws_.push_back([h](endpoint::Endpoint next) -> endpoint::Endpoint {
        return [h, next](const convoy::Context& c, std::any req, std::any resp) -> convoy::Error {
          convoy::Error err = next(c, std::move(req), std::move(resp));
          if (!err) return {};
          return h(c, err);
        };
      });
    }
    eps_ = endpoint::Chain(mws_)([this](const convoy::Context& c, std::any req, std::any resp) {
      return invokeHandleEndpoint(c, std::move(req), std::move(resp));
    });
  }

  convoy::Error invokeHandleEndpoint(const convoy::Context& ctx, std::any args, std::any result) {
    auto ri = rpcinfo::GetRPCInfo(ctx);
    std::string method = ri && ri->Invocation() ? ri->Invocation()->MethodName() : std::string();
    auto svc = served_ ? served_ : GetServiceInfo();
    if (method.empty() && svc->ServiceName != serviceinfo::kGenericService)
      return convoy::Error::New("method name is empty in rpcinfo, should not happen");
    convoy::Error err;
    std::string fault;
    bool faulted = false;
    try {
      auto m = svc->MethodInfo(method);
      rpcinfo::Record(ctx, ri, stats::ServerHandleStart, {});
      if (!m) {
        err = re::WithCause(re::ErrBizError, convoy::Errorf("unknown method %s", method));
      } else {
        err = m->Handler()(ctx, handler_, std::move(args), std::move(result));
        if (err) {
          auto [biz, isBiz] = re::FromBizStatusError(err);
          auto setter = ri ? std::dynamic_pointer_cast<rpcinfo::InvocationSetter>(ri->Invocation()) : nullptr;
          if (isBiz && setter) {
            setter->SetBizStatusErr(biz);
            err = {};
          } else {
            err = re::WithCause(re::ErrBizError, err);
          }
        }
      }
    } catch (const std::exception& ex) {
      faulted = true;
      fault = ex.what();
    } catch (...) {
      faulted = true;
      fault = "unknown exception";
    }
    if (faulted) {
      err = re::WithCauseAndStack(re::ErrPanic,
                                  convoy::Error::New(convoy::Sprintf("[happened in biz handler, method=%s] %s", method, fault)),
                                  convoy::Error::New("").WithStack().Stack());
      if (ri)
        if (auto st = rpcinfo::AsMutableRPCStats(ri->Stats())) {
          st->SetPanicked(std::any(fault));
          st->SetError(err);
        }
    }
    rpcinfo::Record(ctx, ri, stats::ServerHandleFinish, err);
    return err;
  }

  std::shared_ptr<rpcinfo::RPCInfo> initOrResetRPCInfo(std::shared_ptr<rpcinfo::RPCInfo> ri,
                                                       const std::optional<utils::NetAddr>& addr) {
    if (ri) {
      if (auto from = rpcinfo::AsMutableEndpointInfo(ri->From())) {
        from->Reset();
        (void)from->SetAddress(addr);
      }
      if (auto to = rpcinfo::AsMutableEndpointInfo(ri->To())) to->ResetFromBasicInfo(opt_->Svr);
      if (auto inv = std::dynamic_pointer_cast<rpcinfo::InvocationSetter>(ri->Invocation())) inv->Reset();
      if (auto cfg = rpcinfo::AsMutableRPCConfig(ri->Config())) cfg->CopyFrom(*opt_->Configs);
      if (auto st = rpcinfo::AsMutableRPCStats(ri->Stats())) {
        st->Reset();
        st->SetLevel(*opt_->StatsLevel);
      }
      return ri;
    }
    auto st = rpcinfo::NewRPCStats();
    rpcinfo::AsMutableRPCStats(st)->SetLevel(*opt_->StatsLevel);
    auto from = rpcinfo::NewMutableEndpointInfo("", "", addr, std::nullopt);
    auto to = rpcinfo::NewMutableEndpointInfo(opt_->Svr.ServiceName, opt_->Svr.Method, std::nullopt, opt_->Svr.Tags);
    return rpcinfo::NewRPCInfo(from->ImmutableView(), to->ImmutableView(), rpcinfo::NewServerInvocation(),
                               rpcinfo::AsMutableRPCConfig(opt_->Configs)->Clone()->ImmutableView(), st);
  }

  void addBoundHandlers() {
    auto& ro = opt_->RemoteOpt;
    if (!opt_->MetaHandlers.empty()) {
      ro.Option.PrependBoundHandler(remote::bound::NewTransMetaHandler(opt_->MetaHandlers));
      for (const auto& mh : opt_->MetaHandlers)
        if (auto sm = std::dynamic_pointer_cast<remote::StreamingMetaHandler>(mh))
          ro.Option.StreamingMetaHandlers.push_back(sm);
    }
    const auto& lim = opt_->Limit;
    if (!lim.Limits && !lim.ConLimit && !lim.QPSLimit) return;
    std::shared_ptr<limiter::ConcurrencyLimiter> con = lim.ConLimit;
    if (!con) {
      if (lim.Limits && lim.Limits->MaxConnections > 0)
        con = limiter::NewConnectionLimiter(lim.Limits->MaxConnections);
      else
        con = std::make_shared<limiter::DummyConcurrencyLimiter>();
    }
    std::shared_ptr<limiter::RateLimiter> qps = lim.QPSLimit;
    bool postDecode = lim.QPSLimitPostDecode;
    if (qps) {
      postDecode = true;
    } else if (lim.Limits && lim.Limits->MaxQPS > 0) {
      qps = limiter::NewQPSLimiter(std::chrono::milliseconds(100), lim.Limits->MaxQPS);
    } else {
      qps = std::make_shared<limiter::DummyRateLimiter>();
    }
    if (lim.Limits && lim.Limits->UpdateControl) lim.Limits->UpdateControl(limiter::NewLimiterWrapper(con, qps));
    ro.Option.PrependBoundHandler(remote::bound::NewServerLimiterHandler(con, qps, lim.LimitReporter, postDecode));
  }

  void buildRegistryInfo(const utils::NetAddr& addr) {
    if (!opt_->RegistryInfo) opt_->RegistryInfo = serviceinfo::RegistryInfo{};
    auto& info = *opt_->RegistryInfo;
    info.Addr = addr;
    if (info.ServiceName.empty()) info.ServiceName = opt_->Svr.ServiceName;
    if (info.PayloadCodec.empty()) info.PayloadCodec = serviceinfo::PayloadCodecString(served_->PayloadCodec);
    if (info.Weight == 0) info.Weight = 10;
    if (info.Tags.empty() && opt_->Svr.Tags) info.Tags = *opt_->Svr.Tags;
  }

  convoy::Error waitExit(const convoy::Chan<convoy::Error>& errCh) {
    convoy::Chan<convoy::Error> exitCh = opt_->ExitSignal();
    convoy::TimePoint registerAt = convoy::Background().GetClock().Now() + std::chrono::seconds(1);
    bool registered = false;
    for (;;) {
      convoy::Select sel;
      std::optional<convoy::Error> exitVal, errVal;
      const int kExit = sel.Recv(exitCh, &exitVal);
      const int kErr = sel.Recv(errCh, &errVal);
      convoy::Result<int> fired = registered ? sel.Wait(convoy::Background())
                                             : sel.WaitUntil(convoy::Background(), registerAt);
      if (fired && *fired == kExit) return exitVal.value_or(convoy::Error());
      if (fired && *fired == kErr) return errVal.value_or(convoy::Error());
      if (!fired) {
        registered = true;
        std::lock_guard lk(mu_);
        if (opt_->RegistryInfo)
          if (auto e = opt_->Registry->Register(*opt_->RegistryInfo)) return e;
      }
    }
  }

  std::unique_ptr<Options> opt_;
  std::mutex mu_;
  std::shared_ptr<const serviceinfo::ServiceInfo> svcInfo_;
  std::shared_ptr<const serviceinfo::ServiceInfo> served_;
  std::any handler_;
  std::vector<endpoint::Middleware> mws_;
  endpoint::Endpoint eps_;
  std::shared_ptr<remote::remotesvr::Server> svr_;
  bool stopped_ = false;
};

}  // namespace

std::shared_ptr<Server> NewServer(const std::vector<brisk::server::Option>& opts) {
  registerPayloadCodecs();
  return std::make_shared<server>(NewOptions(opts));
}

void RegisterShutdownHook(std::function<void()> hook) {
  auto& hl = Hooks();
  std::lock_guard lk(hl.mu);
  hl.hooks.push_back(std::move(hook));
}

}  // namespace brisk::server
