#include "lib/rpc/pkg/remote/connpool/pools.h"

#include <gtest/gtest.h>

#include <thread>

#include "lib/rpc/pkg/remote/remotecli/client.h"

namespace brisk::remote::connpool {
namespace {

using namespace std::chrono_literals;

// A connection that records its closing and can be told it is dead.
class FakeConn final : public tidewheel::Conn, public ActiveChecker {
 public:
  explicit FakeConn(int id) : id(id) {}
  convoy::Error Close() override {
    ++closes;
    active = false;
    return {};
  }
  int Fd() const override { return -1; }
  std::optional<tidewheel::NetAddr> LocalAddr() const override { return std::nullopt; }
  convoy::Result<size_t> Read(std::span<uint8_t>) override { return size_t(0); }
  std::optional<tidewheel::NetAddr> RemoteAddr() const override {
    tidewheel::NetAddr a;
    a.network = "tcp";
    return a;
  }
  convoy::Error SetDeadline(convoy::TimePoint) override { return {}; }
  convoy::Error SetReadDeadline(convoy::TimePoint) override { return {}; }
  convoy::Error SetWriteDeadline(convoy::TimePoint) override { return {}; }
  convoy::Result<size_t> Write(std::span<const uint8_t> p) override { return p.size(); }
  bool IsActive() const override { return active; }
  const int id;
  std::atomic<int> closes{0};
  std::atomic<bool> active{true};
};

class FakeDialer final : public Dialer {
 public:
  convoy::Result<ConnPtr> DialTimeout(const std::string&, const std::string& address, convoy::Duration) override {
    if (address == "refused") return convoy::Unexpected(convoy::Error::New("connection refused"));
    auto c = std::make_shared<FakeConn>(++dialed);
    conns.push_back(c);
    return ConnPtr(c);
  }
  int dialed = 0;
  std::vector<std::shared_ptr<FakeConn>> conns;
};

int idOf(const ConnPtr& c) {
  auto raw = std::dynamic_pointer_cast<RawConn>(c)->GetRawConn();
  return std::static_pointer_cast<FakeConn>(raw)->id;
}

struct Fixture {
  std::shared_ptr<FakeDialer> dialer = std::make_shared<FakeDialer>();
  ConnOption opt{dialer, 50ms};
  ConnPtr get(LongPool& p, const std::string& addr = "a:1") { return *p.Get(convoy::Background(), "tcp", addr, opt); }
};

TEST(LongPool, ReusesTheMostRecentlyReturnedConnection) {
  Fixture f;
  auto pool = NewLongPool("svc", {0, 10, 100, 60s});
  auto a = f.get(*pool), b = f.get(*pool);
  EXPECT_FALSE(pool->Put(a));
  EXPECT_FALSE(pool->Put(b));
  EXPECT_EQ(idOf(f.get(*pool)), 2);
  EXPECT_EQ(idOf(f.get(*pool)), 1);
  EXPECT_EQ(f.dialer->dialed, 2);
  // Inactive idle connections are closed on the way and a new one is dialled.
  auto c = f.get(*pool);
  pool->Put(c);
  f.dialer->conns[2]->active = false;
  EXPECT_EQ(idOf(f.get(*pool)), 4);
  EXPECT_EQ(f.dialer->conns[2]->closes, 1);
  EXPECT_FALSE(pool->Close());
  EXPECT_EQ(pool->Close().Text(), "long pool is already closed");
}

TEST(LongPool, IdleCapsCloseWhatDoesNotFit) {
  Fixture f;
  auto perAddr = NewLongPool("svc", {0, 1, 100, 60s});
  auto a = f.get(*perAddr), b = f.get(*perAddr);
  perAddr->Put(a);
  perAddr->Put(b);
  EXPECT_EQ(f.dialer->conns[0]->closes, 0);
  EXPECT_EQ(f.dialer->conns[1]->closes, 1);

  auto global = NewLongPool("svc", {0, 5, 1, 60s});
  auto x = f.get(*global, "a:1"), y = f.get(*global, "b:2");
  global->Put(x);
  global->Put(y);  // its address has room, but the total does not
  EXPECT_EQ(f.dialer->conns[2]->closes, 0);
  EXPECT_EQ(f.dialer->conns[3]->closes, 1);
  perAddr->Close();
  global->Close();
}

TEST(LongPool, EvictionKeepsMinIdle) {
  Fixture f;
  auto pool = NewLongPool("svc", {1, 5, 10, 2s});
  std::vector<ConnPtr> cs;
  for (int i = 0; i < 3; ++i) cs.push_back(f.get(*pool));
  for (auto& c : cs) pool->Put(c);
  auto idle = [&] { return std::any_cast<PoolDump>(pool->Dump().at("a:1")).IdleNum; };
  EXPECT_EQ(idle(), 3);
  // Evict once the deadlines have passed (the shared ticker does the same).
  for (auto deadline = std::chrono::steady_clock::now() + 30s; idle() > 1 && std::chrono::steady_clock::now() < deadline;) {
    pool->Evict();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(idle(), 1);
  // The oldest ones went; the newest stays.
  EXPECT_EQ(f.dialer->conns[0]->closes, 1);
  EXPECT_EQ(f.dialer->conns[1]->closes, 1);
  EXPECT_EQ(f.dialer->conns[2]->closes, 0);
  pool->Close();
}

TEST(LongPool, NothingIsPooledAfterClose) {
  Fixture f;
  auto pool = NewLongPool("svc", {0, 10, 100, 60s});
  EXPECT_EQ(pool->Dump().size(), 1u);  // only "idle_config"
  auto a = f.get(*pool);
  pool->Close();
  auto b = f.get(*pool);  // still dials
  EXPECT_FALSE(pool->Put(a));
  EXPECT_FALSE(pool->Put(b));
  EXPECT_EQ(f.dialer->conns[0]->closes, 1);
  EXPECT_EQ(f.dialer->conns[1]->closes, 1);
  // The dialer's failure comes back unchanged.
  EXPECT_EQ(pool->Get(convoy::Background(), "tcp", "refused", f.opt).error().Text(), "connection refused");
}

TEST(LongPool, CleanedPeerClosesItsIdleConnections) {
  Fixture f;
  auto pool = NewLongPool("svc", {0, 10, 100, 60s});
  auto a = f.get(*pool), b = f.get(*pool);
  pool->Put(a);
  pool->Clean("tcp", "a:1");
  for (auto until = std::chrono::steady_clock::now() + 10s;
       f.dialer->conns[0]->closes == 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::yield();
  EXPECT_EQ(f.dialer->conns[0]->closes, 1);
  pool->Put(b);  // no peer for the address any more
  EXPECT_EQ(f.dialer->conns[1]->closes, 1);
  pool->Close();
}

TEST(ShortPool, EveryConnectionIsClosedAfterUse) {
  Fixture f;
  auto pool = NewShortPool("svc");
  auto a = *pool->Get(convoy::Background(), "tcp", "a:1", f.opt);
  auto b = *pool->Get(convoy::Background(), "tcp", "a:1", f.opt);
  EXPECT_FALSE(pool->Put(a));
  EXPECT_FALSE(pool->Discard(b));
  EXPECT_FALSE(a->Close());  // a second close does nothing
  EXPECT_EQ(f.dialer->conns[0]->closes, 1);
  EXPECT_EQ(f.dialer->conns[1]->closes, 1);
  EXPECT_EQ(std::dynamic_pointer_cast<RawConn>(a)->GetRawConn(), nullptr);
  EXPECT_EQ(pool->Get(convoy::Background(), "tcp", "refused", f.opt).error().Text(),
            "dial connection err: connection refused, addr: refused");
}

// Records what the remote client gives back.
class RecordingPool final : public ConnPool {
 public:
  convoy::Error Close() override { return {}; }
  convoy::Error Discard(const ConnPtr&) override {
    log.push_back("discard");
    return {};
  }
  convoy::Result<ConnPtr> Get(const convoy::Context&, const std::string&, const std::string&, const ConnOption&) override {
    return ConnPtr(std::make_shared<FakeConn>(1));
  }
  convoy::Error Put(const ConnPtr&) override {
    log.push_back("put");
    return {};
  }
  std::vector<std::string> log;
};

TEST(RemoteClient, ReleaseFollowsHowTheCallEnded) {
  auto make = [](bool crrst, bool oneway) {
    auto cfg = rpcinfo::NewRPCConfig();
    if (oneway) (void)rpcinfo::AsMutableRPCConfig(cfg)->SetInteractionMode(rpcinfo::InteractionMode::Oneway);
    auto to = rpcinfo::NewEndpointInfo("svc", "m", utils::NewNetAddr("tcp", "a:1"), std::nullopt);
    if (crrst) (void)rpcinfo::AsMutableEndpointInfo(to)->SetTag("crrst", "1");
    return rpcinfo::NewRPCInfo(nullptr, to, rpcinfo::NewInvocation("svc", "m"), cfg, rpcinfo::NewRPCStats());
  };
  const struct {
    bool crrst, oneway;
    convoy::Error err;
    const char* want;
  } cases[] = {
      {false, false, {}, "put"},
      {true, false, {}, "discard"},
      {false, true, {}, "discard"},
      {false, false, convoy::Error::New("read failed"), "discard"},
  };
  for (const auto& c : cases) {
    auto pool = std::make_shared<RecordingPool>();
    remotecli::ConnWrapper w(pool);
    auto ri = make(c.crrst, c.oneway);
    ASSERT_TRUE(w.GetConn(convoy::Background(), nullptr, ri));
    w.ReleaseConn(c.err, ri);
    EXPECT_EQ(pool->log, std::vector<std::string>{c.want});
  }
  // Without an address nothing is dialled.
  remotecli::ConnWrapper w(std::make_shared<RecordingPool>());
  auto noAddr = rpcinfo::NewRPCInfo(nullptr, rpcinfo::NewEndpointInfo("svc", "m", std::nullopt, std::nullopt),
                                    rpcinfo::NewInvocation("svc", "m"), rpcinfo::NewRPCConfig(), rpcinfo::NewRPCStats());
  EXPECT_NE(w.GetConn(convoy::Background(), nullptr, noAddr).error().Text().find("no dest address"), std::string::npos);
}

}  // namespace
}  // namespace brisk::remote::connpool
