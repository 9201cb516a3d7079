#include "lib/objstore/v2/wrappers.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <mutex>
#include <thread>

#include "lib/objstore/v2/errors.h"

namespace nox {
namespace {

using namespace std::chrono_literals;

struct ManualMono {
  convoy::Duration now{std::chrono::hours(1)};
  MonotonicNow fn() {
    return [this] { return now; };
  }
};

TEST(RateLimit, Arithmetic) {
  ManualMono clock;
  auto l = NewDefaultRateLimit(0, 0, clock.fn());  // raised to 1024 B/s, 10240 B
  EXPECT_EQ(l->Acquire(10240), std::make_pair(true, convoy::Duration{0}));
  clock.now += 250ms;  // refills 256 bytes
  auto [ok, wait] = l->Acquire(1024);
  EXPECT_FALSE(ok);
  EXPECT_EQ(wait, 750ms);
  // Refused calls do not add to the bucket: the same wait again.
  auto [ok2, wait2] = l->Acquire(1024);
  EXPECT_FALSE(ok2);
  EXPECT_EQ(wait2, 750ms);
  clock.now += 750ms;
  EXPECT_TRUE(l->Acquire(1024).first);
  // Fractions of a byte are not credited: 0.5 ms at 1024 B/s is 0.512 bytes.
  clock.now += 500us;
  EXPECT_FALSE(l->Acquire(1).first);
  // A request above the capacity asks for the whole bucket.
  clock.now += 100s;
  EXPECT_TRUE(l->Acquire(20000).first);
  EXPECT_FALSE(l->Acquire(1).first);
}

TEST(RateLimit, WrapperTakesTheCappedGrantForAWholeBuffer) {
  ManualMono clock;
  auto l = NewDefaultRateLimit(1024, 10240, clock.fn());
  std::vector<convoy::Duration> slept;
  ReadCloserWithLimiter r(l, std::make_shared<BytesReader>(std::string(200000, 'x')),
                          [&](convoy::Duration d) {
                            slept.push_back(d);
                            clock.now += d;
                          });
  std::vector<char> buf(65536);
  auto n = r.Read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 65536u);
  EXPECT_TRUE(slept.empty());
  EXPECT_EQ(r.acquired(), 0);  // granted 65536 (capped at 10240 by the limiter), all read
  n = r.Read(buf);
  ASSERT_TRUE(n);
  ASSERT_EQ(slept.size(), 1u);
  EXPECT_EQ(slept[0], 10s);  // an empty bucket refills 10240 bytes in ten seconds
}

uint64_t lzmaCrc(std::string_view d) {
  return lzma_crc64(reinterpret_cast<const uint8_t*>(d.data()), d.size(), 0);
}

std::pair<std::string, Error> readAll(ReadCloser& r, size_t chunk = 7) {
  std::string out;
  std::vector<char> buf(chunk);
  while (true) {
    auto n = r.Read(buf);
    if (!n) return {out, n.error()};
    if (*n == 0) return {out, {}};
    out.append(buf.data(), *n);
  }
}

TEST(CrcWrapper, ComparesAtTheEnd) {
  const std::string data = "123456789 and some more bytes";
  const uint64_t good = lzmaCrc(data);
  {
    readCloserWithCRC r(std::make_shared<BytesReader>(data), good, NewCRC64(0));
    auto [got, err] = readAll(r);
    EXPECT_FALSE(err);
    EXPECT_EQ(got, data);
  }
  {
    readCloserWithCRC r(std::make_shared<BytesReader>(data), good ^ 1, NewCRC64(0));
    auto [got, err] = readAll(r);
    EXPECT_EQ(got, data);  // every byte delivered before the failure
    EXPECT_TRUE(IsNoxError(err, ErrCRCMismatch));
    EXPECT_EQ(err.Text(), "crc check not equal");
    EXPECT_EQ(AsClientError(err)->Cause.Text(),
              "expect crc: " + std::to_string(good ^ 1) + " , actual crc:" + std::to_string(good));
    EXPECT_FALSE(AsClientError(ErrCRCMismatch)->Cause);
  }
  {
    readCloserWithCRC r(std::make_shared<BytesReader>(data), 0, NewCRC64(0));  // nothing to compare
    EXPECT_FALSE(readAll(r).second);
  }
  {
    // A rewind restarts the computation.
    readCloserWithCRC r(std::make_shared<BytesReader>(data), good, NewCRC64(0));
    char buf[5];
    ASSERT_TRUE(r.Read(buf));
    ASSERT_TRUE(r.Seek(0, kSeekStart));
    EXPECT_FALSE(readAll(r).second);
    EXPECT_EQ(r.Sum64(), good);
  }
}

struct Recorder : DataTransferListener {
  std::mutex mu;
  std::vector<DataTransferStatus> events;
  void DataTransferStatusChange(const DataTransferStatus& s) override {
    std::lock_guard lk(mu);
    events.push_back(s);
  }
};

TEST(ListenerWrapper, EventsOfOneStream) {
  const int64_t size = (1 << 20) + 1;
  for (int64_t total : {size, int64_t{-1}}) {
    auto rec = std::make_shared<Recorder>();
    readCloserWithListener r(rec, std::make_shared<BytesReader>(std::string(size, 'a')), total);
    auto [got, err] = readAll(r, 65536);
    ASSERT_FALSE(err);
    ASSERT_EQ(rec->events.size(), 5u);
    using T = DataTransferType;
    EXPECT_EQ(rec->events[0].Type, T::DataTransferStarted);
    EXPECT_EQ(rec->events[1].Type, T::DataTransferProgress);
    EXPECT_EQ(rec->events[1].ConsumedBytes, 512 * 1024);
    EXPECT_EQ(rec->events[1].RWOnceBytes, 512 * 1024);
    EXPECT_EQ(rec->events[2].ConsumedBytes, 1 << 20);
    EXPECT_EQ(rec->events[3].Type, T::DataTransferProgress);
    EXPECT_EQ(rec->events[3].RWOnceBytes, 1);
    EXPECT_EQ(rec->events[4].Type, T::DataTransferSucceeded);
    EXPECT_EQ(rec->events[4].ConsumedBytes, size);
    EXPECT_EQ(rec->events[4].TotalBytes, size);
    // Another read at the end posts nothing more.
    char b[1];
    ASSERT_TRUE(r.Read(b));
    EXPECT_EQ(rec->events.size(), 6u - 1);
    // A rewind starts over with the same total.
    ASSERT_TRUE(r.Seek(0, kSeekStart));
    ASSERT_TRUE(r.Read(b));
    EXPECT_EQ(rec->events.size(), 6u);
    EXPECT_EQ(rec->events[5].Type, T::DataTransferStarted);
    readAll(r, 65536);
    EXPECT_EQ(rec->events.back().Type, T::DataTransferSucceeded);
    EXPECT_EQ(rec->events.back().TotalBytes, size);
  }
}

TEST(ListenerWrapper, FailureAndNoSeek) {
  struct Broken : ReadCloser {
    convoy::Result<size_t> Read(std::span<char>) override { return convoy::Unexpected(Error::New("reset")); }
  };
  auto rec = std::make_shared<Recorder>();
  readCloserWithListener r(rec, std::make_shared<Broken>(), 10);
  char b[4];
  EXPECT_FALSE(r.Read(b));
  ASSERT_EQ(rec->events.size(), 2u);
  EXPECT_EQ(rec->events[1].Type, DataTransferType::DataTransferFailed);
  auto s = r.Seek(0, kSeekStart);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), ErrSeekNotSupported);
}

TEST(ParallelListener, EightReadersPostOneSuccess) {
  constexpr int kReaders = 8;
  constexpr int64_t kEach = 3 * 1024 * 1024 + 17;
  auto rec = std::make_shared<Recorder>();
  auto counters = std::make_shared<TransferCounters>();
  std::vector<std::jthread> threads;
  for (int i = 0; i < kReaders; ++i) {
    threads.emplace_back([&] {
      parallelReadCloserWithListener r(rec, std::make_shared<BytesReader>(std::string(kEach, 'p')), counters,
                                       kEach * kReaders);
      readAll(r, 4096 + 13);
    });
  }
  threads.clear();
  int succeeded = 0;
  int64_t sum = 0;
  for (const auto& e : rec->events) {
    if (e.Type == DataTransferType::DataTransferSucceeded) {
      ++succeeded;
      EXPECT_EQ(e.ConsumedBytes, kEach * kReaders);
    }
    if (e.Type == DataTransferType::DataTransferProgress) sum += e.RWOnceBytes;
  }
  EXPECT_EQ(succeeded, 1);
  EXPECT_EQ(sum, kEach * kReaders);
}

TEST(WrapReader, InsideOut) {
  const std::string data(300000, 'w');
  auto rec = std::make_shared<Recorder>();
  auto r = wrapReader(std::make_shared<BytesReader>(data), static_cast<int64_t>(data.size()), rec,
                      NewDefaultRateLimit(1 << 30, 1 << 30), CRCSettings{NewCRC64(0), lzmaCrc(data) + 1});
  auto [got, err] = readAll(*r, 65536);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(IsNoxError(err, ErrCRCMismatch));
  EXPECT_EQ(rec->events.back().Type, DataTransferType::DataTransferSucceeded);
}

}  // namespace
}  // namespace nox
