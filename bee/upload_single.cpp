// The single-request copy (one GET streamed into one PUT, through the file
// cipher for encrypted file targets) and, for sources without a usable
// length, the chunked copy as a multipart upload of one part at a time.
#include <chrono>
#include <thread>

#include "bee/chunked_buffer.h"
#include "bee/engine.h"
#include "bee/object_stream.h"
#include "bee/progress.h"
#include "bee/timings.h"
#include "common/aes_reader/aes_reader.h"
#include "common/errors.h"
#include "common/retry.h"
#include "lib/logging/log.h"
#include "lib/platform/format.h"

namespace convoy::bee {

namespace {

constexpr int64_t kMinRead = 4096;
constexpr int64_t kUnknownSegSize = 5242880;
constexpr int64_t kChunkCap = 33554432;
// The smallest encrypted file: IV, one padding block, trailer.
constexpr int64_t kMinEncryptedFile = 40;

void counter(const std::string& name, double v, const common::MetricTags& tags) {
  if (auto mc = common::GetMetricsClientV2()) (void)mc->EmitCounter(name, v, tags);
}

}  // namespace

ChunkSizes chunkedPartSizes(int64_t size, int64_t chunkNo) {
  const int64_t grow = 1 + (std::max<int64_t>(chunkNo, 1) - 1) / 1000;
  const int64_t seg = (size == -1 ? kUnknownSegSize : kChunkCap) * grow;
  return {seg, std::max(kChunkCap * grow, seg)};
}

Error TransferEngine::UploadSingle(MigrateKey& key, const Context& ctx, common::TraceLog& tl) {
  common::RetryConfig r;
  r.RetryInitialBackoff = RetryInitialBackoff;
  r.RetryCount = RetryCount;
  r.SkipRetry = SkipRetry;
  return common::Retry(&r, [&] { return uploadSingleOnce(key, ctx, tl); }, ctx);
}

Error TransferEngine::uploadSingleOnce(MigrateKey& key, const Context& ctx, common::TraceLog& tl) {
  Clock& clock = *GlobalTransferTimings().clock;
  const TimePoint start = clock.Now();
  common::RetryConfig getRetry;
  getRetry.RetryInitialBackoff = RetryInitialBackoff;
  getRetry.RetryCount = RetryCount;
  getRetry.SkipRetry = SkipRetry;
  auto got = Src->GetObject({.Bucket = key.SrcBucket, .Key = key.Key, .Retry = getRetry});

  // The response travels with the failure when the operator wants it copied as one stream.
  std::shared_ptr<api::RespGetObject> resp;
  if (got) {
    resp = std::make_shared<api::RespGetObject>(std::move(*got));
  } else if (got.error().Resp) {
    resp = got.error().Resp;
  }
  if (IsSrcURL && key.Size < 1 && resp) key.Size = resp->ContentLength;  // -1: no length given

  const common::MetricTags tags = stageTags("UploadSingle");
  // The final step of every return after the GET.
  struct Final {
    std::shared_ptr<api::RespGetObject>& resp;
    MigrateKey& key;
    const common::MetricTags& tags;
    Clock& clock;
    TimePoint start;
    const TransferEngine& m;
    ~Final() {
      if (!resp || !resp->Body) return;
      resp->Body->Close();
      if (key.Size > 0) counter("object.migrate.src.concurrency", -1, tags);
      counter("object.migrate.dst.concurrency", -1, tags);
      if (auto mc = common::GetMetricsClientV2()) {
        (void)mc->EmitTimer("object.migrate.timeConsuming.us",
                            static_cast<double>(
                                std::chrono::duration_cast<std::chrono::microseconds>(clock.Now() - start).count()),
                            {{"type", "UploadSingle"}, {"accountID", m.AccountID}, {"taskID", m.TaskName}, {"workerID", m.Tag}});
      }
    }
  } final{resp, key, tags, clock, start, *this};

  if (!got) {
    const api::WrapError& we = got.error();
    if (Is(we.OpErr, api::ErrNeedToHandle) && Is(we.RawErr, common::ErrUnsupportedTransferEncoding) && resp &&
        resp->Body) {
      auto span = tl.StartSpan("upload.dst.chunked.us");
      Error err = uploadSingleChunked(key, ctx, *resp->Body);
      span->Finish();
      return err;
    }
    return we.RawErr;
  }

  auto span = tl.StartSpan("upload.dst.single.us");
  struct SpanEnd {
    std::shared_ptr<common::TraceSpan> s;
    ~SpanEnd() { s->Finish(); }
  } spanEnd{span};

  const bool encrypt = isFileTarget() && SecretAlgorithm == "parcel-cbc-encrypt";
  const bool decrypt = isFileTarget() && SecretAlgorithm == "parcel-cbc-decrypt";
  std::unique_ptr<ObjectStream> stream;
  std::unique_ptr<common::aes_reader::Encrypter> enc;
  std::unique_ptr<common::aes_reader::Decrypter> dec;
  std::unique_ptr<http::Reader> cipherBody;
  http::Reader* body = nullptr;
  int64_t putLength = key.Size;
  if (key.Size > 0 && resp->Body) {
    counter("object.migrate.src.concurrency", 1, tags);
    if (decrypt && key.Size < kMinEncryptedFile) {
      return Error::New(Sprintf("encrypted object of %d bytes is shorter than an encrypted file (%d bytes)", key.Size,
                                kMinEncryptedFile));
    }
    const int64_t streamLen = decrypt ? key.Size - static_cast<int64_t>(common::aes_reader::kTrailerSize) : key.Size;
    stream = std::make_unique<ObjectStream>(env_, ctx, key.Key, resp->Body.get(), streamLen);
    if (encrypt) {
      auto e = common::aes_reader::NewParcelEncrypter(SecretKey, stream->Crc64W());
      if (!e) return Error::New(Sprintf("new ase Cipher failed,err:%s", e.error()));
      enc = std::move(*e);
      cipherBody = enc->Encrypt(*stream);
      body = cipherBody.get();
    } else if (decrypt) {
      auto d = common::aes_reader::NewParcelDecrypter(SecretKey, stream->Crc64W());
      if (!d) return Error::New(Sprintf("new ase Cipher failed,err:%s", d.error()));
      dec = std::move(*d);
      cipherBody = dec->Decrypt(*stream);
      body = cipherBody.get();
      // The plaintext is at least the ciphertext less its IV, one padding
      // block and the trailer; the file target reads the body to its end,
      // also when that bound is 0 (a plaintext of under one block).
      putLength = key.Size - kMinEncryptedFile;
    } else {
      body = stream.get();
    }
  } else if (key.Size > 0) {
    logging::Error("task: %s has object %s, size > 0 bug body == nil", TaskName, key.Key);
    counter("get.resp.body.nil", 1, tags);
    return common::ErrNilBodyWithLength;
  }

  const std::string name = targetName(key);
  if (ctx.Done()) {
    logging::Error("abort put object caused by context canceled, %+v", key);
    return common::ErrExecutorCtxCanceled;
  }
  const TargetEncryption te = targetEncryption();
  counter("object.migrate.dst.concurrency", 1, tags);
  auto put = Dst->PutObject({.Bucket = key.DstBucket,
                             .Key = name,
                             .Length = putLength,
                             .Body = body,
                             .UserMeta = key.UserMeta,
                             .Mtime = key.Mtime,
                             .StorageClass = key.StorageClass,
                             .KeepLastModified = key.KeepLastModified,
                             .HttpStandardHeader = key.HttpStandardHeader,
                             .ServerSideEncryption = te.ServerSideEncryption,
                             .SSECKeyMD5 = te.SSECKeyMD5,
                             .SSECKey = te.SSECKey,
                             .SSECAlgorithm = te.SSECAlgorithm,
                             .IsForbidOverWrite = Policy == OverWriteNone});
  if (!put) return put.error().RawErr;

  if (stream) {
    if (Crc64Enable && !key.Crc64) {
      key.Crc64Calc = stream->Crc64W().Sum64();
      key.Crc64 = key.Crc64Calc;
    }
    if (Crc64Enable && decrypt) key.DstCrc64 = stream->Crc64W().Sum64();
    if (Md5Enable) {
      if (auto d = stream->Md5Sum()) key.Md5.assign(reinterpret_cast<const char*>(d->data()), d->size());
    }
    if (stream->Transferred() != key.Size) {
      logging::Warn("transfer size mismatch, transferred: %d, expect: %d", stream->Transferred(), key.Size);
      key.Size = stream->Transferred();
    }
  }
  key.Status = MigStatusSuccess;
  TransferredBytesTotal() += key.Size;
  key.RecordProgressObjBytes(key.Size);
  key.RecordProgressObjCount(1);
  return {};
}

Error TransferEngine::uploadSingleChunked(MigrateKey& key, const Context& ctx, api::ReadCloser& body) {
  const std::string name = targetName(key);
  const TargetEncryption te = targetEncryption();
  auto created = createUpload(key, name, te);
  if (!created) return created.error();
  const std::string uploadID = *created;

  const ChunkSizes first = chunkedPartSizes(key.Size, 1);
  ChunkedBuffer cb(env_, ctx, kMinRead, first.segSize, first.capSize);
  int32_t partNumber = 1;
  std::vector<api::CompletedPart> parts;
  int64_t written = 0;
  std::mutex errMu;
  std::vector<Error> partErrs;
  auto hasPartErr = [&] {
    std::lock_guard l(errMu);
    return !partErrs.empty();
  };

  ChunkedBuffer::Handler handler = [&](http::Reader& r, int64_t n) -> Error {
    auto up = Dst->UploadPart({.Bucket = key.DstBucket,
                               .Key = name,
                               .UploadID = uploadID,
                               .Body = &r,
                               .Length = n,
                               .PartID = partNumber,
                               .SSECKeyMD5 = te.SSECKeyMD5,
                               .SSECKey = te.SSECKey,
                               .SSECAlgorithm = te.SSECAlgorithm});
    if (!up) return up.error().RawErr;
    parts.push_back(up->Part);
    written += n;
    TransferredBytesTotal() += n;
    key.RecordProgressObjBytes(n);
    ++partNumber;
    return {};
  };

  WaitGroup wg;
  std::vector<std::jthread> workers;
  ChunkRead last;
  for (int64_t chunkNo = 1;; ++chunkNo) {
    const ChunkSizes sizes = chunkedPartSizes(key.Size, chunkNo);
    cb.SetChunkSizes(sizes.segSize, sizes.capSize);
    last = cb.ReadChunkFrom(body);
    if (last.length > 0) {
      (void)wg.Add(1);
      workers.emplace_back([&] {
        if (Error err = cb.DoReadHandler(wg, handler); err) {
          const std::string text =
              Sprintf("chunked upload part failed, %s, bucket: %s, object: %s", err, key.DstBucket, name);
          logging::Error("%s", text);
          std::lock_guard l(errMu);
          partErrs.push_back(Error::Make(text, err));
        }
      });
    }
    if (last.end || last.err || hasPartErr()) break;
  }
  wg.Wait();
  workers.clear();  // joins: the buffer outlives every worker

  struct Abort {
    TransferEngine& m;
    MigrateKey& key;
    const std::string& name;
    const std::string& uploadID;
    ~Abort() {
      if (key.Status != MigStatusSuccess) {
        (void)m.Dst->AbortUpload({.Bucket = key.DstBucket, .Key = name, .UploadID = uploadID});
      }
    }
  } abort{*this, key, name, uploadID};

  if (last.err) {
    logging::Error("chunked read unexpect err: %s", last.err);
    return Errorf("chunked read unexpect err: %w", last.err);
  }
  {
    std::lock_guard l(errMu);
    if (!partErrs.empty()) return partErrs.front();
  }
  auto done = Dst->CompleteUpload({.Bucket = key.DstBucket,
                                   .Key = name,
                                   .UploadID = uploadID,
                                   .Parts = parts,
                                   .Retry = *common::GetDefaultRetryConfig(),
                                   .IsForbidOverWrite = Policy == OverWriteNone});
  if (!done) return done.error().RawErr;
  if (Crc64Enable && !key.Crc64) {
    key.Crc64Calc = cb.Crc64();
    key.Crc64 = key.Crc64Calc;
  }
  if (Md5Enable) {
    if (auto d = cb.Md5Sum()) key.Md5.assign(reinterpret_cast<const char*>(d->data()), d->size());
  }
  key.Status = MigStatusSuccess;
  if (written != key.Size) logging::Info("chunked transferred: %d, expect: %d", written, key.Size);
  key.Size = written;
  key.RecordProgressObjCount(1);
  return {};
}

}  // namespace convoy::bee
