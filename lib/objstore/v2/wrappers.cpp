#include "lib/objstore/v2/wrappers.h"

#include <thread>

#include "lib/objstore/v2/errors.h"
#include "lib/platform/format.h"

namespace nox {
namespace {

constexpr int64_t kProgressBytes = 524288;

}  // namespace

void postDataTransferStatus(DataTransferListener* listener, DataTransferStatus status) {
  if (listener) listener->DataTransferStatusChange(status);
}

convoy::Duration steadyNow() { return std::chrono::steady_clock::now().time_since_epoch(); }

defaultRateLimit::defaultRateLimit(int64_t rate, int64_t capacity, MonotonicNow now)
    : rate_(std::max<int64_t>(rate, 1024)),
      capacity_(std::max<int64_t>(capacity, 10240)),
      currentAmount_(capacity_),
      now_(std::move(now)) {
  lastConsumeTime_ = now_();
}

std::pair<bool, convoy::Duration> defaultRateLimit::Acquire(int64_t want) {
  std::lock_guard lk(mu_);
  if (want > capacity_) want = capacity_;
  const convoy::Duration now = now_();
  const double elapsed = std::chrono::duration<double>(now - lastConsumeTime_).count();
  const auto refill = static_cast<int64_t>(elapsed * static_cast<double>(rate_));
  int64_t available = currentAmount_ + refill;
  if (available > capacity_ || available < currentAmount_) available = capacity_;
  if (available < want) {
    const double wait = static_cast<double>(want - available) / static_cast<double>(rate_);
    return {false, convoy::Duration(static_cast<int64_t>(wait * 1e9))};
  }
  currentAmount_ = available - want;
  lastConsumeTime_ = now;
  return {true, convoy::Duration{0}};
}

std::shared_ptr<RateLimiter> NewDefaultRateLimit(int64_t rate, int64_t capacity, MonotonicNow now) {
  return std::make_shared<defaultRateLimit>(rate, capacity, std::move(now));
}

std::unique_ptr<objstore::Hash64> NewCRC64(uint64_t init) { return objstore::NewCRC(objstore::ECMATable(), init); }

namespace {
class forwardingChecker final : public objstore::Hash64 {
 public:
  explicit forwardingChecker(std::shared_ptr<objstore::Hash64> inner) : inner_(std::move(inner)) {}
  using objstore::Hash64::Write;
  size_t Write(std::span<const uint8_t> d) override { return inner_->Write(d); }
  std::string Sum(std::string b) const override { return inner_->Sum(std::move(b)); }
  uint64_t Sum64() const override { return inner_->Sum64(); }
  void Reset() override { inner_->Reset(); }
  int Size() const override { return inner_->Size(); }
  int BlockSize() const override { return inner_->BlockSize(); }

 private:
  std::shared_ptr<objstore::Hash64> inner_;
};
}  // namespace

std::unique_ptr<objstore::Hash64> sharedChecker(std::shared_ptr<objstore::Hash64> checker) {
  if (!checker) return nullptr;
  return std::make_unique<forwardingChecker>(std::move(checker));
}

convoy::Result<size_t> readCloserWithCRC::Read(std::span<char> buf) {
  auto n = base_->Read(buf);
  if (!n) return n;
  if (*n > 0) {
    checker_->Write(std::string_view(buf.data(), *n));
  } else if (serverCrc_ != 0 && serverCrc_ != checker_->Sum64()) {
    return convoy::Unexpected(withCause(
        ErrCRCMismatch,
        Error::New(convoy::Sprintf("expect crc: %d , actual crc:%d", serverCrc_, checker_->Sum64()))));
  }
  return n;
}

convoy::Result<int64_t> readCloserWithCRC::Seek(int64_t offset, int whence) {
  if (!base_->CanSeek()) return convoy::Unexpected(ErrSeekNotSupported);
  if (whence != kSeekCurrent) checker_->Reset();
  return base_->Seek(offset, whence);
}

void readCloserWithListener::progress() {
  postDataTransferStatus(listener_.get(), DataTransferStatus{total_, consumed_, subtotal_,
                                                             DataTransferType::DataTransferProgress});
  subtotal_ = 0;
}

convoy::Result<size_t> readCloserWithListener::Read(std::span<char> buf) {
  if (consumed_ == 0) {
    postDataTransferStatus(listener_.get(), DataTransferStatus{0, 0, 0, DataTransferType::DataTransferStarted});
  }
  auto n = base_->Read(buf);
  if (!n) {
    postDataTransferStatus(listener_.get(), DataTransferStatus{0, 0, 0, DataTransferType::DataTransferFailed});
    return n;
  }
  if (*n > 0) {
    consumed_ += static_cast<int64_t>(*n);
    subtotal_ += static_cast<int64_t>(*n);
    if (subtotal_ >= kProgressBytes) progress();
    return n;
  }
  // The end of the stream.
  if (subtotal_ != 0) progress();
  if (!onceEof_) {
    if (total_ == -1) total_ = consumed_;
    postDataTransferStatus(listener_.get(),
                           DataTransferStatus{total_, consumed_, 0, DataTransferType::DataTransferSucceeded});
    onceEof_ = true;
  }
  return n;
}

convoy::Result<int64_t> readCloserWithListener::Seek(int64_t offset, int whence) {
  if (!base_->CanSeek()) return convoy::Unexpected(ErrSeekNotSupported);
  if (whence != kSeekCurrent) {
    consumed_ = 0;
    subtotal_ = 0;
    onceEof_ = false;
  }
  return base_->Seek(offset, whence);
}

convoy::Result<size_t> parallelReadCloserWithListener::Read(std::span<char> buf) {
  auto n = base_->Read(buf);
  if (!n) {
    postDataTransferStatus(listener_.get(), DataTransferStatus{0, 0, 0, DataTransferType::DataTransferFailed});
    return n;
  }
  if (*n == 0) return n;
  const auto add = static_cast<int64_t>(*n);
  int64_t s = counters_->subtotal.fetch_add(add) + add;
  const int64_t c = counters_->consumed.fetch_add(add) + add;
  if (s >= kProgressBytes) {
    int64_t expected = s;
    if (counters_->subtotal.compare_exchange_strong(expected, 0)) {
      postDataTransferStatus(listener_.get(),
                             DataTransferStatus{total_, c, s, DataTransferType::DataTransferProgress});
    }
  }
  if (c == total_) {
    s = counters_->subtotal.load();
    while (s != 0) {
      int64_t expected = s;
      if (counters_->subtotal.compare_exchange_strong(expected, 0)) {
        postDataTransferStatus(listener_.get(),
                               DataTransferStatus{total_, c, s, DataTransferType::DataTransferProgress});
        break;
      }
      s = expected;
    }
    postDataTransferStatus(listener_.get(), DataTransferStatus{total_, c, 0, DataTransferType::DataTransferSucceeded});
  }
  return n;
}

ReadCloserWithLimiter::ReadCloserWithLimiter(std::shared_ptr<RateLimiter> limiter, std::shared_ptr<ReadCloser> base,
                                             SleepFunc sleep)
    : limiter_(std::move(limiter)), base_(std::move(base)), sleep_(std::move(sleep)) {
  if (!sleep_) sleep_ = [](convoy::Duration d) { std::this_thread::sleep_for(d); };
}

convoy::Result<size_t> ReadCloserWithLimiter::Read(std::span<char> buf) {
  const auto want = static_cast<int64_t>(buf.size());
  if (acquireN_ < want) {
    const int64_t need = want - acquireN_;
    while (true) {
      auto [ok, wait] = limiter_->Acquire(need);
      if (ok) break;
      sleep_(wait);
    }
    acquireN_ += need;
  }
  auto n = base_->Read(buf);
  if (n) acquireN_ -= static_cast<int64_t>(*n);
  return n;
}

convoy::Result<int64_t> ReadCloserWithLimiter::Seek(int64_t offset, int whence) {
  if (!base_->CanSeek()) return convoy::Unexpected(ErrSeekNotSupported);
  acquireN_ = 0;
  return base_->Seek(offset, whence);
}

std::shared_ptr<ReadCloser> wrapReader(std::shared_ptr<ReadCloser> stream, int64_t total,
                                       std::shared_ptr<DataTransferListener> listener,
                                       std::shared_ptr<RateLimiter> limiter, std::optional<CRCSettings> crc) {
  if (listener) stream = std::make_shared<readCloserWithListener>(std::move(listener), std::move(stream), total);
  if (limiter) stream = std::make_shared<ReadCloserWithLimiter>(std::move(limiter), std::move(stream));
  if (crc && crc->checker) {
    stream = std::make_shared<readCloserWithCRC>(std::move(stream), crc->expected, std::move(crc->checker));
  }
  return stream;
}

}  // namespace nox
