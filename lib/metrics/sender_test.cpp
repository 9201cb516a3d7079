#include "lib/metrics/sender.h"

#include <gtest/gtest.h>

#include "lib/env/stdlog.h"
#include "lib/metrics/test_sink.h"

namespace metrics {
namespace {

using testing::Sink;

TagEntry entry(std::string tb) { return std::make_shared<cachedTags>(cachedTags{std::move(tb)}); }

metricEntities counters46(size_t n) {
  metricEntities ms;
  TagEntry t = entry("op=put");
  for (size_t i = 0; i < n; i++) ms.push_back({kCounter, "svc", "req", 1, 0, t});
  return ms;
}

struct LogCapture {
  std::vector<std::string> lines;
  env::StdLogSink old;
  std::mutex mu;
  LogCapture() {
    old = env::SetStdLogSink([this](std::string_view l) {
      std::lock_guard lock(mu);
      lines.emplace_back(l);
    });
  }
  ~LogCapture() { env::SetStdLogSink(old); }
};

TEST(Sender, BatchOf1000SplitsBelow32768) {
  Sink sink(Sink::kSeqpacket, testing::socketPath("split_seqpacket.sock"));
  sender s(getOrCreateWriter(sink.addr()), true);
  metricEntities ms = counters46(1000);
  s.Send(ms);
  ASSERT_TRUE(sink.waitFor([&] { return sink.datagrams().size() == 2; }));
  auto ds = sink.datagrams();
  EXPECT_EQ(testing::decodeDatagram(ds[0]).size(), 712u);
  EXPECT_EQ(testing::decodeDatagram(ds[1]).size(), 288u);
  EXPECT_EQ(ds[0].size(), 3u + 712 * 46);
  EXPECT_LE(ds[0].size(), 32767u);
  // Two records make the 95-byte batch datagram.
  sink.clear();
  metricEntities two = counters46(2);
  s.Send(two);
  ASSERT_TRUE(sink.waitFor([&] { return sink.datagrams().size() == 1; }));
  EXPECT_EQ(sink.datagrams()[0].size(), 95u);
  EXPECT_EQ(sink.datagrams()[0].substr(0, 3), std::string("\xDC\x00\x02", 3));
}

TEST(Sender, SingleModeOneRecordPerDatagram) {
  Sink udp(Sink::kUdp);
  Sink gram(Sink::kUnixgram, testing::socketPath("single.sock"));
  Sink seq(Sink::kSeqpacket, testing::socketPath("single_seqpacket.sock"));
  for (Sink* sink : {&udp, &gram, &seq}) {
    sender s(getOrCreateWriter(sink->addr()), false);
    metricEntities ms{{kTimer, "", "lat", 12.5, 5, entry("")}, {kStore, "p", "q", -0.25, 0, entry("a=1")}};
    s.Send(ms);
    ASSERT_TRUE(sink->waitFor([&] { return sink->datagrams().size() == 2; })) << sink->addr();
    auto ds = sink->datagrams();
    EXPECT_EQ(ds[0].size(), 38u);
    auto r = testing::decodeDatagram(ds[1]);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].name, "p.q");
    EXPECT_EQ(r[0].value, "-0.25");
    EXPECT_EQ(r[0].tags, "a=1");
  }
}

TEST(Sender, OversizedRecordsAreDroppedWithALine) {
  LogCapture log;
  Sink sink(Sink::kUnixgram, testing::socketPath("big.sock"));
  sender batch(getOrCreateWriter(sink.addr()), true);
  // A record of 32765 bytes or more never fits a batch datagram.
  std::string name(32765 - 3 - 7 - 10 - 3 - 4 - 3 - 3, 'n');
  metricEntities ms{{kCounter, "", name, 1, 0, entry("")}, {kCounter, "", "small", 1, 0, entry("")}};
  ASSERT_EQ(ms[0].MarshalSize(), 32765u);
  batch.Send(ms);
  ASSERT_TRUE(sink.waitFor([&] { return sink.datagrams().size() == 1; }));
  auto rs = testing::decodeDatagram(sink.datagrams()[0]);
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].name, "small");

  // Single mode: an element over 65535 bytes would get a wrong 16-bit length.
  sink.clear();
  sender single(getOrCreateWriter(sink.addr()), false);
  metricEntities huge{{kStore, "", "x", 1, 0, entry(std::string(70000, 't'))}, {kStore, "", "ok", 2, 0, entry("")}};
  single.Send(huge);
  ASSERT_TRUE(sink.waitFor([&] { return sink.datagrams().size() == 1; }));
  EXPECT_EQ(testing::decodeDatagram(sink.datagrams()[0])[0].name, "ok");
  std::lock_guard lock(log.mu);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_NE(log.lines[0].find("[ERROR] basekit/metrics: counter '."), std::string::npos);
  EXPECT_NE(log.lines[0].find("' metrics too large"), std::string::npos);
}

TEST(Sender, CounterAggregationCanBeSwitchedOff) {
  Sink sink(Sink::kUnixgram, testing::socketPath("agg.sock"));
  sender s(getOrCreateWriter(sink.addr()), true);
  TagEntry t = entry("");
  metricEntities ms{{kCounter, "", "c", 1, 0, t}, {kCounter, "", "c", 2, 0, t}, {kCounter, "", "c", 3, 0, t}};
  s.SendCounter(ms);
  ASSERT_TRUE(sink.waitFor([&] { return sink.datagrams().size() == 1; }));
  auto rs = sink.records();
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].value, "6");
  sink.clear();
  s.DisableCounterAggregator(true);
  metricEntities again{{kCounter, "", "c", 1, 0, t}, {kCounter, "", "c", 2, 0, t}};
  s.SendCounter(again);
  ASSERT_TRUE(sink.waitFor([&] { return sink.datagrams().size() == 1; }));
  EXPECT_EQ(sink.records().size(), 2u);
}

TEST(Sender, AgentAddressAndProbe) {
  const std::pair<std::string, std::string> hosts[] = {
      {"", "127.0.0.1:9123"}, {" 10.0.0.5 ", "10.0.0.5:9123"}, {"fd00::1", "fd00::1:9123"}, {"  \t", "127.0.0.1:9123"}};
  for (const auto& [v, want] : hosts) {
    EXPECT_EQ(defaultAgentAddress(env::MapLookup({{"CORRAL_HOST_IP", v}})), want);
  }
  EXPECT_FALSE(isAgentSidecar(env::MapLookup({{"GAUGEHUB2_SIDECAR", "true"}})));
  EXPECT_EQ(defaultSocketCandidates(env::MapLookup({{"GAUGEHUB2_SIDECAR", "1"}})).front(),
            "/sidecar/sock/metric_sdk1_seqpacket.sock");
  EXPECT_EQ(defaultSocketCandidates(env::MapLookup({})).size(), 3u);

  Sink seq(Sink::kSeqpacket, testing::socketPath("probe_seqpacket.sock"));
  Sink gram(Sink::kUnixgram, testing::socketPath("probe.sock"));
  std::string missing = testing::socketPath("missing_seqpacket.sock");
  EXPECT_EQ(getSocketPath({missing, gram.addr(), seq.addr()}, false), gram.addr());
  EXPECT_EQ(getSocketPath({missing, seq.addr()}, false), seq.addr());
  EXPECT_EQ(getSocketPath({missing}, false), "");
  // A path that is not a socket of the right kind is tried and passed over.
  EXPECT_EQ(getSocketPath({gram.addr() + "x_seqpacket.sock", seq.addr()}, false), seq.addr());
}

TEST(Sender, DiscardingWriterSwitchesToTheProbedSocketOnce) {
  Sink seq(Sink::kSeqpacket, testing::socketPath("reprobe_seqpacket.sock"));
  AgentSettings a = CurrentAgentSettings();
  a.candidates = {seq.addr()};
  SetAgentSettings(a);
  sender s(getOrCreateWriter("blackhole"), false);
  EXPECT_TRUE(s.writer()->discarding());
  metricEntities ms = counters46(2);
  s.Send(ms);
  EXPECT_TRUE(s.batchMode());
  EXPECT_EQ(s.writer()->addr(), seq.addr());
  ASSERT_TRUE(seq.waitFor([&] { return seq.datagrams().size() == 1; }));
  EXPECT_EQ(testing::decodeDatagram(seq.datagrams()[0]).size(), 2u);  // one batch datagram
}

TEST(Sender, WriteFailuresReachNoCaller) {
  std::string path = testing::socketPath("gone.sock");
  sender s(getOrCreateWriter(path), false);
  metricEntities ms{{kStore, "", "x", 1, 0, entry("")}};
  s.Send(ms);  // nothing listens: the datagram is lost quietly
  Sink sink(Sink::kUnixgram, path);
  s.Send(ms);  // the next write connects again
  ASSERT_TRUE(sink.waitFor([&] { return sink.datagrams().size() == 1; }));
}

}  // namespace
}  // namespace metrics
