#include "bee/chunked_buffer.h"

#include <chrono>
#include <cstring>
#include <exception>

#include "bee/timings.h"
#include "common/errors.h"
#include "lib/logging/log.h"
#include "lib/platform/format.h"

namespace convoy::bee {

namespace {

class chunkReader final : public http::Reader {
 public:
  explicit chunkReader(const std::string& data) : data_(data) {}
  Result<size_t> Read(std::span<char> buf) override {
    const size_t n = std::min(buf.size(), data_.size() - pos_);
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const std::string& data_;
  size_t pos_ = 0;
};

double microsSince(Clock& clock, TimePoint t) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(clock.Now() - t).count());
}

}  // namespace

ChunkedBuffer::ChunkedBuffer(const StreamEnv& env, Context ctx, int64_t minRead, int64_t segSize, int64_t capSize)
    : m_(env),
      ctx_(std::move(ctx)),
      writeBuf_(static_cast<size_t>(minRead), '\0'),
      minRead_(minRead),
      segSize_(segSize),
      capSize_(capSize),
      isCalcCrc_(env.Crc64Enable),
      isCalcMd5_(env.Md5Enable) {}

ChunkRead ChunkedBuffer::ReadChunkFrom(http::Reader& src) {
  Clock& clock = *GlobalTransferTimings().clock;
  readTimeStamp_ = clock.Now();
  int64_t f = 0;
  ChunkRead out;
  while (true) {
    auto r = src.Read(std::span<char>(writeBuf_.data() + f, static_cast<size_t>(minRead_ - f)));
    int64_t n = 0;
    if (!r) {
      out.err = r.error();
    } else if (*r == 0) {
      out.end = true;
    } else {
      n = static_cast<int64_t>(*r);
    }
    acquireLimit(n);
    length_ += n;
    f += n;
    if (!out.err && ctx_.Done()) out.err = Errorf("%w: %v", common::ErrExecutorCtxCanceled, ctx_.Err());
    if (!out.err && !out.end && length_ < capSize_) {
      if (f >= minRead_) {
        makeSlice();
        f = 0;
        continue;
      }
      // A chunk that holds its soft size ends after a read that leaves the
      // piece short.
      if (length_ < segSize_) continue;
    }
    break;
  }
  if (auto mc = common::GetMetricsClientV2()) {
    const common::MetricTags tags{{"JobName", m_.Tag}};
    (void)mc->EmitCounter("object.chunked.pump.data.size", static_cast<double>(length_), tags);
    (void)mc->EmitTimer("object.chunked.read.timeConsuming", microsSince(clock, readTimeStamp_), tags);
  }
  out.length = reslice();
  return out;
}

void ChunkedBuffer::makeSlice() {
  wBufSlices_.push_back(std::move(writeBuf_));
  writeBuf_.assign(static_cast<size_t>(minRead_), '\0');
}

int64_t ChunkedBuffer::reslice() {
  mutex_.acquire();  // waits while the previous chunk's handler runs
  readBuf_.clear();
  readBuf_.reserve(static_cast<size_t>(length_));
  for (const auto& s : wBufSlices_) readBuf_.append(s);
  readBuf_.append(writeBuf_.data(), static_cast<size_t>(length_) - readBuf_.size());
  wBufSlices_.clear();
  writeBuf_.assign(static_cast<size_t>(minRead_), '\0');
  const int64_t n = length_;
  length_ = 0;
  return n;
}

Error ChunkedBuffer::DoReadHandler(WaitGroup& done, const Handler& handler) {
  Clock& clock = *GlobalTransferTimings().clock;
  writeTimeStamp_ = clock.Now();
  Error result;
  try {
    const std::string_view chunk(readBuf_);
    if (isCalcCrc_) curCrc64_ = objstore::ECMATable().Update(curCrc64_, chunk.data(), chunk.size());
    if (isCalcMd5_) md5Hash_.Write(chunk);
    bool ok = false;
    for (int i = 0; i < kHandlerAttempts && !ok; ++i) {
      chunkReader r(readBuf_);
      result = handler(r, static_cast<int64_t>(readBuf_.size()));
      ok = !result;
    }
    if (!ok) {
      logging::Error("upload part failed %d times, exceed max retry times %d", kHandlerAttempts, kHandlerAttempts);
    }
  } catch (const std::exception& e) {
    const std::string stack = CaptureStack();
    logging::Error("ChunkedBuffer DoReadHandler panic: %v, stack: %s", e.what(), stack);
    result = Error::New(Sprintf("chunk handler fault: %s", e.what()));
  } catch (...) {
    const std::string stack = CaptureStack();
    logging::Error("ChunkedBuffer DoReadHandler panic: %v, stack: %s", "unknown fault", stack);
    result = Error::New("chunk handler fault: unknown fault");
  }
  if (auto mc = common::GetMetricsClientV2()) {
    (void)mc->EmitTimer("object.chunked.write.timeConsuming", microsSince(clock, writeTimeStamp_),
                        {{"JobName", m_.Tag}});
  }
  (void)done.Done();
  mutex_.release();
  return result;
}

void ChunkedBuffer::acquireLimit(int64_t n) {
  if (m_.limiterBandwidth) {
    logging::Trace("[ChunkedBuffer]acquired %d bytes for bandwidth", n);
    if (Error err = m_.limiterBandwidth->WaitPieces(ctx_, n); err) {
      logging::Warn("reached the bandwidth limit, %s", err);
    }
  }
  if (!m_.limiterClient) return;
  quotaLoop(TaskRateKey(m_.LimiterKey), m_.LimiterKey, n);
  quotaLoop(kClusterRateKey, m_.Tag, n);
}

void ChunkedBuffer::quotaLoop(const std::string& key, const std::string& tag, int64_t n) {
  Clock& clock = *GlobalTransferTimings().clock;
  int64_t got = 0;
  while (true) {
    if (m_.metricClient) (void)m_.metricClient->EmitCounter("limit.convoy.executor", 1, {{"taskId", tag}});
    QuotaGrant g = m_.limiterClient->Acquire(Background(), key, kQuotaMethod, n - got);
    got += g.tokens;
    if (got >= n) return;
    if (!clock.SleepFor(ctx_, g.wait)) return;  // the run ended: the read loop stops on it
  }
}

std::optional<uint64_t> ChunkedBuffer::Crc64() const {
  if (!isCalcCrc_) return std::nullopt;
  return curCrc64_;
}

std::optional<Md5Digest> ChunkedBuffer::Md5Sum() const {
  if (!isCalcMd5_) return std::nullopt;
  return md5Hash_.Sum();
}

}  // namespace convoy::bee
