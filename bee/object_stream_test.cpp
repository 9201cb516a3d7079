// The metered stream: batches of bandwidth, the length it keeps to, the
// checksum taps, commit and roll-back, and the waits that end with the run.
#include "bee/object_stream.h"

#include <thread>

#include <gtest/gtest.h>

#include "bee/test_util.h"
#include "bee/timings.h"
#include "common/errors.h"
#include "tests/harness/recording_metrics.h"
#include "tests/harness/skip_clock.h"

namespace convoy::bee {
namespace {

using namespace testutil;
using convoy::tests::harness::RecordingMetrics;
using convoy::tests::harness::SkipClock;

class ObjectStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.Crc64Enable = true;
    env.Md5Enable = true;
    env.AccountID = "21";
    env.TaskName = "task";
    env.Tag = "w1";
    env.LimiterKey = "qk";
    saved = GlobalTransferTimings();
    GlobalTransferTimings().clock = &clock;
  }
  void TearDown() override { GlobalTransferTimings() = saved; }
  StreamEnv env;
  SkipClock clock;
  TransferTimings saved;
};

TEST_F(ObjectStreamTest, OneMebibyteIn32KiBReadsDrawsTwoBatchesOnEveryKey) {
  ScriptedQuota q;
  env.limiterClient = &q;
  RecordingMetrics rec;
  const std::string data = pattern(1 << 20);
  PieceReader src(data, 1 << 20);
  ObjectStream s(env, Background(), "obj", &src, static_cast<int64_t>(data.size()));
  auto out = readAll(s, 32 * 1024);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, data);
  for (const std::string key : {"convoy/rate/task_qk/write", "convoy/rate/account21/write", "convoy/rate/cluster/write"}) {
    auto calls = q.On(key);
    ASSERT_EQ(calls.size(), 2u) << key;
    EXPECT_EQ(calls[0].count, kQosSize);
    EXPECT_EQ(calls[0].method, "read");
  }
  EXPECT_EQ(rec.Named("object.stream.qos.size").size(), 2u);
  EXPECT_EQ(*s.Crc64(), lzmaCrc(data));
  EXPECT_EQ(*s.Md5Sum(), evpMd5(data));
  EXPECT_EQ(s.Transferred(), 1 << 20);
}

TEST_F(ObjectStreamTest, KeepsToItsLength) {
  const std::string data = pattern(1000);
  struct Case {
    int64_t length;
    size_t dst;
    std::string want;
  };
  for (const Case& c : {Case{0, 64, ""}, Case{10, 64, data.substr(0, 10)}, Case{999, 7, data.substr(0, 999)}}) {
    PieceReader src(data, 1 << 20);
    ObjectStream s(env, Background(), "obj", &src, c.length);
    auto out = readAll(s, c.dst);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, c.want);
    if (c.length == 0) {
      EXPECT_EQ(src.reads(), 0) << "a stream of length 0 never touches its source";
    }
  }
  // A source that ends early passes its end through.
  PieceReader shortSrc(data.substr(0, 300), 1 << 20);
  ObjectStream s(env, Background(), "obj", &shortSrc, 1000);
  auto out = readAll(s, 64);
  ASSERT_TRUE(out);
  EXPECT_EQ(s.Transferred(), 300);
}

TEST_F(ObjectStreamTest, RollBackAndSecondPassEqualsACleanRun) {
  const std::string data = pattern(3 * 100000 + 123);
  const int64_t part = 100000;
  PieceReader first(data, 4096);
  ObjectStream s(env, Background(), "obj", &first, part);
  std::string sent;
  std::vector<std::unique_ptr<PieceReader>> bodies;
  for (int64_t off = 0; off < static_cast<int64_t>(data.size()); off += part) {
    const auto len = std::min<int64_t>(part, static_cast<int64_t>(data.size()) - off);
    // Every part first fails half-way, then goes again from a fresh source at its start.
    std::string buf(len / 2, '\0');
    size_t got = 0;
    while (got < buf.size()) got += *s.Read(std::span<char>(buf.data() + got, buf.size() - got));
    bodies.push_back(std::make_unique<PieceReader>(data.substr(off), 4096));
    ASSERT_FALSE(s.RollBackToLastPart(bodies.back().get()));
    std::string p(len, '\0');
    got = 0;
    while (got < p.size()) {
      auto n = s.Read(std::span<char>(p.data() + got, p.size() - got));
      ASSERT_TRUE(n);
      ASSERT_GT(*n, 0u);
      got += *n;
    }
    sent += p;
    ASSERT_FALSE(s.Commit());
  }
  EXPECT_EQ(sent, data);
  EXPECT_EQ(*s.Crc64(), lzmaCrc(data));
  EXPECT_EQ(*s.Md5Sum(), evpMd5(data));
}

TEST_F(ObjectStreamTest, SwitchesAndCipherModes) {
  const std::string data = pattern(5000);
  env.Crc64Enable = false;
  env.Md5Enable = false;
  {
    PieceReader src(data, 1 << 20);
    ObjectStream s(env, Background(), "obj", &src, 5000);
    ASSERT_TRUE(readAll(s, 512));
    EXPECT_FALSE(s.Crc64());
    EXPECT_FALSE(s.Md5Sum());
  }
  env.Crc64Enable = true;
  for (const std::string alg : {"parcel-cbc-encrypt", "parcel-cbc-decrypt"}) {
    env.SecretAlgorithm = alg;
    PieceReader src(data, 1 << 20);
    ObjectStream s(env, Background(), "obj", &src, 5000);
    ASSERT_TRUE(readAll(s, 512));
    EXPECT_EQ(*s.Crc64(), 0u) << alg << ": the cipher feeds the CRC-64, not the stream";
  }
}

// A bandwidth below one batch slows the copy down instead of failing it.
TEST_F(ObjectStreamTest, SmallBandwidthPassesAndQuotaWaitsLoop) {
  RateLimiter bw(100000, 100000, clock);
  ScriptedQuota q;
  q.grantCap = 100000;
  q.alternateRefusal = true;
  env.limiterBandwidth = &bw;
  env.limiterClient = &q;
  const std::string data = pattern(1 << 20);
  PieceReader src(data, 1 << 20);
  ObjectStream s(env, Background(), "obj", &src, 1 << 20);
  auto out = readAll(s, 32 * 1024);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(*out, data);
  int64_t granted = 0;
  for (auto& c : q.On("convoy/rate/cluster/write")) granted += c.count;
  EXPECT_GE(granted, 1 << 20);
  EXPECT_GT(clock.Slept(), std::chrono::seconds(9)) << "the bucket paced about 10 s of reading";
}

TEST_F(ObjectStreamTest, QuotaWaitEndsWithTheRun) {
  ScriptedQuota q;
  q.grantCap = 0;  // never grants
  q.wait = std::chrono::hours(1);
  env.limiterClient = &q;
  GlobalTransferTimings().clock = &RealClock();
  auto [ctx, cancel] = WithCancel(Background());
  PieceReader src(pattern(100), 1 << 20);
  ObjectStream s(env, ctx, "obj", &src, 100);
  std::jthread t([c = cancel] { c(); });
  char buf[64];
  auto n = s.Read(std::span<char>(buf, sizeof buf));
  ASSERT_FALSE(n);
  EXPECT_TRUE(Is(n.error(), common::ErrExecutorCtxCanceled)) << n.error().Text();
}

}  // namespace
}  // namespace convoy::bee
