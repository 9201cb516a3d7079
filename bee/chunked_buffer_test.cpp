// The chunked buffer: where chunks end, checksums in source order, the
// handler's five attempts, one handler at a time, and bandwidth per piece.
#include "bee/chunked_buffer.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "bee/test_util.h"
#include "bee/timings.h"
#include "tests/harness/skip_clock.h"

namespace convoy::bee {
namespace {

using namespace testutil;
using convoy::tests::harness::SkipClock;

constexpr int64_t kMiB = 1 << 20;

struct Uploaded {
  std::mutex mu;
  std::vector<std::string> chunks;
  std::atomic<int> running{0};
  std::atomic<int> maxRunning{0};
};

// Runs the read loop as the chunked upload does; the chunk lengths and the
// first read error.
std::pair<std::vector<int64_t>, Error> pump(ChunkedBuffer& cb, http::Reader& src, Uploaded& up,
                                            const ChunkedBuffer::Handler* custom = nullptr) {
  ChunkedBuffer::Handler h = [&](http::Reader& r, int64_t n) -> Error {
    const int now = ++up.running;
    int prev = up.maxRunning.load();
    while (prev < now && !up.maxRunning.compare_exchange_weak(prev, now)) {
    }
    auto data = readAll(r, 65536);
    std::this_thread::yield();
    --up.running;
    EXPECT_EQ(static_cast<int64_t>(data->size()), n);
    std::lock_guard l(up.mu);
    up.chunks.push_back(*data);
    return {};
  };
  WaitGroup wg;
  std::vector<std::jthread> workers;
  std::vector<int64_t> lengths;
  Error readErr;
  while (true) {
    ChunkRead r = cb.ReadChunkFrom(src);
    lengths.push_back(r.length);
    if (r.length > 0) {
      (void)wg.Add(1);
      workers.emplace_back([&, hh = custom ? *custom : h] { (void)cb.DoReadHandler(wg, hh); });
    }
    if (r.err) readErr = r.err;
    if (r.end || r.err) break;
  }
  wg.Wait();
  workers.clear();
  return {lengths, readErr};
}

class ChunkedBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.Crc64Enable = true;
    env.Md5Enable = true;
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

TEST_F(ChunkedBufferTest, ChunkBoundaries) {
  struct Case {
    std::string name;
    size_t size;
    size_t step;      // bytes per source read
    int64_t segSize;
    std::vector<int64_t> want;  // chunk lengths; the last one comes with the end
  };
  // 5 MiB is 1280 whole pieces: with reads of 1000 bytes the chunk goes on
  // through the read that fills the last piece and ends after the next one.
  const int64_t soft = 5 * kMiB + 1000;
  const std::vector<Case> cases = {
      {"empty source", 0, 4096, 5 * kMiB, {0}},
      {"full pieces cut at the cap", 70 * kMiB, 4096, 5 * kMiB, {32 * kMiB, 32 * kMiB, 6 * kMiB}},
      {"short reads end the chunk past the soft size", 12 * kMiB, 1000, 5 * kMiB, {soft, soft, 12 * kMiB - 2 * soft}},
      {"known size: 32 MiB parts", 40 * kMiB, 1000, 32 * kMiB, {32 * kMiB, 8 * kMiB}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = pattern(c.size, 5);
    PieceReader src(data, c.step);
    ChunkedBuffer cb(env, Background(), 4096, c.segSize, 32 * kMiB);
    Uploaded up;
    auto [lengths, err] = pump(cb, src, up);
    EXPECT_FALSE(err);
    EXPECT_EQ(lengths, c.want);
    std::string joined;
    for (auto& ch : up.chunks) joined += ch;
    EXPECT_EQ(joined, data) << "chunks go out whole and in source order";
    EXPECT_EQ(*cb.Crc64(), lzmaCrc(data));
    EXPECT_EQ(*cb.Md5Sum(), evpMd5(data));
    EXPECT_LE(up.maxRunning.load(), 1) << "one handler at a time";
  }
}

TEST_F(ChunkedBufferTest, SourceErrorReturnsTheBytesReadWithIt) {
  const Error boom = Error::New("boom");
  const std::string data = pattern(10000);
  PieceReader src(data, 3000, 7000, boom);
  ChunkedBuffer cb(env, Background(), 4096, 5 * kMiB, 32 * kMiB);
  Uploaded up;
  auto [lengths, err] = pump(cb, src, up);
  EXPECT_EQ(err, boom);
  EXPECT_EQ(lengths, std::vector<int64_t>{7000});
  ASSERT_EQ(up.chunks.size(), 1u);
  EXPECT_EQ(up.chunks[0], data.substr(0, 7000));
}

TEST_F(ChunkedBufferTest, HandlerFailsFiveTimesAndFaultsAreErrors) {
  env.Md5Enable = false;
  const std::string data = pattern(100);
  {
    PieceReader src(data, 4096);
    ChunkedBuffer cb(env, Background(), 4096, 5 * kMiB, 32 * kMiB);
    ChunkRead r = cb.ReadChunkFrom(src);
    ASSERT_EQ(r.length, 100);
    int calls = 0;
    const Error last = Error::New("part refused");
    WaitGroup wg;
    (void)wg.Add(1);
    Error got = cb.DoReadHandler(wg, [&](http::Reader&, int64_t) { return ++calls == 5 ? last : Error::New("x"); });
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(got, last);
    EXPECT_EQ(wg.Count(), 0);
    EXPECT_EQ(*cb.Crc64(), lzmaCrc(data)) << "a chunk counts once, however often it is tried";
    EXPECT_FALSE(cb.Md5Sum());
  }
  {
    PieceReader src(data, 4096);
    ChunkedBuffer cb(env, Background(), 4096, 5 * kMiB, 32 * kMiB);
    ASSERT_EQ(cb.ReadChunkFrom(src).length, 100);
    WaitGroup wg;
    (void)wg.Add(1);
    Error got = cb.DoReadHandler(wg, [](http::Reader&, int64_t) -> Error { throw std::runtime_error("handler fault"); });
    ASSERT_TRUE(got) << "a fault in the handler is a failed chunk, never a success";
    EXPECT_NE(got.Text().find("handler fault"), std::string::npos);
    // The hand-off was released: the next chunk can be taken.
    ChunkRead next = cb.ReadChunkFrom(src);
    EXPECT_TRUE(next.end);
  }
}

TEST_F(ChunkedBufferTest, BandwidthAndQuotaPerPiece) {
  RateLimiter bw(1000, 1000, clock);  // below one piece of 4096 bytes
  ScriptedQuota q;
  env.limiterBandwidth = &bw;
  env.limiterClient = &q;
  const std::string data = pattern(20000);
  PieceReader src(data, 4096);
  ChunkedBuffer cb(env, Background(), 4096, 5 * kMiB, 32 * kMiB);
  Uploaded up;
  auto [lengths, err] = pump(cb, src, up);
  EXPECT_FALSE(err);
  // The limit holds even below one piece: about 19 s for 20000 bytes.
  EXPECT_GT(clock.Slept(), std::chrono::seconds(18));
  auto task = q.On("convoy/rate/task_qk/write");
  auto cluster = q.On("convoy/rate/cluster/write");
  ASSERT_EQ(task.size(), 6u) << "five reads with bytes and the final read of nothing";
  EXPECT_EQ(task.back().count, 0);
  EXPECT_EQ(cluster.size(), 6u);
}

}  // namespace
}  // namespace convoy::bee
