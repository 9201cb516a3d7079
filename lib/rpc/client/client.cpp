#include "lib/rpc/client/client.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>

#include "lib/platform/format.h"
#include "lib/rpc/client/internal.h"
#include "lib/basekit/metainfo.h"
#include "lib/rpc/ext/mesh/mesh.h"
#include "lib/rpc/pkg/retry/stop.h"
#include "lib/rpc/ext/berrors/berrors.h"
#include "lib/rpc/pkg/acl/acl.h"
#include "lib/rpc/pkg/remote/bound/bound.h"
#include "lib/rpc/pkg/remote/codec/protobuf/protobuf_codec.h"
#include "lib/rpc/pkg/remote/codec/thrift/thrift_codec.h"
#include "lib/rpc/pkg/remote/connpool/pools.h"
#include "lib/rpc/pkg/remote/payload_codec_registry.h"
#include "lib/rpc/pkg/remote/payload_data.h"
#include "lib/rpc/pkg/remote/remotecli/client.h"
#include "lib/rpc/pkg/remote/remotecli/stream.h"
#include "lib/rpc/pkg/remote/trans_pipeline.h"
#include "lib/rpc/pkg/remoteinfo/remote_info.h"
#include "lib/rpc/pkg/rpcerrors/err_chain.h"
#include "lib/rpc/pkg/rpcerrors/errors.h"
#include "lib/rpc/pkg/rpclog/logger.h"
#include "lib/rpc/pkg/streaming/streaming.h"

namespace brisk::client {

namespace re = brisk::rpcerrors;

namespace {

inline const convoy::ContextKey<std::vector<callopt::Option>> kCallOptionsKey{"brisk.client.callopts"};
inline const convoy::ContextKey<std::string> kCallOptionInfoKey{"brisk.client.calloptinfo"};
// Keeps the client core alive while an attempt that outlived its call (a
// timed-out one) still runs on the timeout pool.
inline const convoy::ContextKey<std::shared_ptr<const void>> kCoreKey{"brisk.client.core"};

// The payload codecs by payload type, registered once before any client exists.
void registerPayloadCodecs() {
  static std::once_flag once;
  std::call_once(once, [] {
    remote::PutPayloadCode(serviceinfo::PayloadCodec::Thrift, codec::thrift::NewThriftCodec());
    remote::PutPayloadCode(serviceinfo::PayloadCodec::Protobuf, codec::protobuf::NewProtobufCodec());
    ext::berrors::Install();
    ext::mesh::Init();
  });
}

// The stream a client hands out: the transport's stream, whose Close also
// ends the call's trace.
class clientStream final : public streaming::Stream {
 public:
  clientStream(std::shared_ptr<streaming::Stream> s, std::shared_ptr<rpcinfo::TraceController> tc)
      : stream_(std::move(s)), tracer_(std::move(tc)) {}
  convoy::Error Close() override {
    convoy::Context ctx = stream_->Context();
    tracer_->DoFinish(ctx, rpcinfo::GetRPCInfo(ctx), convoy::Error());
    return stream_->Close();
  }
  convoy::Context Context() override { return stream_->Context(); }
  convoy::Result<streaming::Metadata> Header() override { return stream_->Header(); }
  convoy::Error RecvMsg(std::any msg) override { return stream_->RecvMsg(std::move(msg)); }
  convoy::Error SendMsg(std::any msg) override { return stream_->SendMsg(std::move(msg)); }
  streaming::Metadata Trailer() override { return stream_->Trailer(); }
  convoy::Error SendHeader(const streaming::Metadata&) override { throw std::logic_error(streaming::kServerSideOnly); }
  convoy::Error SetHeader(const streaming::Metadata&) override { throw std::logic_error(streaming::kServerSideOnly); }
  void SetTrailer(const streaming::Metadata&) override { throw std::logic_error(streaming::kServerSideOnly); }

 private:
  std::shared_ptr<streaming::Stream> stream_;
  std::shared_ptr<rpcinfo::TraceController> tracer_;
};

// A fresh record of the response's type for a retry attempt to decode into,
// or the caller's own record when its type offers no fresh one.
std::any attemptRecord(const std::any& resp) {
  remote::Data d = remote::Data::FromAny(resp);
  if (d.ops().newRecord && d.ops().moveInto) return d.ops().newRecord();
  return resp;
}

void handOver(const std::any& callerResp, const std::any& attemptResp) {
  remote::Data dst = remote::Data::FromAny(callerResp);
  remote::Data src = remote::Data::FromAny(attemptResp);
  if (dst.raw() == src.raw() || !dst.ops().moveInto || !src.raw()) return;
  dst.ops().moveInto(dst.raw(), src.raw());
}

// What the attempts of one retried call share. Attempts may outlive the
// call (a backup request that lost, an attempt past its timeout): each
// decodes into a record of its own, and only the call itself, once the
// retryer has decided, moves the winner's record into the caller's response.
struct attemptState {
  std::shared_ptr<rpcinfo::RPCInfo> firstRI;
  std::string method;
  std::any request;
  std::any response;
  std::atomic<int32_t> callTimes{0};
  std::mutex mu;
  std::shared_ptr<rpcinfo::RPCInfo> prevRI;  // the previous attempt's call information
  std::any won;                              // the latest attempt that succeeded
};

class kClient : public std::enable_shared_from_this<kClient> {
 public:
  kClient(std::shared_ptr<const serviceinfo::ServiceInfo> svc, std::unique_ptr<Options> opt)
      : svcInfo_(std::move(svc)), opt_(std::move(opt)) {}

  convoy::Error init() {
    // Transport protocol: protobuf services frame their payload.
    if (svcInfo_->PayloadCodec == serviceinfo::PayloadCodec::Protobuf &&
        (static_cast<uint32_t>(opt_->Configs->TransportProtocol()) & 16) == 0)
      (void)rpcinfo::AsMutableRPCConfig(opt_->Configs)->SetTransportProtocol(serviceinfo::Protocol::PlvHeaderFramed);
    if (opt_->Svr.ServiceName.empty()) return convoy::Error::New("service name is required");
    // Breakers hear of discovery changes and report their state changes.
    if (opt_->CBSuite) opt_->CBSuite->SetEventBusAndQueue(opt_->Bus, opt_->Events);
    // Retry policies given in code.
    if (opt_->RetryContainer || !opt_->RetryMethodPolicies.empty()) {
      if (!opt_->RetryContainer) opt_->RetryContainer = retry::NewRetryContainer();
      if (auto e = opt_->RetryContainer->Init(&opt_->RetryMethodPolicies, opt_->RetryWithResult)) return e;
      retryContainer_.store(opt_->RetryContainer);
    }
    // Connection pool.
    auto pool = opt_->RemoteOpt.ConnPool;
    if (pool) {
      opt_->CloseCallbacks.push_back([pool] { return pool->Close(); });
      poolCloseRegistered_ = true;
      if (auto rep = std::dynamic_pointer_cast<remote::ConnPoolReporter>(pool);
          rep && opt_->RemoteOpt.EnableConnPoolReporter)
        rep->EnableReporter();
      if (auto lp = std::dynamic_pointer_cast<remote::LongConnPool>(pool)) {
        std::weak_ptr<remote::LongConnPool> weak = lp;
        opt_->Bus->Watch("discovery_change",
                         event::BindCallback(this, [weak](const event::EventPtr& ev) {
                           auto p = weak.lock();
                           const auto* ch = std::any_cast<discovery::Change>(&ev->Extra);
                           if (!p || !ch) return;
                           for (const auto& ins : ch->Removed)
                             if (ins) p->Clean(ins->Address().Network(), ins->Address().String());
                         }));
      }
    }
    initLBCache();
    // Middleware context.
    convoy::Context mwCtx = convoy::WithValue(convoy::Background(), kMWBusKey, opt_->Bus);
    mwCtx = convoy::WithValue(mwCtx, kMWQueueKey, opt_->Events);
    mwCtx = convoy::WithValue(mwCtx, kMWTimeoutAdjustKey, opt_->ExtraTimeout);
    initMiddlewares(mwCtx);
    // Remote option: the meta handlers go first among the bound handlers.
    opt_->RemoteOpt.SvcInfo = svcInfo_;
    if (!opt_->MetaHandlers.empty())
      opt_->RemoteOpt.Option.PrependBoundHandler(remote::bound::NewTransMetaHandler(opt_->MetaHandlers));
    // Invoke chain.
    auto h = opt_->RemoteOpt.CliHandlerFactory->NewTransHandler(opt_->RemoteOpt);
    if (!h) return h.error();
    pipeline_ = remote::NewTransPipeline(*h);
    for (const auto& in : opt_->RemoteOpt.Option.Inbounds) pipeline_->AddInboundHandler(in);
    for (const auto& out : opt_->RemoteOpt.Option.Outbounds) pipeline_->AddOutboundHandler(out);
    eps_ = endpoint::Chain(mws_)([this](const convoy::Context& ctx, std::any req, std::any resp) {
      return invokeHandleEndpoint(ctx, std::move(req), std::move(resp));
    });
    if (auto e = initStreamingEndpoint()) return e;
    if (auto e = warmingUp()) return e;
    inited_.store(true);
    return {};
  }

  convoy::Error Stream(const convoy::Context& ctx0, const std::string& method, std::any request, std::any response) {
    if (!inited_.load()) throw std::logic_error("client not initialized");
    if (closed_.load()) throw std::logic_error("client is already closed");
    auto [ctx, ri, callOpts] = internal::initRPCInfo(
        convoy::WithValue(ctx0, kCoreKey, std::shared_ptr<const void>(shared_from_this())), method, *opt_, svcInfo_, 0);
    struct recycleOpts {
      callopt::CallOptions* o;
      ~recycleOpts() { callopt::CallOptions::Recycle(o); }
    } optsGuard{callOpts};
    if (auto cfg = rpcinfo::AsMutableRPCConfig(ri->Config()))
      (void)cfg->SetInteractionMode(rpcinfo::InteractionMode::Streaming);
    ctx = opt_->TracerCtl->DoStart(ctx, ri);
    return sEps_(ctx, std::move(request), std::move(response));
  }

  convoy::Error Call(const convoy::Context& ctx0, const std::string& method, std::any request, std::any response) {
    if (!inited_.load()) throw std::logic_error("client not initialized");
    if (closed_.load()) throw std::logic_error("client is already closed");
    auto [ctx, ri, callOpts] = internal::initRPCInfo(
        convoy::WithValue(ctx0, kCoreKey, std::shared_ptr<const void>(shared_from_this())), method, *opt_, svcInfo_, 0);
    struct recycleOpts {
      callopt::CallOptions* o;
      ~recycleOpts() { callopt::CallOptions::Recycle(o); }
    } optsGuard{callOpts};
    if (callOpts && !callOpts->CompressorName.empty()) ctx = remote::SetSendCompressor(ctx, callOpts->CompressorName);
    ctx = opt_->TracerCtl->DoStart(ctx, ri);
    convoy::Error err, reportErr;
    bool recycle = false;
    try {
      const retry::Policy* callOptRetry =
          callOpts && callOpts->RetryPolicy && callOpts->RetryPolicy->Enable ? callOpts->RetryPolicy.get() : nullptr;
      auto rc = retryContainer_.load();
      if (!rc && callOptRetry) rc = makeRetryContainer();
      if (!rc) {
        err = eps_(ctx, request, response);
        recycle = !err;
      } else {
        auto st = std::make_shared<attemptState>();
        st->firstRI = ri;
        st->method = method;
        st->request = request;
        st->response = response;
        auto [rec, e] = rc->WithRetryIfNeeded(ctx, callOptRetry, rpcCallWithRetry(st), ri, request);
        recycle = rec;
        err = e;
        if (!err) {
          std::any won;
          {
            std::lock_guard lk(st->mu);
            won = st->won;
          }
          handOver(response, won);
        }
      }
      reportErr = err;
      const fallback::Policy* fb = callOpts && callOpts->Fallback ? callOpts->Fallback.get() : opt_->Fallback.get();
      if (fb) {
        auto [fbErr, report] = fb->DoIfNeeded(ctx, ri, request, response, err);
        err = fbErr;
        if (report) reportErr = fbErr;
      } else if (!err) {
        if (auto biz = ri->Invocation() ? ri->Invocation()->BizStatusErr() : nullptr) err = re::AsError(biz);
      }
    } catch (const std::exception& ex) {
      err = rpcinfo::ClientPanicToErr(ctx, ex.what(), ri, false);
      reportErr = err;
      recycle = false;
    } catch (...) {
      err = rpcinfo::ClientPanicToErr(ctx, "unknown exception", ri, false);
      reportErr = err;
      recycle = false;
    }
    opt_->TracerCtl->DoFinish(ctx, ri, reportErr);
    if (recycle) rpcinfo::PutRPCInfo(ri);
    return err;
  }

  convoy::Error Close() {
    if (closed_.exchange(true)) return {};
    try {
      re::ErrChain errs;
      for (const auto& cb : opt_->CloseCallbacks)
        if (auto e = cb()) errs.Append(e);
      // A construction that failed before the pool joined the callbacks
      // still closes the pool the options made, so its idle ticker stops.
      if (!poolCloseRegistered_ && opt_->RemoteOpt.ConnPool) (void)opt_->RemoteOpt.ConnPool->Close();
      opt_->Bus->Unwatch("discovery_change", event::BindCallback(this, nullptr));
      if (opt_->CBSuite)
        if (auto e = opt_->CBSuite->Close()) errs.Append(e);
      return errs.ToError();
    } catch (const std::exception& ex) {
      rpclog::Warnf("BRISK: panic when close client, error=%s, stack=%s", std::string(ex.what()), std::string());
      return {};
    }
  }

  const Options& options() const { return *opt_; }

 private:
  // The balancer cache: the configured resolver (or one that always fails
  // discovery), the configured balancer (or a shared weighted round-robin
  // one), and the hooks that turn its changes into discovery events.
  void initLBCache() {
    auto onChange = internal::discoveryEventHandler("discovery_change", opt_->Bus, opt_->Events);
    auto onDelete = internal::discoveryEventHandler("discovery_delete", opt_->Bus, opt_->Events);
    auto resolver = opt_->Resolver;
    if (!resolver) {
      auto r = std::make_shared<discovery::SynthesizedResolver>();
      r->ResolveFunc = [](const convoy::Context&, const std::string&) -> convoy::Result<discovery::Result> {
        return convoy::Unexpected(re::ErrNoResolverAvailable);
      };
      r->NameFunc = [] { return std::string("no_resolver"); };
      resolver = r;
    }
    auto balancer = opt_->Balancer;
    loadbalance::lbcache::Options cacheOpts;
    if (!balancer) {
      balancer = loadbalance::NewWeightedBalancer();
      cacheOpts.Cacheable = true;
    }
    if (opt_->BalancerCacheOpt) cacheOpts = *opt_->BalancerCacheOpt;
    lbf_ = loadbalance::lbcache::NewBalancerFactory(resolver, balancer, cacheOpts);
    int rebalanceID = lbf_->RegisterRebalanceHook(onChange);
    int deleteID = lbf_->RegisterDeleteHook(onDelete);
    auto f = lbf_;
    opt_->CloseCallbacks.push_back([f, rebalanceID] {
      f->DeregisterRebalanceHook(rebalanceID);
      return convoy::Error();
    });
    opt_->CloseCallbacks.push_back([f, deleteID] {
      f->DeregisterDeleteHook(deleteID);
      return convoy::Error();
    });
  }

  // The streaming endpoint: a transport handler of its own behind the same
  // middlewares; each run opens a stream and leaves it in the response.
  convoy::Error initStreamingEndpoint() {
    auto h = opt_->RemoteOpt.CliHandlerFactory->NewTransHandler(opt_->RemoteOpt);
    if (!h) return h.error();
    for (const auto& mh : opt_->MetaHandlers)
      if (auto sm = std::dynamic_pointer_cast<remote::StreamingMetaHandler>(mh))
        opt_->RemoteOpt.Option.StreamingMetaHandlers.push_back(sm);
    std::shared_ptr<remote::TransHandler> handler = *h;
    sEps_ = endpoint::Chain(mws_)([this, handler](const convoy::Context& ctx, std::any, std::any resp) -> convoy::Error {
      auto* holder = std::any_cast<std::shared_ptr<streaming::Result>>(&resp);
      if (holder == nullptr || !*holder)
        throw std::logic_error("the response of a streaming call must be a std::shared_ptr<streaming::Result>");
      auto st = remote::remotecli::NewStream(ctx, rpcinfo::GetRPCInfo(ctx), handler, opt_->RemoteOpt);
      if (!st) return st.error();
      (*holder)->Stream = std::make_shared<clientStream>(*st, opt_->TracerCtl);
      return {};
    });
    return {};
  }

  // Discovery of the configured destinations (or, for a pool warm-up with
  // no targets, the client's own destination), then the pool's warm-up.
  convoy::Error warmingUp() {
    auto wuo = opt_->WarmUpOption;
    if (!wuo) return {};
    const bool poolWanted = wuo->PoolOption != nullptr;
    if (!opt_->Resolver) return {};
    const auto mode = wuo->ErrorHandling;
    std::map<std::string, std::vector<std::string>> found;
    convoy::Context ctx = convoy::Background();
    std::vector<std::shared_ptr<rpcinfo::EndpointInfo>> dests;
    if (wuo->ResolverOption)
      for (const auto& d : wuo->ResolverOption->Dests) dests.push_back(rpcinfo::FromBasicInfo(d));
    if (dests.empty() && poolWanted && wuo->PoolOption->Targets.empty()) {
      auto cfg = rpcinfo::AsMutableRPCConfig(opt_->Configs)->Clone();
      auto to = remoteinfo::NewRemoteInfo(&opt_->Svr, "*");
      opt_->Locks.ApplyLocks(cfg.get(), to.get());
      dests.push_back(to->ImmutableView());
    }
    for (const auto& d : dests) {
      auto b = lbf_->Get(ctx, d);
      if (!b) {
        switch (mode) {
          case warmup::WarnOnError:
            rpclog::Warnf("BRISK: failed to warm up service discovery: %s", b.error().Text());
            break;
          case warmup::LogOnError:
            rpclog::Errorf("BRISK: failed to warm up service discovery: %s", b.error().Text());
            break;
          case warmup::AbortOnError:
            return convoy::Errorf("service discovery warm-up: %w", b.error());
          default:
            break;
        }
        continue;
      }
      auto [res, present] = (*b)->GetResult();
      if (!present) continue;
      for (const auto& in : res.Instances)
        if (in && !in->Address().String().empty()) found[in->Address().Network()].push_back(in->Address().String());
    }
    if (!poolWanted) return {};
    if (wuo->PoolOption->Targets.empty()) wuo->PoolOption->Targets = found;
    const auto& pool = opt_->RemoteOpt.ConnPool;
    auto wp = std::dynamic_pointer_cast<warmup::Pool>(pool);
    if (!wp) {
      rpclog::Warnf("BRISK: connection pool<%s> does not support warm-up operation", typeName(pool.get()));
      return {};
    }
    convoy::Error err = wp->WarmUp(mode, *wuo->PoolOption,
                                   remote::ConnOption{opt_->RemoteOpt.Dialer, opt_->Configs->ConnectTimeout()});
    if (!err) return {};
    switch (mode) {
      case warmup::WarnOnError:
        rpclog::Warnf("BRISK: failed to warm up connection pool: %s", err.Text());
        break;
      case warmup::LogOnError:
        rpclog::Errorf("BRISK: failed to warm up connection pool: %s", err.Text());
        break;
      case warmup::AbortOnError:
        return convoy::Errorf("connection pool warm-up: %w", err);
      default:
        break;
    }
    return {};
  }

  template <typename T>
  static std::string typeName(const T* v) {
    if (v == nullptr) return "<nil>";
    const char* mangled = typeid(*v).name();
    int status = 0;
    char* d = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string out = status == 0 && d ? d : mangled;
    std::free(d);
    return out;
  }

  void initMiddlewares(const convoy::Context& mwCtx) {
    std::vector<endpoint::Middleware> user;
    for (const auto& b : opt_->MWBs) user.push_back(b(mwCtx));
    mws_.push_back(circuitbreak::ServiceCBMW(opt_->CBSuite));
    mws_.push_back(internal::rpcTimeoutMW(mwCtx));
    mws_.push_back(&internal::contextMW);
    for (auto& m : user) mws_.push_back(std::move(m));
    mws_.push_back(acl::NewACLMiddleware(opt_->ACLRules));
    mws_.push_back(internal::newResolveMWBuilder(lbf_)(mwCtx));
    mws_.push_back(circuitbreak::InstanceCBMW(opt_->CBSuite));
    for (const auto& b : opt_->IMWBs) mws_.push_back(b(mwCtx));
    mws_.push_back(internal::newIOErrorHandleMW(opt_->ErrHandle));
  }

  convoy::Error invokeHandleEndpoint(const convoy::Context& ctx, std::any req, std::any resp) {
    auto ri = rpcinfo::GetRPCInfo(ctx);
    std::string method = ri && ri->Invocation() ? ri->Invocation()->MethodName() : std::string();
    auto cli = remote::remotecli::NewClient(ctx, ri, pipeline_, opt_->RemoteOpt);
    if (!cli) return cli.error();
    struct recycleCli {
      std::shared_ptr<remote::remotecli::Client>& c;
      ~recycleCli() { c->Recycle(); }
    } cliGuard{*cli};
    auto m = svcInfo_->MethodInfo(method);
    if (!m) {
      // The connection taken for this call never carried a request: it
      // goes, rather than leaking outside the pool.
      (*cli)->Discard();
      return convoy::Errorf("method info is nil, methodName=%s, serviceInfo=%+v", method, describe(*svcInfo_));
    }
    auto reqMsg = remote::NewMessage(remote::Data::FromAny(req), svcInfo_, ri,
                                     m->OneWay() ? remote::MessageType::Oneway : remote::MessageType::Call,
                                     remote::RPCRole::Client);
    reqMsg->SetProtocolInfo(remote::NewProtocolInfo(ri->Config()->TransportProtocol(), svcInfo_->PayloadCodec));
    struct recycleMsg {
      remote::MessagePtr& m;
      ~recycleMsg() {
        if (m) remote::RecycleMessage(m);
      }
    } reqGuard{reqMsg};
    if (auto e = (*cli)->Send(ctx, ri, reqMsg)) return e;
    if (m->OneWay()) {
      (void)(*cli)->Recv(ctx, ri, nullptr);
      return {};
    }
    auto replyMsg = remote::NewMessage(remote::Data::FromAny(resp), opt_->RemoteOpt.SvcInfo, ri,
                                       remote::MessageType::Reply, remote::RPCRole::Client);
    recycleMsg replyGuard{replyMsg};
    return (*cli)->Recv(ctx, ri, replyMsg);
  }

  // The retry container a call's options asked for, made once.
  std::shared_ptr<retry::Container> makeRetryContainer() {
    std::lock_guard lk(rcMu_);
    auto rc = retryContainer_.load();
    if (!rc) {
      rc = retry::NewRetryContainer();
      retryContainer_.store(rc);
    }
    return rc;
  }

  // The attempt function of one retried call: the first attempt runs with
  // the call's own information; every later one gets fresh call
  // information tagged with its retry number and carries "RetryReq".
  retry::RPCCallFunc rpcCallWithRetry(std::shared_ptr<attemptState> st) {
    auto self = shared_from_this();
    return [self, st](const convoy::Context& ctx, retry::Retryer* r)
               -> std::tuple<std::shared_ptr<rpcinfo::RPCInfo>, std::any, convoy::Error> {
      int32_t n = st->callTimes.fetch_add(1) + 1;
      convoy::Context cctx = ctx;
      auto ri = st->firstRI;
      if (n > 1) {
        auto [c2, ri2, co] = internal::initRPCInfo(ctx, st->method, *self->opt_, self->svcInfo_, n - 1);
        callopt::CallOptions::Recycle(co);
        cctx = basekit::metainfo::WithPersistentValue(c2, retry::TransitKey, std::to_string(n - 1));
        ri = ri2;
        std::shared_ptr<rpcinfo::RPCInfo> prev;
        {
          std::lock_guard lk(st->mu);
          if (!st->prevRI) st->prevRI = st->firstRI;
          prev = st->prevRI;
        }
        if (r != nullptr) r->Prepare(cctx, prev, ri);
        std::lock_guard lk(st->mu);
        st->prevRI = ri;
      }
      std::any resp = r != nullptr ? attemptRecord(st->response) : st->response;
      convoy::Error err = self->eps_(cctx, st->request, resp);
      if (!err && r != nullptr) {
        std::lock_guard lk(st->mu);
        st->won = resp;
      }
      return {ri, resp, err};
    };
  }

  static std::string describe(const serviceinfo::ServiceInfo& s) {
    std::string methods;
    for (const auto& [name, _] : s.Methods) methods += (methods.empty() ? "" : " ") + name;
    return convoy::Sprintf("{PackageName:%s ServiceName:%s Methods:map[%s] PayloadCodec:%s}", s.GetPackageName(),
                           s.ServiceName, methods, serviceinfo::PayloadCodecString(s.PayloadCodec));
  }

  std::shared_ptr<const serviceinfo::ServiceInfo> svcInfo_;
  std::unique_ptr<Options> opt_;
  std::shared_ptr<loadbalance::lbcache::BalancerFactory> lbf_;
  std::vector<endpoint::Middleware> mws_;
  std::shared_ptr<remote::TransPipeline> pipeline_;
  endpoint::Endpoint eps_;
  endpoint::Endpoint sEps_;
  std::mutex rcMu_;
  std::atomic<std::shared_ptr<retry::Container>> retryContainer_;
  std::atomic<bool> inited_{false};
  std::atomic<bool> closed_{false};
  bool poolCloseRegistered_ = false;
};

// The handle callers hold: the last owner closes a client nobody closed.
class kcFinalizerClient final : public Client, public StreamClient {
 public:
  explicit kcFinalizerClient(std::shared_ptr<kClient> c) : core_(std::move(c)) {}
  ~kcFinalizerClient() override { (void)core_->Close(); }
  convoy::Error Call(const convoy::Context& ctx, const std::string& method, std::any request,
                     std::any response) override {
    return core_->Call(ctx, method, std::move(request), std::move(response));
  }
  convoy::Error Stream(const convoy::Context& ctx, const std::string& method, std::any request,
                       std::any response) override {
    return core_->Stream(ctx, method, std::move(request), std::move(response));
  }
  convoy::Error Close() override { return core_->Close(); }

 private:
  std::shared_ptr<kClient> core_;
};

}  // namespace

convoy::Result<std::shared_ptr<Client>> NewClient(std::shared_ptr<const serviceinfo::ServiceInfo> svcInfo,
                                                  const std::vector<Option>& opts) {
  if (!svcInfo) return convoy::Unexpected(convoy::Error::New("NewClient: no service info"));
  registerPayloadCodecs();
  auto core = std::make_shared<kClient>(std::move(svcInfo), NewOptions(opts));
  if (auto err = core->init()) {
    (void)core->Close();
    return convoy::Unexpected(err);
  }
  return std::shared_ptr<Client>(std::make_shared<kcFinalizerClient>(std::move(core)));
}

convoy::Context NewCtxWithCallOptions(const convoy::Context& ctx, std::vector<callopt::Option> opts) {
  if (opts.empty()) return ctx;
  return convoy::WithValue(ctx, kCallOptionsKey, std::move(opts));
}

std::vector<callopt::Option> CallOptionsFromCtx(const convoy::Context& ctx) {
  if (const auto* v = ctx.Value(kCallOptionsKey)) return *v;
  return {};
}

std::string CallOptionInfoFromCtx(const convoy::Context& ctx) {
  if (const auto* v = ctx.Value(kCallOptionInfoKey)) return *v;
  return {};
}

namespace internal {

std::tuple<convoy::Context, std::shared_ptr<rpcinfo::RPCInfo>, callopt::CallOptions*> initRPCInfo(
    const convoy::Context& ctx, const std::string& method, const Options& opt,
    const std::shared_ptr<const serviceinfo::ServiceInfo>& svcInfo, int retryTimes) {
  auto cfg = rpcinfo::AsMutableRPCConfig(opt.Configs)->Clone();
  auto to = remoteinfo::NewRemoteInfo(&opt.Svr, method);
  convoy::Context c = ctx;
  callopt::CallOptions* callOpts = nullptr;
  if (const auto* cos = ctx.Value(kCallOptionsKey); cos != nullptr && !cos->empty()) {
    auto [info, rec] = callopt::Apply(*cos, cfg, to, opt.Locks, opt.HTTPResolver.get());
    c = convoy::WithValue(c, kCallOptionInfoKey, std::move(info));
    callOpts = rec;
  } else {
    opt.Locks.ApplyLocks(cfg.get(), to.get());
  }
  auto st = rpcinfo::NewRPCStats();
  if (opt.StatsLevel) rpcinfo::AsMutableRPCStats(st)->SetLevel(*opt.StatsLevel);
  if (auto m = svcInfo->MethodInfo(method); m && m->OneWay())
    (void)cfg->SetInteractionMode(rpcinfo::InteractionMode::Oneway);
  if (retryTimes > 0) (void)to->SetTag("retry", std::to_string(retryTimes));
  auto from = rpcinfo::NewMutableEndpointInfo(opt.Cli.ServiceName, opt.Cli.Method, std::nullopt, opt.Cli.Tags);
  auto inv = rpcinfo::NewInvocation(svcInfo->ServiceName, method, {svcInfo->GetPackageName()});
  auto ri = rpcinfo::NewRPCInfo(from->ImmutableView(), to->ImmutableView(), inv, cfg->ImmutableView(), st);
  if (std::string served = ctx.StringValue("K_METHOD"); !served.empty()) (void)from->SetMethod(served);
  if (opt.Timeouts) {
    if (auto t = opt.Timeouts->GetTimeouts(ri)) {
      (void)cfg->SetRPCTimeout(t->RPCTimeout());
      (void)cfg->SetConnectTimeout(t->ConnectTimeout());
      (void)cfg->SetReadWriteTimeout(t->ReadWriteTimeout());
    }
  }
  return {rpcinfo::NewCtxWithRPCInfo(c, ri), ri, callOpts};
}

}  // namespace internal
}  // namespace brisk::client
