#include "lib/rpc/pkg/circuitbreak/cbsuite.h"

#include <gtest/gtest.h>

#include <thread>

#include "lib/rpc/ext/berrors/berrors.h"
#include "lib/rpc/pkg/discovery/discovery.h"
#include "lib/rpc/pkg/remoteinfo/remote_info.h"
#include "lib/rpc/pkg/rpcerrors/errors.h"

namespace brisk::circuitbreak {
namespace {

namespace re = brisk::rpcerrors;
namespace bc = basekit::circuitbreak;
using namespace std::chrono_literals;

const rpcinfo::EndpointBasicInfo kCallee{"svc", "", rpcinfo::Tags{}};



// A call context from "cli" to svc/M at `addr`.
convoy::Context callCtx(const std::string& addr = "10.0.0.1:80") {
  auto to = remoteinfo::NewRemoteInfo(&kCallee, "M");
  to->SetInstance(discovery::NewInstance("tcp", addr, 10));
  auto ri = rpcinfo::NewRPCInfo(rpcinfo::NewEndpointInfo("cli", "", std::nullopt, rpcinfo::Tags{}), to->ImmutableView(),
                                nullptr, nullptr, nullptr);
  return rpcinfo::NewCtxWithRPCInfo(convoy::Background(), ri);
}

// The endpoint behind the breaker: answers with whatever the test set.
struct Callee {
  convoy::Error next;
  int calls = 0;
  endpoint::Endpoint endpoint() {
    return [this](const convoy::Context&, std::any, std::any) {
      ++calls;
      return next;
    };
  }
};

// Waits (bounded) until the queue holds an event of the name.
event::EventPtr waitEvent(event::Queue& q, const std::string& name) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    for (const auto& e : q.Dump())
      if (e->Name == name) return e;
    std::this_thread::yield();
  }
  return nullptr;
}

TEST(CBSuite, ServiceLayerTripsAtMinSampleAndRate) {
  auto suite = NewCBSuite(nullptr);
  Callee callee;
  auto ep = suite->ServiceCBMW()(callee.endpoint());
  auto ctx = callCtx();
  // A first call of a new key is allowed and stores the defaults.
  EXPECT_FALSE(ep(ctx, {}, {}));
  auto cfg = std::any_cast<std::map<std::string, CBConfig>>(
      std::any_cast<DumpMap>(suite->Dump().at("cb_config")).at("service"));
  EXPECT_EQ(cfg.at("cli/svc/M"), GetDefaultCBConfig());

  auto fresh = NewCBSuite(nullptr);
  auto ep2 = fresh->ServiceCBMW()(callee.endpoint());
  callee.next = convoy::Error::New("boom");
  for (int i = 0; i < 199; ++i) EXPECT_EQ(ep2(ctx, {}, {}).Text(), "boom") << i;
  EXPECT_EQ(ep2(ctx, {}, {}).Text(), "boom");  // the 200th failure trips
  int before = callee.calls;
  convoy::Error refused = ep2(ctx, {}, {});
  EXPECT_EQ(refused, re::ErrServiceCircuitbreak);
  EXPECT_EQ(refused.Text(), "forbidden by circuitbreaker: service circuitbreak");
  EXPECT_EQ(callee.calls, before) << "a refused call reached the next stage";

  // 150 successes and 149 failures: the next failure makes 300 samples at rate 0.5.
  auto mixed = NewCBSuite(nullptr);
  auto ep3 = mixed->ServiceCBMW()(callee.endpoint());
  callee.next = {};
  for (int i = 0; i < 150; ++i) ASSERT_FALSE(ep3(ctx, {}, {}));
  callee.next = convoy::Error::New("boom");
  for (int i = 0; i < 149; ++i) ASSERT_EQ(ep3(ctx, {}, {}).Text(), "boom");
  EXPECT_TRUE(mixed->ServicePanel()->IsAllowed("cli/svc/M"));
  (void)ep3(ctx, {}, {});
  EXPECT_EQ(ep3(ctx, {}, {}), re::ErrServiceCircuitbreak);
}

TEST(CBSuite, OutcomeClassificationByLayer) {
  ext::berrors::Install();
  struct Case {
    const char* name;
    convoy::Error err;
    ErrorType service, instance;
  };
  const Case cases[] = {
      {"success", {}, ErrorType::Success, ErrorType::Success},
      {"discovery", re::WithCause(re::ErrServiceDiscoveryError, convoy::Error::New("x")), ErrorType::Ignorable,
       ErrorType::Success},
      {"forbidden", re::ErrRequestForbidden, ErrorType::Ignorable, ErrorType::Success},
      {"finished", convoy::Wrap(re::ErrRpcCallFinished, "late"), ErrorType::Ignorable, ErrorType::Success},
      {"internal", re::ErrNoResolverAvailable, ErrorType::Ignorable, ErrorType::Success},
      {"timeout", re::WithCause(re::ErrRpcTimeout, convoy::Error::New("t")), ErrorType::Timeout, ErrorType::Success},
      {"typed success", WrapErrorWithType(convoy::Error::New("biz"), ErrorType::Success), ErrorType::Success,
       ErrorType::Success},
      {"connection", re::WithCause(re::ErrRemoteOrNetworkError, re::WithCause(re::ErrGetConnectionError,
                                                                              convoy::Error::New("refused"))),
       ErrorType::Failure, ErrorType::Failure},
      {"plain", convoy::Error::New("boom"), ErrorType::Failure, ErrorType::Success},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorTypeOnServiceLevel({}, {}, {}, c.err), c.service);
    EXPECT_EQ(ErrorTypeOnInstanceLevel({}, {}, {}, c.err), c.instance);
  }
  // The typed wrapper reads as what it wraps.
  convoy::Error inner = convoy::Error::New("biz");
  convoy::Error w = WrapErrorWithType(inner, ErrorType::Success);
  EXPECT_EQ(w.Text(), "biz");
  EXPECT_TRUE(convoy::Is(w, inner));
}

TEST(CBSuite, DisabledKeyBypassesThePanel) {
  auto suite = NewCBSuite(nullptr);
  suite->UpdateServiceCBConfig("cli/svc/M", CBConfig{true, 0.5, 1});
  Callee callee;
  callee.next = convoy::Error::New("boom");
  auto ep = suite->ServiceCBMW()(callee.endpoint());
  auto ctx = callCtx();
  (void)ep(ctx, {}, {});
  EXPECT_EQ(ep(ctx, {}, {}), re::ErrServiceCircuitbreak);
  suite->UpdateServiceCBConfig("cli/svc/M", CBConfig{false, 0.5, 1});
  int before = callee.calls;
  EXPECT_EQ(ep(ctx, {}, {}).Text(), "boom");
  EXPECT_EQ(callee.calls, before + 1);
}

TEST(CBSuite, StateChangeEventCarriesCountsAndRate) {
  auto suite = NewCBSuite(nullptr);
  std::shared_ptr<event::Queue> q = event::NewQueue(event::kMaxEventNum);
  suite->SetEventBusAndQueue(nullptr, q);
  suite->UpdateServiceCBConfig("cli/svc/M", CBConfig{true, 0.5, 20});
  Callee callee;
  auto ep = suite->ServiceCBMW()(callee.endpoint());
  auto ctx = callCtx();
  for (int i = 0; i < 10; ++i) (void)ep(ctx, {}, {});
  callee.next = convoy::Error::New("boom");
  for (int i = 0; i < 5; ++i) (void)ep(ctx, {}, {});
  callee.next = re::ErrRpcTimeout;
  for (int i = 0; i < 5; ++i) (void)ep(ctx, {}, {});
  auto ev = waitEvent(*q, "service_cb");
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->Detail, "cli/svc/M: CLOSED -> OPEN, (succ: 10, err: 5, timeout: 5, rate: 0.500000)");
}

TEST(CBSuite, InstanceBreakerCountsConnectionFailuresAndIsDroppedWithItsInstance) {
  auto suite = NewCBSuite(nullptr);
  std::shared_ptr<event::Bus> bus = event::NewEventBus();
  std::shared_ptr<event::Queue> q = event::NewQueue(event::kMaxEventNum);
  suite->SetEventBusAndQueue(bus, q);
  suite->UpdateInstanceCBConfig(CBConfig{true, 0.5, 2});
  Callee callee;
  auto ep = suite->InstanceCBMW()(callee.endpoint());
  auto ctx = callCtx("10.0.0.9:80");

  // Timeouts count as successes at this layer.
  callee.next = re::WithCause(re::ErrRpcTimeout, convoy::Error::New("slow"));
  for (int i = 0; i < 4; ++i) (void)ep(ctx, {}, {});
  EXPECT_TRUE(std::any_cast<DumpMap>(suite->Dump().at("instance")).count("msg"));

  auto fresh = NewCBSuite(nullptr);
  fresh->SetEventBusAndQueue(bus, q);
  fresh->UpdateInstanceCBConfig(CBConfig{true, 0.5, 2});
  auto ep2 = fresh->InstanceCBMW()(callee.endpoint());
  callee.next = re::WithCause(re::ErrGetConnectionError, convoy::Error::New("refused"));
  (void)ep2(ctx, {}, {});
  (void)ep2(ctx, {}, {});
  EXPECT_EQ(ep2(ctx, {}, {}), re::ErrInstanceCircuitbreak);
  auto report = std::any_cast<DumpMap>(fresh->Dump().at("instance"));
  ASSERT_TRUE(report.count("10.0.0.9:80"));
  auto entry = std::any_cast<DumpMap>(report.at("10.0.0.9:80"));
  EXPECT_EQ(std::any_cast<bc::State>(entry.at("state")), bc::State::Open);
  EXPECT_EQ(std::any_cast<int64_t>(entry.at("failures in 10s")), 2);

  // Added instances change nothing; a removed one loses its breaker.
  discovery::Change added;
  added.Added.push_back(discovery::NewInstance("tcp", "10.0.0.9:80", 10));
  bus->DispatchAndWait(std::make_shared<event::Event>(event::Event{"discovery_change", {}, "", added}));
  EXPECT_EQ(ep2(ctx, {}, {}), re::ErrInstanceCircuitbreak);
  discovery::Change removed;
  removed.Removed.push_back(discovery::NewInstance("tcp", "10.0.0.9:80", 10));
  bus->DispatchAndWait(std::make_shared<event::Event>(event::Event{"discovery_change", {}, "", removed}));
  EXPECT_TRUE(std::any_cast<DumpMap>(fresh->Dump().at("instance")).count("msg"));
  callee.next = {};
  EXPECT_FALSE(ep2(ctx, {}, {}));
}

TEST(CBSuite, DumpOfAClosedSuiteAndClose) {
  auto suite = NewCBSuite(nullptr);
  (void)suite->ServicePanel();
  (void)suite->InstanceCBMW();
  auto d = suite->Dump();
  for (const char* layer : {"service", "instance"})
    EXPECT_EQ(std::any_cast<std::string>(std::any_cast<DumpMap>(d.at(layer)).at("msg")),
              "all circuit breakers are in closed state");
  EXPECT_EQ(std::any_cast<CBConfig>(std::any_cast<DumpMap>(d.at("cb_config")).at("instance")), GetDefaultCBConfig());
  EXPECT_FALSE(suite->Close());
  EXPECT_EQ(suite->Dump().count("service"), 0u);
  // The pass-through for an absent suite.
  Callee callee;
  callee.next = convoy::Error::New("x");
  EXPECT_EQ(ServiceCBMW(nullptr)(callee.endpoint())(callCtx(), {}, {}).Text(), "x");
}

TEST(CBConfigItem, JSONCopiesAndEquality) {
  auto item = CBConfigItemInitializer()(R"({"enable":true,"err_rate":0.3,"min_sample":100,"other":1})");
  ASSERT_TRUE(item) << item.error().Text();
  const auto& cb = dynamic_cast<const CBConfigItem&>(**item);
  EXPECT_EQ(static_cast<const CBConfig&>(cb), (CBConfig{true, 0.3, 100}));
  EXPECT_TRUE((*item)->EqualsTo(*(*item)->DeepCopy()));
  auto other = CBConfigItemInitializer()(R"({"enable":true,"err_rate":0.30000001,"min_sample":100})");
  EXPECT_FALSE((*item)->EqualsTo(**other));
  auto empty = CBConfigItemInitializer()("{}");
  EXPECT_EQ(static_cast<const CBConfig&>(dynamic_cast<const CBConfigItem&>(**empty)), CBConfig{});
  for (const char* bad : {R"({"enable":"yes"})", R"({"min_sample":1.5})", "{", "[1]"})
    EXPECT_FALSE(CBConfigItemInitializer()(bad)) << bad;
  EXPECT_TRUE(Equals(nullptr, nullptr));
  CBConfig c{true, 0.5, 1};
  EXPECT_FALSE(Equals(&c, nullptr));
  EXPECT_EQ(*DeepCopy(&c), c);
  EXPECT_EQ(DeepCopy(nullptr), nullptr);
}

}  // namespace
}  // namespace brisk::circuitbreak
