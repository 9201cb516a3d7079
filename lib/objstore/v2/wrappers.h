// What the Nox client puts around body streams: progress events, a
// token-bucket byte-rate limiter and CRC-64 comparison with the store's value.
//
//   auto limiter = nox::NewDefaultRateLimit(8 << 20, 1 << 20);       // 8 MiB/s
//   auto body = nox::wrapReader(raw, size, listener, limiter, nox::CRCSettings{nox::NewCRC64(0), serverCrc});
//   // reading `body` to its end posts the events, paces the reads and fails
//   // with "crc check not equal" when the CRCs differ
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "lib/objstore/crc64.h"
#include "lib/objstore/v2/stream.h"
#include "lib/platform/clock.h"

namespace nox {

enum class DataTransferType { DataTransferStarted = 1, DataTransferProgress = 2, DataTransferSucceeded = 3,
                              DataTransferFailed = 4 };

struct DataTransferStatus {
  int64_t TotalBytes = 0;
  int64_t ConsumedBytes = 0;
  int64_t RWOnceBytes = 0;
  DataTransferType Type = DataTransferType::DataTransferStarted;
};

class DataTransferListener {
 public:
  virtual ~DataTransferListener() = default;
  virtual void DataTransferStatusChange(const DataTransferStatus& status) = 0;
};

void postDataTransferStatus(DataTransferListener* listener, DataTransferStatus status);

class RateLimiter {
 public:
  virtual ~RateLimiter() = default;
  // Whether `want` bytes are granted now, else how long to wait before asking again.
  virtual std::pair<bool, convoy::Duration> Acquire(int64_t want) = 0;
};

// Monotonic time since an arbitrary origin.
using MonotonicNow = std::function<convoy::Duration()>;
convoy::Duration steadyNow();

class defaultRateLimit final : public RateLimiter {
 public:
  defaultRateLimit(int64_t rate, int64_t capacity, MonotonicNow now);
  std::pair<bool, convoy::Duration> Acquire(int64_t want) override;

 private:
  std::mutex mu_;
  int64_t rate_;
  int64_t capacity_;
  int64_t currentAmount_;
  convoy::Duration lastConsumeTime_;
  MonotonicNow now_;
};

// Rate at least 1024 bytes/s, capacity at least 10240 bytes; starts full.
std::shared_ptr<RateLimiter> NewDefaultRateLimit(int64_t rate, int64_t capacity, MonotonicNow now = steadyNow);

std::unique_ptr<objstore::Hash64> NewCRC64(uint64_t init);
// A checker that forwards to a shared one, so a caller can read the sum after
// a wrapper took ownership of the checker it was given.
std::unique_ptr<objstore::Hash64> sharedChecker(std::shared_ptr<objstore::Hash64> checker);

class readCloserWithCRC final : public ReadCloser {
 public:
  readCloserWithCRC(std::shared_ptr<ReadCloser> base, uint64_t serverCrc, std::unique_ptr<objstore::Hash64> checker)
      : base_(std::move(base)), serverCrc_(serverCrc), checker_(std::move(checker)) {}
  convoy::Result<size_t> Read(std::span<char> buf) override;
  Error Close() override { return base_->Close(); }
  bool CanSeek() const override { return base_->CanSeek(); }
  convoy::Result<int64_t> Seek(int64_t offset, int whence) override;
  uint64_t Sum64() const { return checker_->Sum64(); }

 private:
  std::shared_ptr<ReadCloser> base_;
  uint64_t serverCrc_;
  std::unique_ptr<objstore::Hash64> checker_;
};

class readCloserWithListener final : public ReadCloser {
 public:
  readCloserWithListener(std::shared_ptr<DataTransferListener> listener, std::shared_ptr<ReadCloser> base, int64_t total)
      : listener_(std::move(listener)), base_(std::move(base)), total_(total) {}
  convoy::Result<size_t> Read(std::span<char> buf) override;
  Error Close() override { return base_->Close(); }
  bool CanSeek() const override { return base_->CanSeek(); }
  convoy::Result<int64_t> Seek(int64_t offset, int whence) override;

 private:
  void progress();
  std::shared_ptr<DataTransferListener> listener_;
  std::shared_ptr<ReadCloser> base_;
  int64_t consumed_ = 0;
  int64_t subtotal_ = 0;
  int64_t total_;
  bool onceEof_ = false;
};

// Counters shared by the parallel readers of one transfer.
struct TransferCounters {
  std::atomic<int64_t> consumed{0};
  std::atomic<int64_t> subtotal{0};
};

class parallelReadCloserWithListener final : public ReadCloser {
 public:
  parallelReadCloserWithListener(std::shared_ptr<DataTransferListener> listener, std::shared_ptr<ReadCloser> base,
                                 std::shared_ptr<TransferCounters> counters, int64_t total)
      : listener_(std::move(listener)), base_(std::move(base)), counters_(std::move(counters)), total_(total) {}
  convoy::Result<size_t> Read(std::span<char> buf) override;
  Error Close() override { return base_->Close(); }

 private:
  std::shared_ptr<DataTransferListener> listener_;
  std::shared_ptr<ReadCloser> base_;
  std::shared_ptr<TransferCounters> counters_;
  int64_t total_;
};

class ReadCloserWithLimiter final : public ReadCloser {
 public:
  using SleepFunc = std::function<void(convoy::Duration)>;
  ReadCloserWithLimiter(std::shared_ptr<RateLimiter> limiter, std::shared_ptr<ReadCloser> base, SleepFunc sleep = {});
  convoy::Result<size_t> Read(std::span<char> buf) override;
  Error Close() override { return base_->Close(); }
  bool CanSeek() const override { return base_->CanSeek(); }
  convoy::Result<int64_t> Seek(int64_t offset, int whence) override;
  int64_t acquired() const { return acquireN_; }

 private:
  std::shared_ptr<RateLimiter> limiter_;
  int64_t acquireN_ = 0;
  std::shared_ptr<ReadCloser> base_;
  SleepFunc sleep_;
};

struct CRCSettings {
  std::unique_ptr<objstore::Hash64> checker;
  uint64_t expected = 0;  // 0: nothing to compare while reading
};

// From the inside out: listener, limiter, CRC checker (each when given).
std::shared_ptr<ReadCloser> wrapReader(std::shared_ptr<ReadCloser> stream, int64_t total,
                                       std::shared_ptr<DataTransferListener> listener,
                                       std::shared_ptr<RateLimiter> limiter, std::optional<CRCSettings> crc);

}  // namespace nox
