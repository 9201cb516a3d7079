#include "lib/metrics/channel_pool.h"

#include <gtest/gtest.h>

#include <thread>

namespace metrics::pool {
namespace {

struct FakeConn : Conn {
  explicit FakeConn(int id) : id(id) {}
  convoy::Result<size_t> Write(std::string_view b) override { return b.size(); }
  convoy::Result<size_t> Read(std::span<char>) override { return size_t{0}; }
  convoy::Error Close() override {
    closed = true;
    return {};
  }
  int id;
  std::atomic<bool> closed{false};
};

FakeConn& fake(const ConnPtr& c) {
  auto w = std::dynamic_pointer_cast<idleConn>(c);
  return static_cast<FakeConn&>(w ? *w->conn : *c);
}

// Counts what the pool opens and closes.
struct Dialer {
  std::atomic<int> opened{0}, closed{0};
  int failOn = 0;  // the call that fails (1-based), 0 for never
  ChannelPoolConfig config(int initial, int maxCap, int maxIdle) {
    ChannelPoolConfig c;
    c.InitialCap = initial;
    c.MaxCap = maxCap;
    c.MaxIdle = maxIdle;
    c.Factory = [this]() -> convoy::Result<ConnPtr> {
      int n = ++opened;
      if (n == failOn) return convoy::Unexpected(convoy::Error::New("dial refused"));
      return ConnPtr(std::make_shared<FakeConn>(n));
    };
    c.Close = [this](const ConnPtr& conn) {
      closed++;
      return conn->Close();
    };
    return c;
  }
};

TEST(ChannelPool, Creation) {
  Dialer d;
  EXPECT_EQ(NewChannelPool(d.config(3, 5, 2)).error(), ErrInvalidCapacity);
  EXPECT_EQ(NewChannelPool(d.config(-1, 5, 2)).error(), ErrInvalidCapacity);
  auto noFactory = d.config(0, 1, 1);
  noFactory.Factory = nullptr;
  EXPECT_EQ(NewChannelPool(noFactory).error(), ErrInvalidFactory);
  auto noClose = d.config(0, 1, 1);
  noClose.Close = nullptr;
  EXPECT_EQ(NewChannelPool(noClose).error(), ErrInvalidClose);

  auto p = NewChannelPool(d.config(2, 1, 2));
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)->Len(), 2);
  EXPECT_EQ((*p)->Opening(), 2);
  EXPECT_EQ((*p)->GetMaxCap(), 1);

  Dialer failing;
  failing.failOn = 2;
  auto bad = NewChannelPool(failing.config(2, 2, 2));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "factory is not able to fill the pool: dial refused");
  EXPECT_EQ(failing.closed, 1);  // the first connection was closed again
}

TEST(ChannelPool, IdleTimeoutAndLifeTime) {
  convoy::ManualClock clock;
  Dialer d;
  auto cfg = d.config(0, 5, 5);
  cfg.IdleTimeout = std::chrono::seconds(10);
  cfg.LifeTime = std::chrono::seconds(100);
  cfg.clock = &clock;
  auto p = std::move(*NewChannelPool(cfg));
  ConnPtr a = *p->Get();
  ASSERT_FALSE(p->Put(a));
  clock.Advance(std::chrono::seconds(10));  // exactly the time-out: still good
  ConnPtr again = *p->Get();
  EXPECT_EQ(fake(again).id, 1);
  ASSERT_FALSE(p->Put(again));
  clock.Advance(std::chrono::seconds(11));
  ConnPtr fresh = *p->Get();  // the stale one is closed, a new one opened
  EXPECT_EQ(fake(fresh).id, 2);
  EXPECT_TRUE(fake(a).closed);
  EXPECT_EQ(p->Opening(), 1);
  for (int i = 0; i < 11; i++) {  // keep it fresh (never idle 10 s), let it grow old
    ASSERT_FALSE(p->Put(fresh));
    clock.Advance(std::chrono::seconds(9));
    fresh = *p->Get();
  }
  ASSERT_FALSE(p->Put(fresh));
  clock.Advance(std::chrono::seconds(9));
  EXPECT_EQ(fake(*p->Get()).id, 3);
}

TEST(ChannelPool, PingAndLifeCounter) {
  Dialer d;
  auto cfg = d.config(0, 5, 5);
  cfg.LifeCounter = 2;
  std::atomic<bool> healthy{true};
  cfg.Ping = [&](const ConnPtr&) { return healthy ? convoy::Error() : convoy::Error::New("dead"); };
  auto p = std::move(*NewChannelPool(cfg));
  ConnPtr a = *p->Get();  // handed out once
  ASSERT_FALSE(p->Put(a));
  a = *p->Get();  // twice
  ASSERT_FALSE(p->Put(a));
  EXPECT_TRUE(fake(a).closed);
  EXPECT_EQ(p->Len(), 0);
  ConnPtr b = *p->Get();
  ASSERT_FALSE(p->Put(b));
  healthy = false;
  ConnPtr c = *p->Get();
  EXPECT_TRUE(fake(b).closed);
  EXPECT_NE(fake(c).id, fake(b).id);
  EXPECT_EQ(static_cast<channelPool&>(*p).Ping(nullptr), ErrNilConn);
}

TEST(ChannelPool, WaitsAtTheCap) {
  Dialer d;
  auto p = std::move(*NewChannelPool(d.config(0, 1, 1)));
  ConnPtr first = *p->Get();
  ConnPtr second;
  std::thread waiter([&] { second = *p->Get(); });
  ASSERT_FALSE(p->Put(first));
  waiter.join();
  EXPECT_EQ(second, first);  // the very connection that came back

  std::thread opener([&] { second = *p->Get(); });
  ASSERT_FALSE(p->Close(first));  // closing through the pool frees a place
  opener.join();
  EXPECT_EQ(fake(second).id, 2);
}

TEST(ChannelPool, RaisingTheCapWakesAWaiter) {
  Dialer d;
  auto p = std::move(*NewChannelPool(d.config(0, 1, 1)));
  ConnPtr first = *p->Get();
  ConnPtr second;
  std::thread waiter([&] { second = *p->Get(); });
  ASSERT_FALSE(p->SetMaxCap(0));  // lowering wakes nobody and closes nothing
  EXPECT_FALSE(fake(first).closed);
  ASSERT_FALSE(p->SetMaxCap(2));
  waiter.join();
  EXPECT_EQ(fake(second).id, 2);
  EXPECT_EQ(p->Opening(), 2);
}

TEST(ChannelPool, NoIdleQueue) {
  Dialer d;
  auto p = std::move(*NewChannelPool(d.config(0, 2, 0)));
  ConnPtr a = *p->Get();
  ConnPtr b = *p->Get();
  ASSERT_FALSE(p->Put(a));  // no queue and nobody waiting: closed
  EXPECT_TRUE(fake(a).closed);
  EXPECT_EQ(p->Opening(), 1);
  ConnPtr c = *p->Get();  // the cap allows another
  EXPECT_EQ(fake(c).id, 3);
  EXPECT_EQ(p->Len(), 0);
}

TEST(ChannelPool, ForeignConnectionsAndRelease) {
  Dialer d;
  auto p = std::move(*NewChannelPool(d.config(1, 3, 3)));
  ASSERT_EQ(p->Put(nullptr), ErrNilConn);
  ASSERT_EQ(p->Close(nullptr), ErrNilConn);
  auto foreign = std::make_shared<FakeConn>(99);
  ASSERT_FALSE(p->Put(foreign));
  EXPECT_EQ(p->Len(), 2);
  EXPECT_EQ(p->Opening(), 1);

  ConnPtr out = *p->Get();
  p->Release();
  EXPECT_EQ(p->Len(), 0);
  EXPECT_EQ(p->Get().error(), ErrClosed);
  EXPECT_EQ(d.closed, 1);  // the idle one left in the queue
  // A connection that was out when the pool went is closed when it comes back.
  ASSERT_FALSE(p->Put(out));
  EXPECT_TRUE(fake(out).closed);
  ASSERT_FALSE(p->Close(out));
  p->Release();  // again: nothing
}

TEST(ChannelPool, ReleaseWakesWaiters) {
  Dialer d;
  auto p = std::move(*NewChannelPool(d.config(0, 1, 1)));
  ConnPtr a = *p->Get();
  convoy::Error err;
  std::thread waiter([&] {
    auto r = p->Get();
    if (!r) err = r.error();
  });
  p->Release();
  waiter.join();
  EXPECT_EQ(err, ErrClosed);
}

}  // namespace
}  // namespace metrics::pool
