#include "lib/rpc/pkg/rpcinfo/rpcinfo.h"

#include <gtest/gtest.h>

#include <climits>

#include "lib/rpc/pkg/rpcerrors/errors.h"
#include "lib/rpc/pkg/rpcinfo/tracer.h"
#include "lib/rpc/pkg/rpclog/logger.h"

namespace brisk::rpcinfo {
namespace {

using namespace std::chrono_literals;
using serviceinfo::Protocol;

TEST(Invocation, SequenceIDsNeverZero) {
  internal::setSeqCounter(0);
  EXPECT_EQ(NewInvocation("s", "m")->SeqID(), 1);
  EXPECT_EQ(NextSeqID(), 2);
  internal::setSeqCounter(INT32_MAX - 1);
  EXPECT_EQ(NextSeqID(), INT32_MAX);
  EXPECT_EQ(NextSeqID(), INT32_MIN);
  internal::setSeqCounter(-2);
  EXPECT_EQ(NextSeqID(), -1);
  EXPECT_EQ(NextSeqID(), 1);  // 0 is skipped
  EXPECT_EQ(NewServerInvocation()->SeqID(), 0);
}

TEST(Invocation, PackageNamesAndRecycling) {
  auto inv = NewInvocation("svc", "m", {"first", "second"});
  EXPECT_EQ(inv->PackageName(), "first");
  EXPECT_EQ(NewInvocation("svc", "m")->PackageName(), "");
  inv->SetBizStatusErr(rpcerrors::NewBizStatusError(1, "x"));
  auto ri = NewRPCInfo(nullptr, nullptr, inv, nullptr, nullptr);
  PutRPCInfo(ri);
  EXPECT_EQ(inv->SeqID(), 0);
  EXPECT_EQ(inv->ServiceName(), "");
  EXPECT_EQ(inv->PackageName(), "");
  EXPECT_EQ(inv->BizStatusErr(), nullptr);
  EXPECT_EQ(ri->Invocation(), nullptr);
}

TEST(EndpointInfo, TagsAndRecycling) {
  auto ei = NewEndpointInfo("svc", "m", utils::NetAddr("tcp", "1.2.3.4:80"), Tags{{"k", "v"}, {"empty", ""}});
  EXPECT_EQ(ei->DefaultTag("k", "d"), "v");
  EXPECT_EQ(ei->DefaultTag("empty", "d"), "d");
  EXPECT_EQ(ei->DefaultTag("missing", "d"), "d");
  EXPECT_EQ(ei->Tag("empty"), std::make_pair(std::string(), true));
  EXPECT_EQ(ei->Address()->String(), "1.2.3.4:80");

  auto me = AsMutableEndpointInfo(ei);
  ASSERT_NE(me, nullptr);
  me->ResetFromBasicInfo({"other", "m2", Tags{{"x", "1"}}});
  EXPECT_EQ(ei->ServiceName(), "other");
  EXPECT_FALSE(ei->Address().has_value());
  EXPECT_FALSE(ei->Tag("k").second);
  EXPECT_TRUE(ei->Tag("x").second);

  // A recycled endpoint comes back without the tags of its last call.
  PutRPCInfo(NewRPCInfo(ei, nullptr, nullptr, nullptr, nullptr));
  for (int i = 0; i < 3; ++i) {
    auto again = EmptyEndpointInfo();
    EXPECT_FALSE(again->Tag("x").second);
    EXPECT_EQ(again->ServiceName(), "");
  }
  EXPECT_EQ(FromBasicInfo({"a", "b", std::nullopt})->Method(), "b");
}

void expectDefaults(const RPCConfig& c) {
  EXPECT_EQ(c.RPCTimeout(), 0ns);
  EXPECT_EQ(c.ConnectTimeout(), 50ms);
  EXPECT_EQ(c.ReadWriteTimeout(), 5s);
  EXPECT_EQ(c.IOBufferSize(), 4096);
  EXPECT_EQ(c.TransportProtocol(), Protocol::PurePayload);
  EXPECT_EQ(c.InteractionMode(), InteractionMode::PingPong);
}

TEST(RPCConfig, LockBits) {
  auto cfg = NewRPCConfig();
  expectDefaults(*cfg);
  auto m = AsMutableRPCConfig(cfg);
  m->LockConfig(kBitRPCTimeout);
  EXPECT_TRUE(m->IsRPCTimeoutLocked());
  EXPECT_FALSE(m->IsConnectTimeoutLocked());
  EXPECT_EQ(m->SetRPCTimeout(1s), rpcerrors::ErrOperationNotSupported);
  EXPECT_EQ(cfg->RPCTimeout(), 0ns);
  EXPECT_FALSE(m->SetConnectTimeout(1s));
  EXPECT_EQ(cfg->ConnectTimeout(), 1s);
  m->LockConfig(kBitIOBufferSize);
  EXPECT_TRUE(rpcerrors::Is(m->SetIOBufferSize(1), rpcerrors::ErrOperationNotSupported));
  EXPECT_EQ(cfg->IOBufferSize(), 4096);
  m->LockConfig(kBitReadWriteTimeout | kBitConnectTimeout);
  EXPECT_TRUE(m->SetReadWriteTimeout(1s));
  EXPECT_TRUE(m->SetConnectTimeout(2s));

  auto clone = m->Clone();
  EXPECT_TRUE(clone->IsRPCTimeoutLocked());
  EXPECT_TRUE(clone->IsReadWriteTimeoutLocked());
  EXPECT_EQ(clone->ImmutableView()->ConnectTimeout(), 1s);

  auto fresh = AsMutableRPCConfig(NewRPCConfig());
  fresh->CopyFrom(*cfg);
  EXPECT_TRUE(fresh->IsConnectTimeoutLocked());

  // Recycled: defaults again, nothing locked.
  PutRPCInfo(NewRPCInfo(nullptr, nullptr, nullptr, cfg, nullptr));
  expectDefaults(*cfg);
  EXPECT_FALSE(m->IsRPCTimeoutLocked());
  for (int i = 0; i < 3; ++i) expectDefaults(*NewRPCConfig());
}

TEST(RPCConfig, TransportProtocolOnlyAddsBits) {
  auto m = AsMutableRPCConfig(NewRPCConfig());
  auto view = m->ImmutableView();
  m->SetTransportProtocol(Protocol::PlvHeader);
  m->SetTransportProtocol(Protocol::Framed);
  EXPECT_EQ(view->TransportProtocol(), Protocol::PlvHeaderFramed);
  m->SetTransportProtocol(Protocol::PurePayload);
  EXPECT_EQ(view->TransportProtocol(), Protocol::PlvHeaderFramed);
  m->SetInteractionMode(InteractionMode::Streaming);
  EXPECT_EQ(view->InteractionMode(), InteractionMode::Streaming);
}

TEST(Context, CarriesRecord) {
  convoy::Context base = convoy::Background();
  EXPECT_EQ(GetRPCInfo(base), nullptr);
  EXPECT_EQ(GetRPCInfo(NewCtxWithRPCInfo(base, nullptr)), nullptr);
  auto ri = NewRPCInfo(nullptr, nullptr, NewInvocation("s", "m"), NewRPCConfig(), NewRPCStats());
  convoy::Context ctx = NewCtxWithRPCInfo(base, ri);
  EXPECT_EQ(GetRPCInfo(ctx), ri);
}

TEST(RPCStats, LevelsAndEvents) {
  struct Case {
    stats::Level level;
    bool rpcStart, readStart;
  } cases[] = {
      {stats::Level::Disabled, false, false},
      {stats::Level::Base, true, false},
      {stats::Level::Detailed, true, true},
  };
  for (auto c : cases) {
    auto st = NewRPCStats();
    AsMutableRPCStats(st)->SetLevel(c.level);
    st->Record(convoy::Background(), stats::RPCStart, stats::Status::Info, "");
    st->Record(convoy::Background(), stats::ReadStart, stats::Status::Info, "");
    EXPECT_EQ(st->GetEvent(stats::RPCStart) != nullptr, c.rpcStart) << static_cast<int>(c.level);
    EXPECT_EQ(st->GetEvent(stats::ReadStart) != nullptr, c.readStart) << static_cast<int>(c.level);
  }
}

TEST(RPCStats, CallLevelRecordLatestWinsAndReset) {
  auto st = NewRPCStats();
  auto ms = AsMutableRPCStats(st);
  ms->SetLevel(stats::Level::Detailed);
  auto ri = NewRPCInfo(nullptr, nullptr, nullptr, nullptr, st);
  Record(convoy::Background(), ri, stats::ReadFinish, convoy::Error::New("eof"));
  auto first = st->GetEvent(stats::ReadFinish);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Status(), stats::Status::Error);
  EXPECT_EQ(first->Info(), "eof");
  EXPECT_EQ(first->GetEvent(), &stats::ReadFinish);
  Record(convoy::Background(), ri, stats::ReadFinish, {});
  auto second = st->GetEvent(stats::ReadFinish);
  EXPECT_EQ(second->Status(), stats::Status::Info);
  EXPECT_EQ(second->Info(), "");
  EXPECT_GE(second->Time(), first->Time());
  Record(convoy::Background(), nullptr, stats::ReadFinish, {});  // no call information: nothing

  ms->SetSendSize(10);
  ms->SetRecvSize(20);
  ms->SetError(convoy::Error::New("x"));
  ms->SetPanicked(std::any(7));
  EXPECT_EQ(st->SendSize(), 10u);
  EXPECT_TRUE(st->Panicked().first);
  ms->Reset();
  EXPECT_EQ(st->Level(), stats::Level::Disabled);
  EXPECT_EQ(st->SendSize(), 0u);
  EXPECT_EQ(st->RecvSize(), 0u);
  EXPECT_FALSE(st->Error());
  EXPECT_FALSE(st->Panicked().first);
  EXPECT_EQ(st->GetEvent(stats::ReadFinish), nullptr);
}

TEST(RPCStats, ForeignStatsHaveNoMutableView) {
  struct Foreign : RPCStats {
    convoy::Error Error() const override { return {}; }
    std::shared_ptr<const rpcinfo::Event> GetEvent(const stats::Event&) const override { return nullptr; }
    stats::Level Level() const override { return {}; }
    std::pair<bool, std::any> Panicked() const override { return {}; }
    void Record(const convoy::Context&, const stats::Event&, stats::Status, std::string) override {}
    uint64_t RecvSize() const override { return 0; }
    uint64_t SendSize() const override { return 0; }
  };
  EXPECT_EQ(AsMutableRPCStats(std::make_shared<Foreign>()), nullptr);
  EXPECT_NE(AsMutableRPCStats(NewRPCStats()), nullptr);
}

// Captures the framework logger's lines for one test.
class LogCapture {
 public:
  LogCapture() {
    auto l = std::make_shared<rpclog::DefaultLogger>();
    l->SetOutput([this](std::string_view s) {
      std::lock_guard lock(mu);
      lines.emplace_back(s);
    });
    rpclog::SetLogger(l);
  }
  ~LogCapture() { rpclog::SetLogger(std::make_shared<rpclog::DefaultLogger>()); }
  std::mutex mu;
  std::vector<std::string> lines;
};

const convoy::ContextKey<std::string> kTrail{"trail"};

struct NamedTracer : Tracer {
  NamedTracer(std::string n, std::vector<std::string>* l, bool fail = false) : name(std::move(n)), log(l), fail(fail) {}
  convoy::Context Start(const convoy::Context& ctx) override {
    log->push_back("start " + name);
    if (fail) throw std::runtime_error("tracer " + name + " broke");
    const std::string* trail = ctx.Value(kTrail);
    return convoy::WithValue(ctx, kTrail, (trail ? *trail : std::string()) + name);
  }
  void Finish(const convoy::Context&) override { log->push_back("finish " + name); }
  std::string name;
  std::vector<std::string>* log;
  bool fail;
};

TEST(TraceController, OrderAndFailures) {
  std::vector<std::string> log;
  TraceController tc;
  EXPECT_FALSE(HasTracer(&tc));
  EXPECT_FALSE(HasTracer(nullptr));
  for (auto n : {"A", "B", "C"}) tc.Append(std::make_shared<NamedTracer>(n, &log));
  EXPECT_TRUE(tc.HasTracer());

  auto st = NewRPCStats();
  AsMutableRPCStats(st)->SetLevel(stats::Level::Base);
  auto ri = NewRPCInfo(nullptr, nullptr, nullptr, nullptr, st);
  convoy::Context ctx = tc.DoStart(convoy::Background(), ri);
  EXPECT_EQ(*ctx.Value(kTrail), "ABC");
  EXPECT_NE(st->GetEvent(stats::RPCStart), nullptr);
  tc.DoFinish(ctx, ri, convoy::Error::New("failed call"));
  EXPECT_EQ(log, (std::vector<std::string>{"start A", "start B", "start C", "finish C", "finish B", "finish A"}));
  EXPECT_EQ(st->Error().Text(), "failed call");
  EXPECT_EQ(st->GetEvent(stats::RPCFinish)->Status(), stats::Status::Error);

  LogCapture cap;
  log.clear();
  TraceController broken;
  broken.Append(std::make_shared<NamedTracer>("A", &log));
  broken.Append(std::make_shared<NamedTracer>("B", &log, true));
  broken.Append(std::make_shared<NamedTracer>("C", &log));
  convoy::Context given = convoy::WithValue(convoy::Background(), kTrail, std::string("given"));
  convoy::Context got = broken.DoStart(given, nullptr);
  EXPECT_EQ(*got.Value(kTrail), "given");
  EXPECT_EQ(log, (std::vector<std::string>{"start A", "start B"}));
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_NE(cap.lines[0].find("[Warn] Panic happened during tracer call. This doesn't affect the rpc call, but may "
                              "lead to lack of monitor data such as metrics and logs: error=tracer B broke, stack="),
            std::string::npos)
      << cap.lines[0];
}

TEST(ClientPanicToErr, TextAndPanicValue) {
  LogCapture cap;
  auto ri = NewRPCInfo(nullptr, NewEndpointInfo("MonitorService", "GetTransferContent", std::nullopt, std::nullopt),
                       nullptr, nullptr, NewRPCStats());
  convoy::Error err = ClientPanicToErr(convoy::Background(), "7", ri, false);
  std::string prefix = "BRISK: client panic, to_service=MonitorService to_method=GetTransferContent error=7\nstack=";
  ASSERT_EQ(err.Text().rfind(prefix, 0), 0u) << err.Text();
  EXPECT_GT(err.Text().size(), prefix.size());
  auto [panicked, value] = ri->Stats()->Panicked();
  ASSERT_TRUE(panicked);
  EXPECT_EQ(std::any_cast<convoy::Error>(value), err);
  EXPECT_TRUE(cap.lines.empty());
  ClientPanicToErr(convoy::Background(), "8", ri, true);
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_NE(cap.lines[0].find("[Error] BRISK: client panic"), std::string::npos);
}

}  // namespace
}  // namespace brisk::rpcinfo
