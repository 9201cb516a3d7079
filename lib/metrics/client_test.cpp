#include "lib/metrics/client.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

#include "lib/env/stdlog.h"
#include "lib/metrics/test_sink.h"

namespace metrics {
namespace {

using testing::Record;
using testing::Sink;

// CTest runs each test in its own process: the runtime starts once per test,
// with the probe pointed at this test's agent socket.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    agent_ = std::make_unique<Sink>(Sink::kSeqpacket, testing::socketPath("agent_seqpacket.sock"));
    RuntimeSettings s;
    s.vars = env::MapLookup({});
    s.socketCandidates = std::vector<std::string>{testing::socketPath("absent.sock"), agent_->addr()};
    s.flushPeriod = std::chrono::milliseconds(50);
    s.environmentTags = [] { return std::vector<T>{Tag("dc", "testdc"), Tag("host", "")}; };
    ASSERT_TRUE(ConfigureRuntime(std::move(s)));
    StartRuntime();
  }

  // Records of the name (full name) seen by the agent so far.
  std::vector<Record> named(Sink& sink, const std::string& name) {
    std::vector<Record> out;
    for (auto& r : sink.records()) {
      if (r.name == name) out.push_back(r);
    }
    return out;
  }
  double sum(Sink& sink, const std::string& name) {
    double total = 0;
    for (auto& r : named(sink, name)) total += std::stod(r.value);
    return total;
  }

  std::unique_ptr<Sink> agent_;
};

TEST_F(ClientTest, DeclarationsAndChecks) {
  auto c = NewDefaultMetricsClientV2("chk", false);
  EXPECT_EQ(c->EmitCounter("a", 1), ErrEmitUndefined);
  EXPECT_FALSE(c->DefineCounter("a"));
  EXPECT_FALSE(c->EmitCounter("a", 1));
  EXPECT_EQ(c->EmitTimer("a", 1), ErrEmitBadType);
  EXPECT_EQ(c->DefineTimer("a"), ErrDuplicatedName);
  EXPECT_FALSE(c->DefineCounter("a"));
  EXPECT_FALSE(c->DefineStore("s"));
  EXPECT_FALSE(c->EmitStoreWithTime("s", 1, convoy::TimePoint(std::chrono::seconds(1700000000))));
  EXPECT_FALSE(c->DefineMeter("m"));
  EXPECT_EQ(c->EmitStoreWithTime("m", 1, {}), ErrEmitBadType);
  EXPECT_EQ(c->EmitCounter("", 1), ErrEmitUndefined);

  auto free = NewDefaultMetricsClientV2("chk", true);
  EXPECT_NE(free, c);
  EXPECT_EQ(NewDefaultMetricsClientV2("chk", false), c);
  EXPECT_FALSE(free->DefineCounter("x"));
  EXPECT_FALSE(free->EmitTimer("x", 1));  // no declarations kept
  EXPECT_EQ(free->EmitCounter("", 1), ErrMetricsName);
  EXPECT_EQ(free->EmitCounter(std::string(256, 'n'), 1), ErrMetricsName);
}

TEST_F(ClientTest, ValuesAndTimeStamps) {
  auto c = NewDefaultMetricsClientV2("val", true);
  const MetricValue bad[] = {MetricValue("1"), MetricValue(true), MetricValue(std::nan("")),
                             MetricValue(std::numeric_limits<double>::infinity()), MetricValue(nullptr)};
  for (const auto& v : bad) EXPECT_EQ(c->EmitStore("bad", v), ErrUnknownValue);
  EXPECT_FALSE(c->EmitTimer("dur", std::chrono::duration<double, std::milli>(1.5)));
  EXPECT_FALSE(c->EmitTimer("dur", std::chrono::milliseconds(2)));
  EXPECT_FALSE(c->EmitStore("u8", static_cast<uint8_t>(200)));
  EXPECT_FALSE(c->EmitStoreWithTime("ts", 0.29, convoy::TimePoint(std::chrono::seconds(1700000000))));
  c->Flush();
  ASSERT_TRUE(agent_->waitFor([&] { return named(*agent_, "val.ts").size() == 1; }));
  auto dur = named(*agent_, "val.dur");
  ASSERT_EQ(dur.size(), 2u);
  EXPECT_EQ(dur[0].value, "1500000");
  EXPECT_EQ(dur[1].value, "2000000");
  auto ts = named(*agent_, "val.ts")[0];
  EXPECT_EQ(ts.kind, "ts_store");
  EXPECT_EQ(ts.value, "0.28999");
  EXPECT_EQ(ts.ts, "1700000000");
  EXPECT_EQ(ts.tags, "dc=testdc");  // the environment tags follow the caller's (none here)
  EXPECT_TRUE(named(*agent_, "val.bad").empty());
}

TEST_F(ClientTest, CountersOfOneTagListAreSummed) {
  auto c = NewDefaultMetricsClientV2("sum", true);
  for (int v : {1, 2, 3}) ASSERT_FALSE(c->EmitCounter("hits", v, {Tag("op", "get")}));
  ASSERT_FALSE(c->EmitCounter("hits", 10, {Tag("op", "put")}));
  c->Flush();
  ASSERT_TRUE(agent_->waitFor([&] { return named(*agent_, "sum.hits").size() == 2; }));
  auto rs = named(*agent_, "sum.hits");
  EXPECT_EQ(rs[0].value, "6");
  EXPECT_EQ(rs[0].tags, "op=get|dc=testdc");
  EXPECT_EQ(rs[1].value, "10");
}

TEST_F(ClientTest, ManyThreadsArriveSummedAfterTheFlushPeriod) {
  auto c = NewDefaultMetricsClientV2("mt", true);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 16; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10000; i++) (void)c->EmitCounter("inc", 1, {Tag("shard", std::to_string(t % 4))});
    });
  }
  threads.clear();
  // No explicit flush: the process-wide flusher and the send workers deliver.
  ASSERT_TRUE(agent_->waitFor([&] { return sum(*agent_, "mt.inc") == 160000; })) << sum(*agent_, "mt.inc");
  // Batch datagrams went through the probed socket.
  for (const auto& d : agent_->datagrams()) EXPECT_EQ(static_cast<unsigned char>(d[0]), 0xDC);
}

TEST_F(ClientTest, ExplicitAddressSendsSingleRecords) {
  Sink udp(Sink::kUdp);
  auto c = NewMetricsClientV2(udp.addr(), "one", true);
  for (int i = 0; i < 3; i++) ASSERT_FALSE(c->EmitStore("g", i));
  c->Flush();
  ASSERT_TRUE(udp.waitFor([&] { return udp.datagrams().size() == 3; }));
  for (const auto& d : udp.datagrams()) {
    EXPECT_EQ(static_cast<unsigned char>(d[1]), 0x00);  // array of 6: a lone record
    EXPECT_EQ(testing::decodeDatagram(d).size(), 1u);
  }
}

TEST_F(ClientTest, FullBatchLeavesAndBlockingSendsInline) {
  Sink gram(Sink::kUnixgram, testing::socketPath("block.sock"));
  auto c = NewMetricsClientV2(gram.addr(), "blk", true);
  c->SetBlock(true);
  for (int i = 0; i < 999; i++) ASSERT_FALSE(c->EmitStore("g", i));
  EXPECT_TRUE(gram.datagrams().empty() || gram.datagrams().size() < 999);
  ASSERT_FALSE(c->EmitStore("g", 999));
  // The 1000th call returned after the batch was written: it is all there.
  ASSERT_TRUE(gram.waitFor([&] { return gram.datagrams().size() == 1000; }));
}

TEST_F(ClientTest, OwnFlushLoop) {
  auto c = NewDefaultMetricsClientV2("own", true);
  c->SetFlushInterval(std::chrono::microseconds(500));
  EXPECT_FALSE(c->hasOwnFlushLoop());
  c->SetFlushInterval(std::chrono::milliseconds(20));
  EXPECT_TRUE(c->hasOwnFlushLoop());
  ASSERT_FALSE(c->EmitStore("g", 4));
  ASSERT_TRUE(agent_->waitFor([&] { return named(*agent_, "own.g").size() == 1; }));
}

TEST_F(ClientTest, FlushWithNothingPendingSendsNothing) {
  Sink gram(Sink::kUnixgram, testing::socketPath("idle.sock"));
  auto c = NewMetricsClientV2(gram.addr(), "idle", true);
  c->Flush();
  ASSERT_FALSE(c->EmitStore("g", 1));
  c->Flush();
  c->Flush();
  ASSERT_TRUE(gram.waitFor([&] { return gram.datagrams().size() == 1; }));
  // The flusher keeps running; nothing further arrives for this client.
  auto other = NewMetricsClientV2(gram.addr(), "idle2", true);
  ASSERT_FALSE(other->EmitStore("g", 1));
  ASSERT_TRUE(gram.waitFor([&] { return gram.datagrams().size() == 2; }));
  EXPECT_EQ(gram.records()[1].name, "idle2.g");
}

TEST_F(ClientTest, DeprecatedClient) {
  auto free = NewDefaultMetricsClient("dep", true);
  EXPECT_FALSE(free->EmitCounter("undeclared", 1, ""));
  EXPECT_FALSE(free->EmitCounter(std::string(300, 'l'), 1, ""));

  auto c = NewDefaultMetricsClient("", false);
  EXPECT_EQ(NewDefaultMetricsClient("", false), c);
  EXPECT_FALSE(c->DefineCounter("n", "a"));
  EXPECT_EQ(c->EmitCounter("n", 1, "b"), ErrEmitUndefined);
  EXPECT_FALSE(c->DefineStore("s", "a"));
  EXPECT_EQ(c->EmitTimer("s", 1, "a"), ErrEmitBadType);
  EXPECT_EQ(c->DefineTimer("s", "a"), ErrDuplicatedName);
  EXPECT_FALSE(c->DefineStore("bare", ""));
  EXPECT_FALSE(c->EmitStore("bare", 1, "", {{"b", "1"}, {"a", "2"}}));
  EXPECT_FALSE(c->EmitCounter("n", 2, "a"));
  free->Flush();
  c->Flush();
  ASSERT_TRUE(agent_->waitFor([&] { return named(*agent_, "bare").size() == 1 && named(*agent_, "a.n").size() == 1; }));
  EXPECT_EQ(named(*agent_, "bare")[0].tags, "a=2|b=1|dc=testdc");
  EXPECT_EQ(named(*agent_, "dep." + std::string(300, 'l')).size(), 1u);
}

TEST_F(ClientTest, CounterHandles) {
  auto c = NewDefaultMetricsClientV2("h", false);
  auto a = c->RegisterCounter("req", {Tag("op", "put")});
  ASSERT_TRUE(a);
  EXPECT_EQ(c->RegisterCounter("req", {Tag("op", "put")}).error(), ErrDuplicatedName);
  EXPECT_TRUE(c->RegisterRateCounter("req", {Tag("op", "put")}));
  EXPECT_EQ(c->RegisterCounter("x", {Tag("op", "a"), Tag("op", "b")}).error(), ErrDuplicatedTag);
  EXPECT_EQ(c->RegisterCounter("x", {Tag("op", "")}).error(), ErrMetricsTagValue);
  EXPECT_EQ(c->RegisterCounter("x", {Tag("", "v")}).error(), ErrMetricsTagName);
  EXPECT_EQ(c->RegisterTimer(std::string(256, 'n')).error(), ErrMetricsName);

  Counter& h = **a;
  h.Incr(5);
  EXPECT_EQ(h.Incr(3), 8);
  c->Flush();
  ASSERT_TRUE(agent_->waitFor([&] { return named(*agent_, "h.req").size() == 1; }));
  EXPECT_EQ(named(*agent_, "h.req")[0].value, "8");
  c->Flush();  // nothing new
  h.Incr(2);   // total 10
  c->Flush();
  ASSERT_TRUE(agent_->waitFor([&] { return named(*agent_, "h.req").size() == 2; }));
  EXPECT_EQ(named(*agent_, "h.req")[1].value, "2");
  h.Incr(-3);  // 7: a fall reports nothing
  EXPECT_FALSE(h.Flush());
  h.Incr(5);  // 12: growth of 5 from 7
  c->Flush();
  ASSERT_TRUE(agent_->waitFor([&] { return named(*agent_, "h.req").size() == 3; }));
  EXPECT_EQ(named(*agent_, "h.req")[2].value, "5");
}

TEST_F(ClientTest, TimerHandles) {
  Sink gram(Sink::kUnixgram, testing::socketPath("timer.sock"));
  auto c = NewMetricsClientV2(gram.addr(), "t", true);
  auto h = c->RegisterTimer("lat");
  ASSERT_TRUE(h);
  Timer& t = **h;
  for (int i = 0; i < 1000; i++) t.Add(i);  // spread over 16 shards: none fills
  EXPECT_EQ(t.Count(), 1000);
  EXPECT_TRUE(gram.datagrams().empty());
  t.AddDuration(std::chrono::milliseconds(2));
  c->SetBlock(true);
  c->Flush();
  ASSERT_TRUE(gram.waitFor([&] { return gram.datagrams().size() == 1001; }));
  std::vector<double> values;
  for (auto& r : gram.records()) values.push_back(std::stod(r.value));
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values.back(), 2000000);
  EXPECT_EQ(values[999], 999);
  EXPECT_EQ(std::accumulate(values.begin(), values.begin() + 1000, 0.0), 999 * 1000 / 2);
}

TEST_F(ClientTest, TimerShardFillsAndLeavesAsOneBatch) {
  auto c = NewDefaultMetricsClientV2("tf", true);
  auto h = c->RegisterTimer("v");
  ASSERT_TRUE(h);
  for (int i = 0; i < 16000; i++) (**h).Add(1);  // every shard reaches 1000
  ASSERT_TRUE(agent_->waitFor([&] { return named(*agent_, "tf.v").size() == 16000; }));
}

TEST(ClientQueue, FullQueueDropsTheBatch) {
  RuntimeSettings s;
  s.vars = env::MapLookup({});
  s.socketCandidates = std::vector<std::string>{};
  s.sendWorkers = 0;  // nothing drains the queue
  s.queueCapacity = 1;
  s.environmentTags = [] { return std::vector<T>{}; };
  ASSERT_TRUE(ConfigureRuntime(std::move(s)));
  auto c = NewMetricsClientV2(testing::socketPath("nowhere.sock"), "q", true);
  for (int i = 0; i < 999; i++) ASSERT_FALSE(c->EmitStore("g", i));
  EXPECT_FALSE(c->EmitStore("g", 999));  // queued
  for (int i = 0; i < 999; i++) ASSERT_FALSE(c->EmitStore("g", i));
  EXPECT_EQ(c->EmitStore("g", 999), ErrEmitBufferFull);
  EXPECT_FALSE(c->EmitStore("g", 1));  // the next one starts a new batch
}

}  // namespace
}  // namespace metrics
