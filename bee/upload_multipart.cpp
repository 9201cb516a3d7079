// The multipart copy: the object is split into flows, contiguous ranges that
// are read with one ranged GET each and uploaded part by part, all at once.
// A failed part is re-read alone from a fresh GET at its offset, with the
// stream's checksums rolled back to the part boundary, and the flows'
// CRC-64 values combine into the object's without reading a byte twice.
#include <chrono>
#include <exception>
#include <thread>

#include "bee/engine.h"
#include "bee/object_stream.h"
#include "bee/progress.h"
#include "bee/timings.h"
#include "common/errors.h"
#include "common/retry.h"
#include "lib/logging/log.h"
#include "lib/platform/format.h"

namespace convoy::bee {

namespace {

void counter(const std::string& name, double v, const common::MetricTags& tags) {
  if (auto mc = common::GetMetricsClientV2()) (void)mc->EmitCounter(name, v, tags);
}

}  // namespace

Error TransferEngine::UploadMultipart(MigrateKey& key, const Context& ctx, common::TraceLog& tl) {
  Clock& clock = *GlobalTransferTimings().clock;
  auto span = tl.StartSpan("upload.dst.multipart.us");
  struct SpanEnd {
    std::shared_ptr<common::TraceSpan> s;
    ~SpanEnd() { s->Finish(); }
  } spanEnd{span};
  const TimePoint start = clock.Now();

  const std::string name = targetName(key);
  const TargetEncryption te = targetEncryption();
  auto created = createUpload(key, name, te);
  if (!created) return created.error();
  const std::string uploadID = *created;

  int64_t total = 0;
  const std::vector<ConcurrInfo> flows = computeFlowInfo(key, &total);
  std::vector<api::CompletedPart> parts;
  parts.reserve(static_cast<size_t>(total));
  std::map<int64_t, Crc64Info> crc64s;
  std::mutex partsMu;
  WaitGroup wg;
  std::vector<UploadObjRangeInput> inputs;
  inputs.reserve(flows.size());
  for (const auto& f : flows) {
    inputs.push_back({.Key = &key,
                      .FlowInfos = f,
                      .UploadID = uploadID,
                      .Parts = &parts,
                      .PartsWritMutex = &partsMu,
                      .Rename = name,
                      .Wg = &wg,
                      .Ctx = ctx,
                      .Crc64s = &crc64s,
                      .Ssec = {te.SSECKeyMD5, te.SSECKey, te.SSECAlgorithm}});
  }
  {
    std::vector<std::jthread> workers;
    for (auto& in : inputs) {
      (void)wg.Add(1);
      workers.emplace_back([this, &in] { UploadObjRange(in); });
    }
    wg.Wait();
  }  // every flow joined

  struct Final {
    TransferEngine& m;
    MigrateKey& key;
    const std::string& name;
    const std::string& uploadID;
    Clock& clock;
    TimePoint start;
    ~Final() {
      if (key.Status != MigStatusSuccess) {
        (void)m.Dst->AbortUpload({.Bucket = key.DstBucket, .Key = name, .UploadID = uploadID});
      } else if (auto mc = common::GetMetricsClientV2()) {
        (void)mc->EmitTimer(
            "object.migrate.timeConsuming.us",
            static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(clock.Now() - start).count()),
            {{"type", "UploadMultipart"}, {"accountID", m.AccountID}, {"taskID", m.TaskName}, {"workerID", m.Tag}});
      }
    }
  } final{*this, key, name, uploadID, clock, start};

  if (static_cast<int64_t>(parts.size()) != total) {
    const std::string text = Sprintf("total part num is %d, completed part num is %d", total, parts.size());
    logging::Error("%s", text);
    return Error::New(text);
  }
  std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.PartID < b.PartID; });
  auto done = Dst->CompleteUpload({.Bucket = key.DstBucket,
                                   .Key = name,
                                   .UploadID = uploadID,
                                   .Parts = parts,
                                   .Retry = *common::GetDefaultRetryConfig(),
                                   .IsForbidOverWrite = Policy == OverWriteNone});
  if (!done) return done.error().RawErr;
  key.Status = MigStatusSuccess;

  if (Crc64Enable && !key.Crc64) {
    if (crc64s.empty() || crc64s.size() < flows.size()) {
      return Error::New(Sprintf("keys len %v < flowInfos len %v", crc64s.size(), flows.size()));
    }
    auto it = crc64s.begin();
    uint64_t crc = it->second.crc64;
    for (++it; it != crc64s.end(); ++it) {
      crc = EcmaCRC64Combine(crc, it->second.crc64, static_cast<uint64_t>(it->second.length));
    }
    key.Crc64 = crc;
    key.Crc64Calc = crc;
  }
  key.RecordProgressObjCount(1);
  return {};
}

void TransferEngine::UploadObjRange(UploadObjRangeInput& in) {
  MigrateKey& key = *in.Key;
  const ConcurrInfo& fi = in.FlowInfos;
  const common::MetricTags tags = stageTags("UploadMultipart");
  Clock& clock = *GlobalTransferTimings().clock;
  std::unique_ptr<api::ReadCloser> body;
  auto closeBody = [&] {
    if (!body) return;
    body->Close();
    body.reset();
    counter("object.migrate.src.concurrency", -1, tags);
  };
  try {
    int64_t remaining = fi.Length;
    int64_t offset = fi.Offset;
    int64_t partNumber = fi.PartNumStart;
    int64_t failed = 0;
    std::vector<api::CompletedPart> flowParts;
    std::unique_ptr<ObjectStream> stream;
    common::RetryConfig getRetry = *common::GetDefaultRetryConfig();
    getRetry.SkipRetry = SkipRetry;
    getRetry.RetryCount = RetryCount;
    const bool calcCrc = Crc64Enable && !key.Crc64;
    while (true) {
      if (remaining < 1) {
        uint64_t crc = 0;
        if (calcCrc) {
          if (!stream) {
            logging::Error("stream is nil");
            break;
          }
          crc = *stream->Crc64();
        }
        logging::Info("obj %s uploadID %s complete part num %d, start %v, flowCrc %v, flowLen %v", in.Rename,
                      in.UploadID, flowParts.size(), fi.PartNumStart, crc, fi.Length);
        std::lock_guard l(*in.PartsWritMutex);
        in.Parts->insert(in.Parts->end(), flowParts.begin(), flowParts.end());
        if (calcCrc) (*in.Crc64s)[fi.PartNumStart] = {crc, fi.Length};
        break;
      }
      if (in.Ctx.Done()) {
        logging::Warn("abort upload object caused by context canceled, %+v", key);
        break;
      }
      const int64_t partSize = std::min(remaining, fi.PartSize);
      const int64_t partEnd = offset + partSize - 1;
      if (!body) {
        auto got = Src->GetObject({.Bucket = key.SrcBucket,
                                   .Key = key.Key,
                                   .Offset = offset,
                                   .Length = remaining,
                                   .IfMatch = key.ETag,
                                   .Retry = getRetry,
                                   .URLUseRange = key.URLSupportRange});
        if (!got) {
          logging::Error("upload obj range failed, err = %s", got.error().RawErr);
          break;
        }
        counter("object.migrate.src.concurrency", 1, tags);
        body = std::move(got->Body);
        if (!body) {
          logging::Error("upload obj range failed, err = %s", "no body");
          break;
        }
      }
      if (!stream) stream = std::make_unique<ObjectStream>(env_, in.Ctx, key.Key, body.get(), fi.PartSize);
      if (failed > 0) {
        if (Error err = stream->RollBackToLastPart(body.get()); err) {
          logging::Error("roll back to last part failed, err = %s", err);
          break;
        }
      }
      const int64_t before = stream->Transferred();
      counter("object.migrate.dst.concurrency", 1, tags);
      auto up = Dst->UploadPart({.Bucket = key.DstBucket,
                                 .Key = in.Rename,
                                 .UploadID = in.UploadID,
                                 .Body = stream.get(),
                                 .Length = partSize,
                                 .PartID = static_cast<int32_t>(partNumber),
                                 .SSECKeyMD5 = in.Ssec.SSECKeyMD5,
                                 .SSECKey = in.Ssec.SSECKey,
                                 .SSECAlgorithm = in.Ssec.SSECAlgorithm});
      counter("object.migrate.dst.concurrency", -1, tags);
      if (!up) {
        logging::Error("UploadObjRange failed, uploadID = %s, partID = %v, partLen = %v, err: %s", in.UploadID,
                       partNumber, partSize, up.error().RawErr);
        closeBody();
        const int64_t n = failed + 1;
        if (n >= RetryCount) {
          logging::Error("upload part failed %d times, exceed max retry times %d", n, RetryCount);
          break;
        }
        // n x step after the n-th failure; the run's end cuts the wait short.
        if (!clock.SleepFor(in.Ctx, GlobalTransferTimings().partRetryStep * n)) {
          logging::Warn("abort upload object caused by context canceled, %+v", key);
          break;
        }
        failed = n;
        continue;
      }
      if (Error err = stream->Commit(); err) {
        logging::Error("stream commit failed, %s", err);
        break;
      }
      // What this pass of the part delivered: a part sent twice counts once.
      const int64_t delivered = stream->Transferred() - before;
      if (delivered != partSize && SecretAlgorithm != "parcel-cbc-encrypt" && SecretAlgorithm != "parcel-cbc-decrypt") {
        logging::Warn("transfer size mismatch, transferred: %d, expect: %d", delivered, partSize);
      }
      flowParts.push_back({.PartID = static_cast<int32_t>(partNumber), .ETag = up->Part.ETag});
      TransferredBytesTotal() += delivered;
      key.RecordProgressObjBytes(delivered);
      ++partNumber;
      offset = partEnd + 1;
      remaining -= partSize;
      failed = 0;
    }
  } catch (const std::exception& e) {
    const std::string stack = CaptureStack();
    logging::Error("UploadObjRange panic: %v, stack: %s", e.what(), stack);
  } catch (...) {
    const std::string stack = CaptureStack();
    logging::Error("UploadObjRange panic: %v, stack: %s", "unknown fault", stack);
  }
  closeBody();
  (void)in.Wg->Done();
}

}  // namespace convoy::bee
