#include "lib/metrics/v3/sender.h"

#include <gtest/gtest.h>

#include <mutex>

#include "lib/metrics/test_sink.h"
#include "lib/metrics/v3/wire.h"

namespace metrics::v3 {
namespace {

using metrics::testing::Sink;

struct Logs {
  std::mutex mu;
  std::vector<std::string> lines;
  LogFn fn() {
    return [this](LogLevel, std::string_view l) {
      std::lock_guard lock(mu);
      lines.emplace_back(l);
    };
  }
  size_t count(std::string_view needle) {
    std::lock_guard lock(mu);
    size_t n = 0;
    for (auto& l : lines) n += l.find(needle) != std::string::npos;
    return n;
  }
};

Buffer oneEntry(std::string_view name) {
  Buffer d = newDatagram();
  marshalEntry(d, name, "", kCounter, 1, 0, "", {}, {});
  FillArrayHeader(d, 0, 1);
  return d;
}

TEST(V3Sender, Candidates) {
  SenderSettings s;
  s.vars = env::MapLookup({{"TALLYHUB_SIDECAR", "1"}});
  EXPECT_EQ(agentSockCandidates(s).size(), 2u);
  s.vars = env::MapLookup({{"TALLYHUB_SIDECAR", "true"}});
  EXPECT_EQ(agentSockCandidates(s).size(), 3u);
}

TEST(V3Sender, SearchAndDelivery) {
  Logs logs;
  Sink seq(Sink::kSeqpacket, metrics::testing::socketPath("v3_seqpacket.sock"));
  SenderSettings s;
  s.candidates = std::vector<std::string>{metrics::testing::socketPath("v3_missing.sock"), seq.addr()};
  s.debug = true;
  s.log = logs.fn();
  auto [w, err] = NewAgentWriter(s);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(logs.count("didn't found the socket file"), 1u);
  EXPECT_EQ(logs.count("using socket path: " + seq.addr()), 1u);
  sender out(std::move(w), s);
  out.emit(oneEntry("x"));
  ASSERT_TRUE(seq.waitFor([&] { return seq.datagrams().size() == 1; }));
  EXPECT_EQ(seq.records()[0].name, "x");
  out.close();
}

TEST(V3Sender, AgentAppearingLaterIsFound) {
  Logs logs;
  std::string path = metrics::testing::socketPath("v3_late.sock");
  SenderSettings s;
  s.candidates = std::vector<std::string>{path};
  s.inCorral = true;
  s.log = logs.fn();
  auto [w, err] = NewAgentWriter(s);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("metrics sdk can not get agent socket path: "), std::string::npos);
  sender out(std::move(w), s);
  out.emit(oneEntry("lost"));  // 3 failed writes, then a search that finds nothing
  EXPECT_EQ(logs.count("metrics write message error: socket does not init"), 1u);
  EXPECT_EQ(logs.count("metrics socket re-connect error"), 1u);
  Sink gram(Sink::kUnixgram, path);
  out.emit(oneEntry("first"));  // fails again, but the search now connects
  out.emit(oneEntry("second"));
  ASSERT_TRUE(gram.waitFor([&] { return gram.datagrams().size() == 1; }));
  EXPECT_EQ(gram.records()[0].name, "second");
}

TEST(V3Sender, ForeignWriterIsNeverReplaced) {
  struct Failing : Writer {
    int* writes;
    explicit Failing(int* w) : writes(w) {}
    convoy::Result<size_t> Write(std::string_view) override {
      ++*writes;
      return convoy::Unexpected(convoy::Error::New("nope"));
    }
    convoy::Error Close() override { return {}; }
  };
  int writes = 0;
  Logs logs;
  SenderSettings s;
  s.inCorral = true;
  s.log = logs.fn();
  s.candidates = std::vector<std::string>{};
  sender out(std::make_unique<Failing>(&writes), s);
  out.emit(oneEntry("x"));
  EXPECT_EQ(writes, 3);
  EXPECT_EQ(logs.count("re-connecting"), 0u);
}

}  // namespace
}  // namespace metrics::v3
