#include "bee/object_stream.h"

#include <algorithm>
#include <chrono>

#include "bee/timings.h"
#include "common/errors.h"
#include "lib/logging/log.h"
#include "lib/platform/format.h"

namespace convoy::bee {

namespace {

double microsSince(Clock& clock, TimePoint t) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(clock.Now() - t).count());
}

}  // namespace

ObjectStream::ObjectStream(const StreamEnv& env, Context ctx, std::string object, http::Reader* src, int64_t length)
    : m_(env),
      ctx_(std::move(ctx)),
      in_(src),
      object_(std::move(object)),
      isCalcMd5_(env.Md5Enable),
      isCalcCrc_(env.Crc64Enable),
      tapCrc_(env.Crc64Enable && !env.cipherMode()),
      crc_(objstore::ECMATable(), 0),
      remaining_(length),
      partLen_(length),
      global_(common::GetMetricsClientV2()),
      tags_(env.tags()) {}

void ObjectStream::timer(const char* name, double value) {
  if (global_) (void)global_->EmitTimer(name, value, tags_);
}

Result<size_t> ObjectStream::Read(std::span<char> buf) {
  Clock& clock = *GlobalTransferTimings().clock;
  if (ts_ != TimePoint{}) timer("object.stream.write.timeConsuming.us", microsSince(clock, ts_));
  if (remaining_ < 1 || buf.empty()) return size_t{0};
  int64_t l = static_cast<int64_t>(buf.size());
  if (remaining_ < l) {
    l = remaining_;
    buf = buf.first(static_cast<size_t>(l));
  }
  int64_t a = remaining_ - qosSizeRemaining_;
  if (qosSizeRemaining_ < l && a > 0) {
    a = std::min(a, qosSize_);
    timer("object.stream.qos.size", static_cast<double>(a));
    ts_ = clock.Now();
    Error err = acquireLimit(a);
    timer("object.stream.qos.timeConsuming.us", microsSince(clock, ts_));
    if (err) return Unexpected(err);
    qosSizeRemaining_ += a;
  }
  ts_ = clock.Now();
  auto n = in_->Read(buf);
  timer("object.stream.read.timeConsuming.us", microsSince(clock, ts_));
  timer("object.stream.pump.p.size", static_cast<double>(l));
  if (!n) {
    ts_ = clock.Now();
    return n;
  }
  timer("object.stream.pump.n.size", static_cast<double>(*n));
  const std::string_view got(buf.data(), *n);
  if (isCalcMd5_) currentMd5_.Write(got);
  if (tapCrc_) crc_.Write(got);
  const auto count = static_cast<int64_t>(*n);
  remaining_ -= count;
  qosSizeRemaining_ -= count;
  transferred_ += count;
  if (global_) (void)global_->EmitCounter("object.stream.pump.data.size", static_cast<double>(count), tags_);
  ts_ = clock.Now();
  return n;
}

Error ObjectStream::acquireLimit(int64_t a) {
  if (m_.limiterBandwidth) {
    logging::Trace("[ObjectStream]acquired %d bytes for bandwidth", a);
    // Drawn in pieces no larger than the bucket, so a limit below one batch
    // slows the copy instead of failing it; the wait ends only with the run.
    if (Error err = m_.limiterBandwidth->WaitPieces(ctx_, a); err) {
      logging::Error("reached the bandwidth limit, %s", err);
      if (ctx_.Done()) return Errorf("%w: %v", common::ErrExecutorCtxCanceled, err);
      return err;
    }
  }
  if (!m_.limiterClient) return {};
  CONVOY_TRY(acquireQuota("subtask", TaskRateKey(m_.LimiterKey), a));
  CONVOY_TRY(acquireQuota("account", AccountRateKey(m_.AccountID), a));
  CONVOY_TRY(acquireQuota("cluster", kClusterRateKey, a));
  return {};
}

Error ObjectStream::acquireQuota(const std::string& scope, const std::string& key, int64_t a) {
  Clock& clock = *GlobalTransferTimings().clock;
  auto emit = [&](const char* name, double value, const std::string& type) {
    if (!m_.metricClient) return;
    common::MetricTags t{{"type", type}};
    t.insert(t.end(), tags_.begin(), tags_.end());
    (void)m_.metricClient->EmitTimer(name, value, t);
  };
  const TimePoint loopStart = clock.Now();
  int64_t got = 0;
  while (true) {
    if (m_.metricClient) {
      common::MetricTags t{{"type", scope}};
      t.insert(t.end(), tags_.begin(), tags_.end());
      (void)m_.metricClient->EmitCounter("object.acquire.token.count", 1, t);
    }
    const TimePoint callStart = clock.Now();
    QuotaGrant g = m_.limiterClient->Acquire(Background(), key, kQuotaMethod, a - got);
    emit("object.acquire.token.timeConsuming.us", microsSince(clock, callStart), scope + "_once");
    emit("object.acquire.token.timeConsuming.us",
         static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(g.wait).count()), scope + "_sleep");
    got += g.tokens;
    if (got >= a) break;
    if (!clock.SleepFor(ctx_, g.wait)) {
      return Errorf("%w: waiting for %s quota: %v", common::ErrExecutorCtxCanceled, scope, ctx_.Err());
    }
  }
  emit("object.acquire.token.timeConsuming.us", microsSince(clock, loopStart), scope + "_total");
  return {};
}

Error ObjectStream::Commit() {
  remaining_ = partLen_;
  if (isCalcMd5_) {
    auto snap = currentMd5_.Snapshot();
    if (!snap) {
      logging::Error("md5 marshal failed, %s, %s", jobName_, object_);
      return snap.error();
    }
    lastMd5Bin_ = std::move(*snap);
  }
  if (isCalcCrc_) lastCrc64Bin_ = crc_.Sum64();
  return {};
}

Error ObjectStream::RollBackToLastPart(http::Reader* src) {
  remaining_ = partLen_;
  in_ = src;
  if (isCalcMd5_) {
    if (lastMd5Bin_) {
      if (Error err = currentMd5_.Restore(*lastMd5Bin_); err) {
        logging::Error("md5 unmarshal failed, %s, %s", jobName_, object_);
        return err;
      }
    } else {
      currentMd5_.Reset();
    }
  }
  if (isCalcCrc_) {
    crc_ = objstore::digest(objstore::ECMATable(), lastCrc64Bin_.value_or(0));
    tapCrc_ = true;
  }
  return {};
}

std::optional<uint64_t> ObjectStream::Crc64() const {
  if (!isCalcCrc_) return std::nullopt;
  return crc_.Sum64();
}

std::optional<Md5Digest> ObjectStream::Md5Sum() const {
  if (!isCalcMd5_) return std::nullopt;
  return currentMd5_.Sum();
}

}  // namespace convoy::bee
