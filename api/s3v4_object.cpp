// Object and multipart operations of the S3 operator.
#include "api/op_log.h"
#include "api/s3v4_calls.h"
#include "api/s3v4_operator.h"
#include "api/storage_class.h"

namespace convoy::api {
namespace {

// The body of a GET as the caller reads and closes it.
class S3Body final : public ReadCloser {
 public:
  explicit S3Body(std::unique_ptr<http::ResponseBody> b) : b_(std::move(b)) {}
  Result<size_t> Read(std::span<char> buf) override {
    if (!b_) return size_t{0};
    return b_->Read(buf);
  }
  void Close() override {
    if (b_) b_->Close();
  }

 private:
  std::unique_ptr<http::ResponseBody> b_;
};

// Reads and drops the first `n` bytes; fails when the body ends before.
Error skipBytes(http::Reader& r, int64_t n) {
  char buf[64 * 1024];
  while (n > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(n, sizeof buf));
    CONVOY_ASSIGN_OR_RETURN(size_t got, r.Read(std::span<char>(buf, want)));
    if (got == 0) return Error::New("the body ended before the asked offset");
    n -= static_cast<int64_t>(got);
  }
  return {};
}

std::optional<std::string> contentTypeOf(const HttpStandardHeader& h) { return h.ContentType; }

}  // namespace

OpResult<RespHeadObject> S3v4Operator::HeadObject(const ReqHeadObject& req) {
  objstore::s3::HeadObjectInput in{.Bucket = req.Bucket, .Key = req.Key, .RequestPayer = isRequestPayer_};
  Error final;
  s3v4::OpTimer timer("HeadObject", req.Bucket, &final);
  int status = 0;
  http::Header captured;
  objstore::s3::CallOptions co;
  co.onResponse = [&](const http::Response& r) {
    captured = r.header;
    status = r.StatusCode;
  };
  std::optional<objstore::s3::HeadObjectOutput> reply;
  final = common::Retry(s3v4::retryOf(req.Retry), [&]() -> Error {
    auto out = client_->HeadObject(Background(), in, co);
    s3v4::emitAttempt("HeadObject", req.Bucket, std::to_string(status));
    if (status == 404) return ErrKeyNotFound;
    if (!out) return Errorf("[s3v4]head object failed, req: %+v, err: %s", req, out.error().Text());
    reply = std::move(*out);
    return {};
  });
  if (final) {
    if (Is(final, ErrKeyNotFound)) return OpFail(ErrKeyNotFound, final);
    opLog("warn", "[s3v4]head object failed, req: %+v, err: %s", req, final.Text());
    return OpFail(ErrUndefined, final);
  }
  if (!reply->LastModified || !reply->ETag) opLog("warn", "[s3v4]head object none mtime or etag, req: %+v", req);
  RespHeadObject resp;
  resp.ContentLength = reply->ContentLength.value_or(0);
  resp.Etag = reply->ETag;
  if (std::string crc = captured.Get("X-Amz-Hash-Crc64ecma"); !crc.empty()) resp.Crc64 = crc;
  resp.Mtime = reply->LastModified.value_or(TimePoint{});
  if (!reply->Metadata.empty()) resp.UserMeta = reply->Metadata;
  resp.StorageClass = ParseS3StorageClass(reply->StorageClass.value_or(""));
  resp.RestoreState = ParseS3RestoreState(reply->Restore);
  resp.HttpStandardHeader.ContentType = reply->ContentType;
  resp.HttpStandardHeader.ContentDisposition = reply->ContentDisposition;
  resp.HttpStandardHeader.ContentEncoding = reply->ContentEncoding;
  resp.HttpStandardHeader.ContentLanguage = reply->ContentLanguage;
  resp.HttpStandardHeader.CacheControl = reply->CacheControl;
  resp.HttpStandardHeader.Expires = reply->Expires;
  resp.URLSupportRange = false;
  return resp;
}

OpResult<RespGetObject> S3v4Operator::GetObject(const ReqGetObject& req) {
  Error final;
  s3v4::OpTimer timer("GetObject", req.Bucket, &final);
  const bool ranged = req.Offset >= 0 && req.Length > 0;
  std::optional<objstore::s3::GetObjectOutput> reply;
  final = common::Retry(s3v4::retryOf(req.Retry), [&]() -> Error {
    objstore::s3::GetObjectInput in{.Bucket = req.Bucket, .Key = req.Key};
    // The end is Offset+Length, one byte past what is asked; callers read
    // only what they need.
    if (ranged) in.Range = "bytes=" + std::to_string(req.Offset) + "-" + std::to_string(req.Offset + req.Length);
    in.IfMatch = req.IfMatch;
    in.RequestPayer = isRequestPayer_;
    auto out = client_->GetObject(Background(), in);
    s3v4::emitAttempt("GetObject", req.Bucket, common::GetStatusCodeFromError(out ? Error{} : out.error()));
    if (!out) return Errorf("[s3v4]get object failed, req: %+v, err: %s", req, out.error().Text());
    // A store that ignores the range sends the whole object with 200: its
    // first Offset bytes are skipped, so the body still starts at Offset.
    if (ranged && out->StatusCode == 200 && req.Offset > 0) {
      if (Error e = skipBytes(*out->Body, req.Offset)) {
        return Errorf("[s3v4]get object failed, req: %+v, err: the store ignored the range: %s", req, e.Text());
      }
      if (out->ContentLength) *out->ContentLength -= req.Offset;
    }
    reply = std::move(*out);
    return {};
  });
  if (final) return OpFail(ErrUndefined, final);
  RespGetObject resp;
  resp.Body = std::make_unique<S3Body>(std::move(reply->Body));
  resp.ContentLength = reply->ContentLength.value_or(0);
  resp.ContentRange = reply->ContentRange;
  return resp;
}

OpResult<RespPutObject> S3v4Operator::PutObject(const ReqPutObject& req) {
  Error final;
  s3v4::OpTimer timer("PutObject", req.Bucket, &final);
  objstore::s3::PutObjectInput in{.Bucket = req.Bucket,
                                  .Key = req.Key,
                                  .Body = req.Length != 0 ? req.Body : nullptr,
                                  .ContentLength = req.Length,
                                  .ContentType = contentTypeOf(req.HttpStandardHeader),
                                  .Metadata = req.UserMeta,
                                  .StorageClass = TransS3StorageClass(req.StorageClass),
                                  .RequestPayer = isRequestPayer_};
  auto out = client_->PutObject(Background(), in);
  final = out ? Error{} : out.error();
  s3v4::emitAttempt("PutObject", req.Bucket, common::GetStatusCodeFromError(final));
  if (final) {
    final = Errorf("[s3v4]put object failed, req: %+v, err: %s", req, final.Text());
    return OpFail(ErrUndefined, final);
  }
  return RespPutObject{};
}

OpResult<RespDeleteObject> S3v4Operator::DeleteObject(const ReqDeleteObject& req) {
  Error final;
  s3v4::OpTimer timer("DeleteObject", req.Bucket, &final);
  Error err = client_->DeleteObject(Background(), {.Bucket = req.Bucket, .Key = req.Key, .RequestPayer = isRequestPayer_});
  s3v4::emitAttempt("DeleteObject", req.Bucket, common::GetStatusCodeFromError(err));
  if (err) {
    final = Errorf("[s3v4]delete object failed, req: %+v, err: %s", req, err.Text());
    return OpFail(ErrUndefined, final);
  }
  return RespDeleteObject{};
}

OpResult<RespCreateUpload> S3v4Operator::CreateUpload(const ReqCreateUpload& req) {
  objstore::s3::CreateMultipartUploadInput in{.Bucket = req.Bucket,
                                              .Key = req.Key,
                                              .ContentType = contentTypeOf(req.HttpStandardHeader),
                                              .Metadata = req.UserMeta,
                                              .StorageClass = TransS3StorageClass(req.StorageClass),
                                              .RequestPayer = isRequestPayer_};
  Error final;
  s3v4::OpTimer timer("CreateUpload", req.Bucket, &final);
  std::optional<std::string> uploadId;
  final = common::Retry(s3v4::retryOf(req.Retry), [&]() -> Error {
    auto out = client_->CreateMultipartUpload(Background(), in);
    if (!out) return out.error();
    uploadId = out->UploadId;
    return {};
  });
  s3v4::emitAttempt("CreateMultipartUpload", req.Bucket, common::GetStatusCodeFromError(final));
  if (!final && (!uploadId || uploadId->empty())) final = Error::New("the store's reply carries no upload id");
  if (final) {
    final = Errorf("[s3v4]create upload failed, req: %+v, err: %s", req, final.Text());
    return OpFail(ErrUndefined, final);
  }
  return RespCreateUpload{*uploadId};
}

OpResult<RespUploadPart> S3v4Operator::UploadPart(const ReqUploadPart& req) {
  Error final;
  s3v4::OpTimer timer("UploadPart", req.Bucket, &final);
  objstore::s3::UploadPartInput in{.Bucket = req.Bucket,
                                   .Key = req.Key,
                                   .UploadId = req.UploadID,
                                   .PartNumber = req.PartID,
                                   .Body = req.Length != 0 ? req.Body : nullptr,
                                   .ContentLength = req.Length,
                                   .RequestPayer = isRequestPayer_};
  auto out = client_->UploadPart(Background(), in);
  Error err = out ? Error{} : out.error();
  s3v4::emitAttempt("UploadPart", req.Bucket, common::GetStatusCodeFromError(err));
  if (!err && (!out->ETag || out->ETag->empty())) err = Error::New("the store's reply carries no ETag");
  if (err) {
    final = Errorf("[s3v4]upload part failed, req: %+v, err: %s", req, err.Text());
    return OpFail(ErrUndefined, final);
  }
  return RespUploadPart{CompletedPart{req.PartID, *out->ETag}};
}

OpResult<RespCompleteUpload> S3v4Operator::CompleteUpload(const ReqCompleteUpload& req) {
  objstore::s3::CompleteMultipartUploadInput in{
      .Bucket = req.Bucket, .Key = req.Key, .UploadId = req.UploadID, .Parts = {}, .RequestPayer = isRequestPayer_};
  for (const CompletedPart& p : req.Parts) in.Parts.push_back({p.PartID, p.ETag});
  Error final;
  s3v4::OpTimer timer("CompleteUpload", req.Bucket, &final);
  final = common::Retry(s3v4::retryOf(req.Retry), [&]() -> Error {
    Error err = client_->CompleteMultipartUpload(Background(), in);
    s3v4::emitAttempt("CompleteMultipartUpload", req.Bucket, common::GetStatusCodeFromError(err));
    if (err) return Errorf("[s3v4]complete upload failed, req: %+v, err: %s", req, err.Text());
    return {};
  });
  if (final) return OpFail(ErrUndefined, final);
  return RespCompleteUpload{};
}

OpResult<RespAbortUpload> S3v4Operator::AbortUpload(const ReqAbortUpload& req) {
  Error final;
  s3v4::OpTimer timer("AbortUpload", req.Bucket, &final);
  Error err = client_->AbortMultipartUpload(
      Background(), {.Bucket = req.Bucket, .Key = req.Key, .UploadId = req.UploadID, .RequestPayer = isRequestPayer_});
  s3v4::emitAttempt("AbortMultipartUpload", req.Bucket, common::GetStatusCodeFromError(err));
  if (err) {
    final = Errorf("[s3v4]abort upload failed, req: %+v, err: %s", req, err.Text());
    return OpFail(ErrUndefined, final);
  }
  return RespAbortUpload{};
}

}  // namespace convoy::api
