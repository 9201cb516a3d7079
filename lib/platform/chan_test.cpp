#include "lib/platform/chan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/platform/select.h"

namespace convoy {
namespace {

using namespace std::chrono_literals;

TEST(ChanTest, RendezvousSendWaitsForAReceiver) {
  Chan<int> ch;  // capacity 0
  EXPECT_TRUE(Is(ch.TrySend(1), ErrWouldBlock));
  EXPECT_EQ(ch.Len(), 0u);

  // A send nobody takes does not complete, and leaves nothing behind.
  auto [ctx, cancel] = WithCancel(Background());
  std::atomic<bool> returned{false};
  Error sendErr;
  std::thread sender([&, ctx = ctx] {
    sendErr = ch.Send(ctx, 7);
    returned = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(returned.load());
  cancel();
  sender.join();
  EXPECT_TRUE(Is(sendErr, ErrCanceled));
  EXPECT_TRUE(Is(ch.TryRecv().error(), ErrWouldBlock));

  // With a receiver waiting, the send completes with the value handed over.
  std::thread receiver([&] {
    auto v = ch.Recv(Background());
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, 8);
  });
  EXPECT_TRUE(ch.Send(Background(), 8).ok());
  receiver.join();
}

TEST(ChanTest, BufferedCloseDrainsThenReportsClosed) {
  Chan<std::unique_ptr<int>> ch(2);
  EXPECT_EQ(ch.Cap(), 2u);
  EXPECT_TRUE(ch.TrySend(std::make_unique<int>(1)).ok());
  EXPECT_TRUE(ch.Send(Background(), std::make_unique<int>(2)).ok());
  auto third = std::make_unique<int>(3);
  EXPECT_TRUE(Is(ch.TrySend(std::move(third)), ErrWouldBlock));
  ASSERT_NE(third, nullptr);  // a refused TrySend keeps the value
  EXPECT_EQ(ch.Len(), 2u);

  ch.Close();
  ch.Close();  // idempotent
  EXPECT_TRUE(ch.Closed());
  EXPECT_TRUE(Is(ch.TrySend(std::move(third)), ErrChanClosed));
  EXPECT_TRUE(Is(ch.Send(Background(), std::make_unique<int>(4)), ErrChanClosed));
  EXPECT_EQ(**ch.TryRecv(), 1);
  EXPECT_EQ(**ch.Recv(Background()), 2);
  EXPECT_TRUE(Is(ch.TryRecv().error(), ErrChanClosed));
  EXPECT_TRUE(Is(ch.Recv(Background()).error(), ErrChanClosed));
}

TEST(ChanTest, FullBufferKeepsOrderWhenABlockedSenderIsHandedOver) {
  Chan<int> ch(1);
  ASSERT_TRUE(ch.Send(Background(), 1).ok());
  std::thread sender([&] { EXPECT_TRUE(ch.Send(Background(), 2).ok()); });
  std::this_thread::sleep_for(10ms);  // let the sender block (either order must give 1, 2)
  EXPECT_EQ(*ch.Recv(Background()), 1);
  EXPECT_EQ(*ch.Recv(Background()), 2);
  sender.join();
  EXPECT_EQ(ch.Len(), 0u);
}

TEST(ChanTest, CloseWakesEveryBlockedSenderAndReceiver) {
  Chan<int> in, out;
  std::atomic<int> closedSeen{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&] {
      if (Is(in.Recv(Background()).error(), ErrChanClosed)) ++closedSeen;
    });
    ts.emplace_back([&, i] {
      if (Is(out.Send(Background(), i), ErrChanClosed)) ++closedSeen;
    });
  }
  std::this_thread::sleep_for(20ms);
  in.Close();
  out.Close();
  for (auto& t : ts) t.join();
  EXPECT_EQ(closedSeen.load(), 8);
}

TEST(ChanTest, RecvObservesContextDeadlineOnManualClock) {
  ManualClock clock;
  auto [ctx, cancel] = WithTimeout(Background(), 5s, &clock);
  Chan<int> ch;
  Result<int> got = 0;
  std::thread t([&, ctx = ctx] { got = ch.Recv(ctx); });
  std::this_thread::sleep_for(10ms);  // mostly asleep in Recv by now; either way it must end
  clock.Advance(5s);
  t.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(Is(got.error(), ErrDeadlineExceeded));
  // A context that has already ended fails the call even when it could go.
  Chan<int> buffered(1);
  EXPECT_TRUE(Is(buffered.Send(ctx, 1), ErrDeadlineExceeded));
  EXPECT_EQ(buffered.Len(), 0u);
}

// Many senders and receivers, the channel closed while they run: every value
// whose send succeeded is received exactly once, and no other value is. With
// `impatient`, every operation also races a very short deadline.
void stressClose(size_t capacity, bool impatient) {
  constexpr int kSenders = 8, kReceivers = 8;
  Chan<int> ch(capacity);
  std::vector<std::vector<int>> sent(kSenders), received(kReceivers);
  std::atomic<int> total{0};
  std::vector<std::thread> ts;
  for (int s = 0; s < kSenders; ++s) {
    ts.emplace_back([&, s] {
      for (int i = 0;; ++i) {
        int v = s * 1'000'000 + i;
        Error err;
        if (impatient) {
          auto [ctx, cancel] = WithTimeout(Background(), 20us);
          err = ch.Send(ctx, v);
          if (Is(err, ErrDeadlineExceeded)) continue;
        } else {
          err = ch.Send(Background(), v);
        }
        if (err) {
          EXPECT_TRUE(Is(err, ErrChanClosed));
          return;
        }
        sent[s].push_back(v);
      }
    });
  }
  for (int r = 0; r < kReceivers; ++r) {
    ts.emplace_back([&, r] {
      for (;;) {
        Result<int> v;
        if (impatient) {
          auto [ctx, cancel] = WithTimeout(Background(), 20us);
          v = ch.Recv(ctx);
          if (!v && Is(v.error(), ErrDeadlineExceeded)) continue;
        } else {
          v = ch.Recv(Background());
        }
        if (!v) {
          EXPECT_TRUE(Is(v.error(), ErrChanClosed));
          return;
        }
        received[r].push_back(*v);
        ++total;
      }
    });
  }
  while (total.load() < 20'000) std::this_thread::yield();
  ch.Close();
  for (auto& t : ts) t.join();

  std::vector<int> all_sent, all_received;
  for (auto& v : sent) all_sent.insert(all_sent.end(), v.begin(), v.end());
  for (auto& v : received) all_received.insert(all_received.end(), v.begin(), v.end());
  std::sort(all_sent.begin(), all_sent.end());
  std::sort(all_received.begin(), all_received.end());
  EXPECT_EQ(std::adjacent_find(all_received.begin(), all_received.end()), all_received.end());
  EXPECT_EQ(all_sent, all_received);
}

TEST(ChanTest, StressSixteenThreadsCloseInTheMiddle) {
  for (bool impatient : {false, true}) {
    for (size_t cap : {0u, 1u, 64u}) {
      SCOPED_TRACE(testing::Message() << "capacity " << cap << (impatient ? ", impatient" : ""));
      stressClose(cap, impatient);
    }
  }
}

TEST(SelectTest, PollDefaultAndReadyCases) {
  Chan<int> a(1), b(1);
  {
    Select sel;
    std::optional<int> got;
    sel.Recv(a, &got);
    EXPECT_EQ(sel.Poll(), Select::kDefault);
  }
  ASSERT_TRUE(b.TrySend(5).ok());
  Select sel;
  std::optional<int> fromA, fromB;
  const int ia = sel.Recv(a, &fromA);
  const int ib = sel.Recv(b, &fromB);
  EXPECT_NE(ia, ib);
  EXPECT_EQ(sel.Poll(), ib);
  EXPECT_EQ(fromB, 5);
  EXPECT_FALSE(fromA.has_value());
  EXPECT_EQ(sel.Poll(), Select::kDefault);  // reusable; nothing ready now

  // A closed channel's receive case fires with nothing.
  a.Close();
  EXPECT_EQ(sel.Poll(), ia);
  EXPECT_TRUE(sel.Closed());
  EXPECT_FALSE(fromA.has_value());
}

TEST(SelectTest, SendCaseIsSpentOnceItFiresAndFailsOnClosed) {
  Chan<std::string> ch(4);
  Select sel;
  const int is = sel.Send(ch, std::string("x"));
  EXPECT_EQ(sel.Poll(), is);
  EXPECT_FALSE(sel.Closed());
  EXPECT_EQ(sel.Poll(), Select::kDefault);  // room remains, but the value went
  EXPECT_EQ(ch.Len(), 1u);

  Chan<std::string> closed(4);
  closed.Close();
  Select sel2;
  const int ic = sel2.Send(closed, std::string("y"));
  EXPECT_EQ(sel2.Poll(), ic);
  EXPECT_TRUE(sel2.Closed());
}

TEST(SelectTest, WaitEndsByDeadlineContextOrDoneCase) {
  ManualClock clock;
  Context base = WithClock(Background(), clock);
  Chan<int> never;

  {  // Deadline on the context's clock.
    Select sel;
    sel.Recv(never);
    Result<int> r = 0;
    std::thread t([&] { r = sel.WaitFor(base, 10s); });
    // The deadline timer is the only one pending once the select sleeps.
    ASSERT_TRUE(clock.WaitForTimers(1));
    clock.Advance(9s);
    EXPECT_EQ(clock.PendingTimers(), 1u);
    clock.Advance(1s);
    t.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded));
  }
  {  // The waiting context is canceled.
    auto [ctx, cancel] = WithCancel(base);
    Select sel;
    sel.Recv(never);
    Result<int> r = 0;
    std::thread t([&, ctx = ctx] { r = sel.Wait(ctx); });
    std::this_thread::sleep_for(10ms);
    cancel();
    t.join();
    EXPECT_TRUE(Is(r.error(), ErrCanceled));
  }
  {  // Another context's end as a case.
    auto [stop, stopCancel] = WithCancel(base);
    Select sel;
    sel.Recv(never);
    const int idone = sel.Done(stop);
    Result<int> r = Unexpected(Error::New("unset"));
    std::thread t([&] { r = sel.Wait(base); });
    std::this_thread::sleep_for(10ms);
    stopCancel();
    t.join();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, idone);
    EXPECT_EQ(sel.Poll(), idone);  // stays ready
  }
  {  // A value arriving before the deadline wins and the timer is gone.
    Chan<int> ch;
    Select sel;
    std::optional<int> got;
    const int ir = sel.Recv(ch, &got);
    Result<int> r = 0;
    std::thread t([&] { r = sel.WaitFor(base, 10s); });
    ASSERT_TRUE(ch.Send(base, 42).ok());
    t.join();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, ir);
    EXPECT_EQ(got, 42);
    EXPECT_EQ(clock.PendingTimers(), 0u);
  }
}

TEST(SelectTest, ChoosesFairlyAmongReadyCases) {
  Chan<int> a(1000), b(1000);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(a.TrySend(i).ok());
    ASSERT_TRUE(b.TrySend(i).ok());
  }
  int fromA = 0;
  Select fair;
  const int fa = fair.Recv(a);
  fair.Recv(b);
  for (int i = 0; i < 1000; ++i) fromA += fair.Wait(Background()).value() == fa;
  EXPECT_GT(fromA, 300);
  EXPECT_LT(fromA, 700);
}

// Senders and receivers each select over two channels (one rendezvous, one
// buffered) while both are closed mid-way: every value sent is received once.
TEST(SelectTest, StressSixteenThreadsOverTwoChannels) {
  constexpr int kSenders = 8, kReceivers = 8;
  Chan<int> a(0), b(4);
  std::vector<std::vector<int>> sent(kSenders), received(kReceivers);
  std::atomic<int> total{0};
  std::vector<std::thread> ts;
  for (int s = 0; s < kSenders; ++s) {
    ts.emplace_back([&, s] {
      for (int i = 0;; ++i) {
        int v = s * 1'000'000 + i;
        Select sel;
        sel.Send(a, v);
        sel.Send(b, v);
        auto r = sel.Wait(Background());
        ASSERT_TRUE(r.has_value());
        if (sel.Closed()) return;  // one of them closed: stop sending
        sent[s].push_back(v);
      }
    });
  }
  for (int r = 0; r < kReceivers; ++r) {
    ts.emplace_back([&, r] {
      bool aOpen = true, bOpen = true;
      while (aOpen || bOpen) {
        Select sel;
        std::optional<int> va, vb;
        int ia = aOpen ? sel.Recv(a, &va) : -2;
        if (bOpen) sel.Recv(b, &vb);
        auto fired = sel.Wait(Background());
        ASSERT_TRUE(fired.has_value());
        std::optional<int>& v = *fired == ia ? va : vb;
        if (!v) {
          (*fired == ia ? aOpen : bOpen) = false;
          continue;
        }
        received[r].push_back(*v);
        ++total;
      }
    });
  }
  while (total.load() < 20'000) std::this_thread::yield();
  a.Close();
  b.Close();
  for (auto& t : ts) t.join();

  std::vector<int> all_sent, all_received;
  for (auto& v : sent) all_sent.insert(all_sent.end(), v.begin(), v.end());
  for (auto& v : received) all_received.insert(all_received.end(), v.begin(), v.end());
  std::sort(all_sent.begin(), all_sent.end());
  std::sort(all_received.begin(), all_received.end());
  EXPECT_EQ(std::adjacent_find(all_received.begin(), all_received.end()), all_received.end());
  EXPECT_EQ(all_sent, all_received);
}

}  // namespace
}  // namespace convoy
