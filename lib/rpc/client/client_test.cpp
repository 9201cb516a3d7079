#include "lib/rpc/client/client.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/rpc/client/internal.h"

#include "lib/rpc/pkg/remote/connpool/pools.h"
#include "lib/rpc/pkg/remoteinfo/remote_info.h"
#include "lib/rpc/pkg/rpcerrors/errors.h"
#include "lib/rpc/pkg/rpcinfo/rpcinfo.h"

namespace brisk::client {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<serviceinfo::ServiceInfo> svc() {
  auto s = std::make_shared<serviceinfo::ServiceInfo>();
  s->ServiceName = "Echo";
  s->Methods["Echo"] = serviceinfo::NewMethodInfo(nullptr, [] { return std::any(); }, [] { return std::any(); }, false);
  s->Methods["Fire"] = serviceinfo::NewMethodInfo(nullptr, [] { return std::any(); }, [] { return std::any(); }, true);
  return s;
}

// Options made outside a client: their pool is closed by hand, as a client
// would on Close (a pool left open keeps its ticker running into exit).
struct Opts {
  std::unique_ptr<Options> o;
  explicit Opts(std::unique_ptr<Options> p) : o(std::move(p)) {}
  ~Opts() {
    if (o && o->RemoteOpt.ConnPool) (void)o->RemoteOpt.ConnPool->Close();
  }
  Options* operator->() const { return o.get(); }
  Options& operator*() const { return *o; }
};

std::string thrown(const std::vector<Option>& opts) {
  try {
    Opts o(NewOptions(opts));
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "";
}

TEST(ClientOptionsTest, Defaults) {
  Opts o(NewOptions({}));
  EXPECT_EQ(o->Configs->TransportProtocol(), serviceinfo::Protocol::PurePayload);
  EXPECT_EQ(o->Configs->RPCTimeout(), 0ns);
  EXPECT_EQ(o->Configs->ConnectTimeout(), 50ms);
  EXPECT_EQ(o->Configs->ReadWriteTimeout(), 5s);
  EXPECT_EQ(o->MetaHandlers.size(), 1u);
  EXPECT_EQ(*o->StatsLevel, stats::Level::Disabled);
  EXPECT_NE(std::dynamic_pointer_cast<remote::connpool::LongPool>(o->RemoteOpt.ConnPool), nullptr);
  auto d = DefaultPoolConfig();
  EXPECT_EQ(d.MaxIdlePerAddress, 10);
  EXPECT_EQ(d.MaxIdleGlobal, 100);
  EXPECT_EQ(d.MaxIdleTimeout, 60s);
}

TEST(ClientOptionsTest, RefusalsAndLocks) {
  struct Case {
    std::vector<Option> opts;
    std::string want;
  };
  std::vector<Case> cases = {
      {{WithDestService("a"), WithDestService("b")}, "Option WithDestService has already been set"},
      {{WithErrorHandler(DefaultClientErrorHandler), WithErrorHandler(DefaultClientErrorHandler)},
       "Option WithErrorHandler has already been set"},
      {{WithTransportProtocol(static_cast<serviceinfo::Protocol>(3))}, "WithTransportProtocol: invalid 'Unknown'"},
      {{WithHostPorts({})}, "WithHostPorts() requires at least one argument"},
      {{WithCloseCallbacks(nullptr)}, "invalid Close Callback: nil"},
      {{WithDestService("a"), WithHostPorts({"127.0.0.1:1"}), WithHostPorts({"127.0.0.1:2"})}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(thrown(c.opts), c.want);

  Opts o(NewOptions({WithRPCTimeout(1500ms), WithTransportProtocol(serviceinfo::Protocol::PlvHeader),
                       WithTransportProtocol(serviceinfo::Protocol::Framed),
                       WithHostPorts({"127.0.0.1:8888", "/tmp/a.sock"})}));
  EXPECT_EQ(DebugTexts(o->DebugInfo)[0], "WithRPCTimeout(1500ms)");
  EXPECT_EQ(o->Locks.Bits, rpcinfo::kBitRPCTimeout);
  EXPECT_EQ(o->Configs->ReadWriteTimeout(), 5s);
  EXPECT_EQ(o->Configs->TransportProtocol(), serviceinfo::Protocol::PlvHeaderFramed);
  EXPECT_EQ(o->Targets, "127.0.0.1:8888,/tmp/a.sock");
  auto res = o->Resolver->Resolve(convoy::Background(), o->Targets);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->Instances.size(), 2u);
  EXPECT_EQ(res->Instances[0]->Address().Network(), "tcp");
  EXPECT_EQ(res->Instances[1]->Address().Network(), "unix");

  Opts l(NewOptions({WithLongConnection({8, 3, 2, 1s})}));
  EXPECT_EQ(l->PoolCfg->MinIdlePerAddress, 5);
  EXPECT_EQ(l->PoolCfg->MaxIdlePerAddress, 5);
  EXPECT_EQ(l->PoolCfg->MaxIdleGlobal, 5);
  EXPECT_EQ(l->PoolCfg->MaxIdleTimeout, 2s);
}

TEST(CallOptionsTest, InfoTextLocksAndNetworks) {
  Opts opt(NewOptions({WithDestService("svc"), WithRPCTimeout(3s)}));
  auto ctx = NewCtxWithCallOptions(convoy::Background(), {callopt::WithHostPort("10.0.0.1:9932"),
                                                          callopt::WithRPCTimeout(1s), callopt::WithRPCTimeout(2s)});
  auto [c, ri, co] = internal::initRPCInfo(ctx, "Echo", *opt, svc(), 0);
  EXPECT_EQ(CallOptionInfoFromCtx(c), "[WithHostPort(10.0.0.1:9932),,WithRPCTimeout(),WithRPCTimeout()]");
  EXPECT_EQ(ri->Config()->RPCTimeout(), 2s);
  EXPECT_EQ(ri->Config()->ReadWriteTimeout(), 2s);
  auto cfg = rpcinfo::AsMutableRPCConfig(ri->Config());
  EXPECT_TRUE(cfg->IsRPCTimeoutLocked());
  EXPECT_TRUE(cfg->IsReadWriteTimeoutLocked());
  EXPECT_FALSE(cfg->IsConnectTimeoutLocked());
  EXPECT_EQ(cfg->SetRPCTimeout(5s), rpcerrors::ErrOperationNotSupported);  // "...: operation not supported"
  EXPECT_EQ(ri->To()->Address()->String(), "10.0.0.1:9932");
  EXPECT_EQ(ri->To()->Address()->Network(), "tcp");
  callopt::CallOptions::Recycle(co);
  auto* again = callopt::newCallOptions();
  EXPECT_EQ(again->locks.Bits, 0);
  callopt::CallOptions::Recycle(again);

  EXPECT_EQ(callopt::networkOf("/tmp/a.sock"), "unix");
  EXPECT_EQ(callopt::networkOf("127.0.0.1:8888"), "tcp");

  // Without call options: only the client's locks, no info text; retries tag the callee.
  auto [c2, ri2, co2] = internal::initRPCInfo(convoy::Background(), "Fire", *opt, svc(), 2);
  EXPECT_EQ(co2, nullptr);
  EXPECT_EQ(CallOptionInfoFromCtx(c2), "");
  EXPECT_TRUE(rpcinfo::AsMutableRPCConfig(ri2->Config())->IsRPCTimeoutLocked());
  EXPECT_FALSE(rpcinfo::AsMutableRPCConfig(ri2->Config())->IsReadWriteTimeoutLocked());
  EXPECT_EQ(ri2->Config()->InteractionMode(), rpcinfo::InteractionMode::Oneway);
  EXPECT_EQ(ri2->To()->Tag("retry").first, "2");
}

TEST(ClientTimeoutTest, Texts) {
  Opts opt(NewOptions({WithDestService("anything")}));
  auto [base, ri, co] = internal::initRPCInfo(convoy::Background(), "Echo", *opt, svc(), 0);
  auto start = convoy::Background().GetClock().Now();

  auto [cctx, cancel] = convoy::WithCancel(base);
  cancel();
  EXPECT_EQ(makeTimeoutErr(cctx, start, 60s).Text(),
            "rpc timeout: timeout=1m0s, to=anything, method=Echo: context canceled by business");

  EXPECT_EQ(makeTimeoutErr(base, start, 0s).Text(),
            "rpc timeout: timeout=0s, to=anything, method=Echo, unknown error: context deadline not set?");

  auto [dctx, dcancel] = convoy::WithDeadline(base, start + 200ms);
  EXPECT_EQ(makeTimeoutErr(dctx, start, 60s).Text(),
            "rpc timeout: timeout=1m0s, to=anything, method=Echo, context deadline earlier than timeout, actual=200ms");
  EXPECT_EQ(makeTimeoutErr(dctx, start, 200ms).Text(), "rpc timeout: timeout=200ms, to=anything, method=Echo");
  dcancel();

  EXPECT_TRUE(isBusinessTimeout(start, 1s, start + 900ms, 50ms));
  EXPECT_FALSE(isBusinessTimeout(start, 1s, start + 960ms, 50ms));
}

TEST(ClientTest, ConstructionCloseAndDiscovery) {
  EXPECT_EQ(NewClient(nullptr, {}).error().Text(), "NewClient: no service info");
  int closed = 0;
  auto bad = NewClient(svc(), {WithCloseCallbacks([&] {
                         ++closed;
                         return convoy::Error();
                       })});
  EXPECT_EQ(bad.error().Text(), "service name is required");
  EXPECT_EQ(closed, 1);

  auto cli = NewClient(svc(), {WithDestService("svc"), WithCloseCallbacks([] { return convoy::Error::New("a"); }),
                               WithCloseCallbacks([] { return convoy::Error::New("b"); })});
  ASSERT_TRUE(cli);
  // No resolver and no host: discovery fails.
  convoy::Error err = (*cli)->Call(convoy::Background(), "Echo", std::any(), std::any());
  EXPECT_TRUE(rpcerrors::Is(err, rpcerrors::ErrServiceDiscoveryError));
  EXPECT_EQ(err.Text(), "service discovery error: internal exception: no resolver available");
  EXPECT_EQ((*cli)->Close().Text(), "a | b");
  EXPECT_FALSE((*cli)->Close());
  try {
    (void)(*cli)->Call(convoy::Background(), "Echo", std::any(), std::any());
    ADD_FAILURE() << "no throw";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "client is already closed");
  }
}

TEST(ClientTest, ChainOrderAclBeforeErrorMapping) {
  std::vector<std::string> order;
  auto cli = NewClient(
      svc(), {WithDestService("svc"),
              WithMiddleware(
                  [&](endpoint::Endpoint next) -> endpoint::Endpoint {
                    return [&, next](const convoy::Context& ctx, std::any a, std::any b) {
                      // Runs inside the RPC timeout: the attempt has its deadline.
                      order.push_back(ctx.Deadline() ? "mw-with-deadline" : "mw");
                      return next(ctx, a, b);
                    };
                  }),
              WithACLRules({[&](const convoy::Context&, const std::any&) {
                order.push_back("acl");
                return convoy::Error::New("denied");
              }}),
              WithErrorHandler([&](const convoy::Context&, const convoy::Error& e) {
                order.push_back("errhandler");
                return e;
              }),
              WithRPCTimeout(5s)});
  ASSERT_TRUE(cli);
  convoy::Error err = (*cli)->Call(convoy::Background(), "Echo", std::any(), std::any());
  EXPECT_EQ(err.Text(), "request forbidden: denied");
  EXPECT_EQ(order, (std::vector<std::string>{"mw-with-deadline", "acl"}));
}

TEST(ClientTest, ErrorHandlerMapsRemoteAndLocalFailures) {
  EXPECT_EQ(DefaultClientErrorHandler(convoy::Background(), convoy::Error::New("dial refused")).Text(),
            "remote or network error: dial refused");
}

}  // namespace
}  // namespace brisk::client
