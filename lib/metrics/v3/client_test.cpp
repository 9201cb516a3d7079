#include "lib/metrics/v3/client.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "lib/metrics/test_sink.h"
#include "lib/metrics/v3/diag.h"
#include "lib/platform/worker.h"

namespace metrics::v3 {
namespace {

using metrics::testing::Record;
using metrics::testing::Sink;

// Each test runs in its own process (CTest), so the diagnostic log is set up
// once per test and its lines are captured here.
class V3ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    diag::Settings s;
    s.vars = env::MapLookup({});
    s.plainOut = [this](diag::Level, std::string_view m) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(m);
    };
    ASSERT_TRUE(diag::Configure(std::move(s)));
    // A sequenced-packet agent: a datagram socket's queue holds only a few
    // datagrams, and a stalled test receiver would lose them to the deadline.
    agent_ = std::make_unique<Sink>(Sink::kSeqpacket, metrics::testing::socketPath("v3agent_seqpacket.sock"));
  }

  std::vector<ClientOption> opts(std::vector<ClientOption> more = {}) {
    SenderSettings s;
    s.vars = env::MapLookup({});
    s.candidates = std::vector<std::string>{agent_->addr()};
    s.log = [](LogLevel, std::string_view) {};
    s.writeDeadline = std::chrono::seconds(10);  // a loaded machine may stall the test receiver
    more.insert(more.begin(), SetSenderSettings(s));
    return more;
  }
  size_t logged(std::string_view needle) {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (auto& l : lines_) n += l.find(needle) != std::string::npos;
    return n;
  }
  std::map<std::string, double> sums() {
    std::map<std::string, double> out;
    for (auto& r : agent_->records()) out[r.name + "|" + r.tags] += std::stod(r.value);
    return out;
  }

  std::unique_ptr<Sink> agent_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

std::string faultOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const convoy::Fault& e) {
    return e.what();
  }
  return "";
}

TEST_F(V3ClientTest, RateEntryByteForByte) {
  auto c = NewClient("a", opts());
  auto m = c->NewMetric("b", {});
  ASSERT_FALSE(m->WithTags({})->Emit1(Incr(3)));
  c->Flush();
  ASSERT_TRUE(agent_->waitFor([&] { return agent_->datagrams().size() == 1; }));
  std::string want("\xDC\x00\x01\xDC\x00\x06\xDA\x00\x04" "emit" "\xDA\x00\x0C" "rate_counter" "\xDA\x00\x08" "a.b.rate"
                   "\xDA\x00\x01" "3" "\xDA\x00\x00\xDA\x00\x00", 3 + 3 + 7 + 15 + 11 + 4 + 3 + 3);
  EXPECT_EQ(agent_->datagrams()[0], want);
  c->Close();
}

TEST_F(V3ClientTest, ManyThreadsArriveSummedAfterClose) {
  auto c = NewClient("mt", opts({SetGlobalTags({{"g", "1"}})}));
  auto m = c->NewMetric("hits", {"series"});
  std::vector<std::jthread> ts;
  for (int t = 0; t < 16; t++) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 10000; i++) {
        (void)m->WithTagValues({"s" + std::to_string((i + t) % 100)})->Emit1(WithSuffix("").IncrCounter(1));
      }
    });
  }
  ts.clear();
  c->Close();
  ASSERT_TRUE(agent_->waitFor([&] {
    double total = 0;
    for (auto& [k, v] : sums()) total += v;
    return total == 160000;
  }));
  auto s = sums();
  EXPECT_EQ(s.size(), 100u);
  EXPECT_EQ(s["mt.hits|g=1|series=s7"], 1600);
}

TEST_F(V3ClientTest, CountersStoresAndTimers) {
  auto c = NewClient("k", opts());
  auto m = c->NewMetric("m", {"a", "b"});
  auto e = m->WithTags({{"b", "y"}, {"a", "x"}});  // out of declared order
  ASSERT_FALSE(e->Emit2(WithSuffix("zero").IncrCounter(5), WithSuffix("zero").IncrCounter(-5)));
  ASSERT_FALSE(e->Emit1(Store(1), {Store(2)}));
  for (int i = 1; i <= 3; i++) ASSERT_FALSE(e->Emit1(WithSuffix("lat").Observe(i)));
  c->Flush();
  ASSERT_TRUE(agent_->waitFor([&] { return agent_->records().size() == 4; }));
  c->Flush();  // nothing new: nothing sent
  auto rs = agent_->records();
  std::map<std::string, std::vector<std::string>> byName;
  for (auto& r : rs) byName[r.name].push_back(r.value + "/" + r.kind + "/" + r.tags);
  EXPECT_EQ(byName["k.m.store"], std::vector<std::string>{"2/store/a=x|b=y"});
  EXPECT_EQ(byName["k.m.lat"], (std::vector<std::string>{"1/timer/a=x|b=y", "2/timer/a=x|b=y", "3/timer/a=x|b=y"}));
  EXPECT_EQ(byName.count("k.m.zero"), 0u);
  c->Close();
  EXPECT_EQ(agent_->records().size(), 4u);
}

TEST_F(V3ClientTest, NamesAndFaults) {
  auto c = NewClient("p", opts());
  auto empty = NewClient("", opts());
  EXPECT_EQ(faultOf([&] { c->NewMetric(std::string(256, 'n'), {}); }), "invalid metrics name: " + std::string(256, 'n'));
  EXPECT_EQ(faultOf([&] { c->NewMetric("n", {"ok", "bad\x80"}); }), "invalid tag name: bad\x80");
  EXPECT_EQ(faultOf([&] { empty->NewMetric("", {}); }), "[Metrics(v3)] can not set both client and metric name empty");
  c->NewMetric("", {})->WithTags({})->Emit1(Incr(1));
  empty->NewMetric("n", {})->WithTags({})->Emit1(Incr(1));
  c->NewMetric("n", {})->WithTags({})->Emit1(Incr(1));
  c->Flush();
  empty->Flush();
  ASSERT_TRUE(agent_->waitFor([&] { return agent_->records().size() == 3; }));
  std::set<std::string> names;
  for (auto& r : agent_->records()) names.insert(r.name);
  EXPECT_EQ(names, (std::set<std::string>{"p.rate", "n.rate", "p.n.rate"}));
  c->Close();
  empty->Close();
}

TEST_F(V3ClientTest, TagErrors) {
  auto c = NewClient("t", opts());
  auto m = c->NewMetric("m", {"a", "b"});
  const std::pair<std::shared_ptr<Emitter>, std::string> cases[] = {
      {m->WithTags({{"a", "1"}, {"b", "2"}, {"c", "3"}}), "tag: [{a 1} {b 2} {c 3}] does not match length: 2"},
      {m->WithTags({{"z", "1"}}), "undefined tag name: z"},
      {m->WithTags({{"a", ""}}), "invalid tag value: "},
      {m->WithTagValues({"1"}), "tag values: [1] does not match length: 2"},
      {m->WithTagValues({"1", "\xC3\xA9"}), "invalid tag value: \xC3\xA9"},
  };
  for (const auto& [e, want] : cases) {
    EXPECT_EQ(e->Emit1(Incr(1)).Text(), want);
    EXPECT_EQ(e->Emit1(Incr(1)).Text(), want);  // the same error every time
  }
  TagIndex unsorted = m->NewTagIndex();
  m->AppendTag(unsorted, "b", "2");
  EXPECT_EQ(m->WithTagIndex(unsorted)->Emit1(Incr(1)).Text(), "unsorted tags, expect a, find b");
  TagIndex more = m->NewTagIndex();
  m->AppendTag(more, "a", "");
  EXPECT_EQ(more[0], "-");
  m->AppendTag(more, "b", "2");
  m->AppendTag(more, "c", "3");
  EXPECT_EQ(m->WithTagIndex(more)->Emit1(Incr(1)).Text(), "appended tags are more than defined");
  TagIndex fewer = m->NewTagIndex();
  m->AppendTag(fewer, "a", "1");
  EXPECT_EQ(m->WithTagIndex(fewer)->Emit1(Incr(1)).Text(), "the number of tags does not match defined");
  TagIndex ok = m->NewTagIndex();
  m->AppendTag(ok, "a", "1");
  m->AppendTag(ok, "b", "2");
  EXPECT_EQ(m->WithTagIndex(ok), m->WithTags({{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(m->WithTags({{"a", "1"}}), m->WithTagValues({"1", "-"}));  // an absent tag carries "-"
  auto bare = c->NewMetric("bare", {});
  EXPECT_EQ(bare->WithTagIndex(bare->NewTagIndex()), bare->WithTagValues({}));
  EXPECT_EQ(bare->WithTags({}), bare->WithTagValues({}));
  c->Close();
}

TEST_F(V3ClientTest, MetricCapAndClose) {
  auto c = NewClient("cap", opts());
  std::vector<std::shared_ptr<Metric>> ms;
  for (size_t i = 0; i < kMaxMetrics; i++) ms.push_back(c->NewMetric("m" + std::to_string(i), {}));
  auto extra = c->NewMetric("over", {});
  EXPECT_EQ(extra, noopMetricInstance());
  EXPECT_EQ(logged("metrics client keeps over 1024 metric instances, ignore new creation: over."), 1u);
  ms[0]->WithTags({})->Emit1(Incr(4));
  ms[0]->Close();  // sends what it holds
  ASSERT_TRUE(agent_->waitFor([&] { return agent_->records().size() == 1; }));
  EXPECT_NE(c->NewMetric("again", {}), noopMetricInstance());
  c->Close();
}

TEST_F(V3ClientTest, GlobalAndPlatformTags) {
  auto c = NewClient("g", opts({SetGlobalTags({{"a", "1"}}), SetGlobalTags({{"b", "2"}})}));
  c->NewMetric("m", {"x"})->WithTagValues({"v"})->Emit1(Incr(1));
  c->Close();
  ASSERT_TRUE(agent_->waitFor([&] { return agent_->records().size() == 1; }));
  EXPECT_EQ(agent_->records()[0].tags, "a=1|b=2|x=v");
  EXPECT_EQ(faultOf([&] { NewClient("g", opts({SetGlobalTags({{"k", ""}})})); }), "global tag k:"
                                                                                 " is not valid");
  VendorEnv e;
  e.vars = env::MapLookup({});
  e.hostIPV4 = [] { return "10.1.2.3"; };
  e.systemHostname = [] { return "web"; };
  e.idc = [] { return "lf"; };
  clientConfig cfg;
  SetCorralTags(e)(cfg);
  EXPECT_EQ(cfg.globalTags, "pod_name=-|_moniker=-|deploy_stage=-|_pod_ip=-|dc=lf|host=n1-002-003|cluster=default");
}

TEST_F(V3ClientTest, AgentAppearingAfterStart) {
  std::string path = metrics::testing::socketPath("v3late.sock");
  SenderSettings s;
  s.vars = env::MapLookup({});
  s.candidates = std::vector<std::string>{path};
  s.log = [](LogLevel, std::string_view) {};
  auto c = NewClient("late", {SetSenderSettings(s)});
  EXPECT_EQ(logged("metrics new writer error: metrics sdk can not get agent socket path:"), 1u);
  auto e = c->NewMetric("m", {})->WithTags({});
  e->Emit1(Incr(1));
  c->Flush();  // lost: nothing listens
  Sink late(Sink::kUnixgram, path);
  // The first datagram after the agent appears fails and triggers the new
  // search; a later one arrives.
  bool delivered = false;
  for (int attempt = 0; attempt < 30 && !delivered; attempt++) {
    e->Emit1(Incr(1));
    c->Flush();
    delivered = late.waitFor([&] { return !late.datagrams().empty(); }, std::chrono::seconds(1));
  }
  EXPECT_TRUE(delivered);
  c->Close();
}

TEST_F(V3ClientTest, ForeignWriterAndNoop) {
  struct Capture : Writer {
    std::shared_ptr<std::vector<std::string>> out = std::make_shared<std::vector<std::string>>();
    convoy::Result<size_t> Write(std::string_view d) override {
      out->emplace_back(d);
      return d.size();
    }
    convoy::Error Close() override { return {}; }
  };
  auto w = std::make_unique<Capture>();
  auto out = w->out;
  auto c = NewClient("w", {SetWriter(std::move(w))});
  c->NewMetric("m", {})->WithTags({})->Emit1(Store(5));
  c->Close();
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ(metrics::testing::decodeDatagram((*out)[0])[0].value, "5");

  auto noop = NewNoopClient();
  auto nm = noop->NewMetric("x", {"a"});
  EXPECT_EQ(nm->NewTagIndex().size(), 128u);
  EXPECT_FALSE(nm->WithTags({{"zz", "1"}})->Emit1(Incr(1)));
  noop->Flush();
  noop->Close();
}

// ---- stores --------------------------------------------------------------------------

TEST_F(V3ClientTest, ShardLimitAndRebuild) {
  convoy::ManualClock clock;
  Collector oneTree = [](size_t d, metric* m, int64_t fd, Validator v) { return std::make_unique<kdTree>(d, m, fd, v); };
  // An expiry of 60 s: the gc worker's own period is then 300 s, which the
  // steps below (2 x 120 s) never reach, so only the explicit GC runs.
  auto c = NewClient("s", opts({SetCollector(oneTree), SetClock(&clock), SetMetricsExpireDuration(std::chrono::seconds(60))}));
  auto m = std::static_pointer_cast<metric>(c->NewMetric("m", {"i"}));
  for (int i = 0; i < 8191; i++) ASSERT_FALSE(m->WithTagValues({std::to_string(i)})->Emit1(Incr(1)));
  for (int k = 0; k < 2; k++) {
    EXPECT_EQ(m->WithTagValues({"new"})->Emit1(Incr(1)).Text(), "s.m watermark at 8191, dropped");
  }
  EXPECT_EQ(logged("s.m watermark at 8191, dropped"), 1u);
  EXPECT_FALSE(m->WithTagValues({"5"})->Emit1(Incr(1)));  // existing sets still resolve

  // A second metric: 10 series, then 2 or 3 of them go quiet past the expiry.
  auto n = std::static_pointer_cast<metric>(c->NewMetric("n", {"i"}));
  for (int i = 0; i < 10; i++) n->WithTagValues({std::to_string(i)})->Emit1(Incr(1));
  n->matrix().Send(n->owner().nowNanos());
  clock.Advance(std::chrono::seconds(120));
  for (int i = 2; i < 10; i++) n->WithTagValues({std::to_string(i)})->Emit1(Incr(1));
  n->matrix().Send(n->owner().nowNanos());
  n->matrix().GC(n->owner().nowNanos());
  EXPECT_EQ(n->matrix().seriesCount(), 10);  // 2 of 10 expired: below 30 %, kept
  n->WithTagValues({"2"});                   // still found
  clock.Advance(std::chrono::seconds(120));
  for (int i = 3; i < 10; i++) n->WithTagValues({std::to_string(i)})->Emit1(Incr(1));
  n->matrix().Send(n->owner().nowNanos());
  n->matrix().GC(n->owner().nowNanos());
  EXPECT_EQ(n->matrix().seriesCount(), 7);  // 3 of 10: rebuilt without them
  for (int i = 3; i < 10; i++) n->WithTagValues({std::to_string(i)})->Emit1(Incr(1));
  EXPECT_EQ(n->matrix().seriesCount(), 7);
  n->WithTagValues({"0"})->Emit1(Incr(1));  // a dropped set comes back as a new series
  EXPECT_EQ(n->matrix().seriesCount(), 8);
  c->Close();
}

TEST_F(V3ClientTest, MapCollectorKeepsJoinedValuesApart) {
  auto c = NewClient("map", opts({SetCollector(newMap)}));
  auto m = c->NewMetric("m", {"x", "y"});
  EXPECT_NE(m->WithTagValues({"ab", "c"}), m->WithTagValues({"a", "bc"}));
  m->WithTagValues({"ab", "c"})->Emit1(Incr(1));
  m->WithTagValues({"a", "bc"})->Emit1(Incr(2));
  c->Close();
  ASSERT_TRUE(agent_->waitFor([&] { return agent_->datagrams().size() == 2; }));  // one packet per series
}

TEST_F(V3ClientTest, PacketsStayBelow64KiB) {
  auto c = NewClient("big", opts());
  auto m = c->NewMetric("m", {"k"});
  std::string pad(200, 'p');
  for (int i = 0; i < 2000; i++) m->WithTagValues({pad + std::to_string(i)})->Emit1(Incr(1));
  c->Close();
  ASSERT_TRUE(agent_->waitFor([&] { return agent_->records().size() == 2000; }));
  for (auto& d : agent_->datagrams()) {
    EXPECT_LE(d.size(), kMaxPacket);
    size_t count = (static_cast<unsigned char>(d[1]) << 8) | static_cast<unsigned char>(d[2]);
    EXPECT_EQ(metrics::testing::decodeDatagram(d).size(), count);
  }
}

TEST_F(V3ClientTest, EmitSendGcAndCloseAtOnce) {
  auto c = NewClient("race", opts({SetMetricsExpireDuration(std::chrono::nanoseconds(1))}));
  auto m = std::static_pointer_cast<metric>(c->NewMetric("m", {"s"}));
  std::atomic<bool> stop{false};
  std::vector<std::jthread> ts;
  for (int t = 0; t < 4; t++) {
    ts.emplace_back([&, t] {
      for (int i = 0; !stop; i++) {
        auto e = m->WithTagValues({"s" + std::to_string((i * 7 + t) % 50)});
        (void)e->Emit2(Incr(1), WithSuffix("t").Observe(i));
      }
    });
  }
  ts.emplace_back([&] {
    while (!stop) {
      m->matrix().Send(m->owner().nowNanos());
      m->matrix().GC(m->owner().nowNanos());
    }
  });
  ASSERT_TRUE(agent_->waitFor([&] { return agent_->datagrams().size() > 20; }));
  c->Close();
  stop = true;
  ts.clear();
}

TEST(V3Shards, ByHashOfTheValues) {
  std::vector<std::string> a{"x", "y"};
  uint32_t h = hashAdd(hashAdd(hashNew(), "x"), "y");
  EXPECT_EQ(shardingCollector::shardOf(a), h & 1023u);
}

}  // namespace
}  // namespace metrics::v3
