// Object and multipart operations of the Nox v4 operator.
#include "api/http_header.h"
#include "api/noxv4_calls.h"
#include "api/noxv4_operator.h"
#include "api/op_log.h"
#include "api/storage_class.h"
#include "lib/objstore/v2/multipart.h"
#include "lib/platform/timefmt.h"

namespace convoy::api {
namespace {

// The caller's stream as the client reads it; the caller keeps ownership.
class callerBody final : public nox::ReadCloser {
 public:
  explicit callerBody(http::Reader* r) : r_(r) {}
  Result<size_t> Read(std::span<char> buf) override { return r_->Read(buf); }

 private:
  http::Reader* r_;
};

// The body of a GET as the operator's caller reads and closes it.
class noxBody final : public ReadCloser {
 public:
  explicit noxBody(std::unique_ptr<nox::ReadCloser> b) : b_(std::move(b)) {}
  Result<size_t> Read(std::span<char> buf) override {
    if (!b_) return size_t{0};
    return b_->Read(buf);
  }
  void Close() override {
    if (b_) (void)b_->Close();
  }

 private:
  std::unique_ptr<nox::ReadCloser> b_;
};

constexpr char kSSECKey[] = "x-nox-server-side-encryption-customer-key";
constexpr char kSSECAlgorithm[] = "x-nox-server-side-encryption-customer-algorithm";
constexpr char kSSECKeyMD5[] = "x-nox-server-side-encryption-customer-key-md5";

bool hasSSEC(const std::string& key, const std::string& md5, const std::string& algorithm) {
  return !key.empty() && !md5.empty() && !algorithm.empty();
}

// The options a new object carries, shared by the single PUT and the start of
// a multipart upload (which orders the customer-key headers differently).
struct objectHeaders {
  const MetaMap& userMeta;
  TimePoint mtime;
  bool keepLastModified;
  const HttpStandardHeader& standard;
  const std::string& sse;
  const std::string& ssecKey;
  const std::string& ssecKeyMD5;
  const std::string& ssecAlgorithm;
  bool forbidOverwrite;
  const std::string& storageClass;
  std::string callBack;
  bool md5BeforeAlgorithm;
};

void appendObjectOptions(std::vector<nox::Option>& opts, const objectHeaders& h) {
  for (nox::Option& o : getHttpStandardHeaderOptions(h.standard)) opts.push_back(std::move(o));
  for (const auto& [k, v] : h.userMeta) opts.push_back(nox::WithMeta(k, v));
  const int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(h.mtime.time_since_epoch()).count();
  if (secs > 0) {
    opts.push_back(nox::WithMeta(h.keepLastModified ? "response-last-modified" : "response-origin-last-modified",
                                 std::to_string(secs)));
  }
  if (!h.callBack.empty()) opts.push_back(nox::WithHeader("x-nox-callback", h.callBack));
  if (!h.sse.empty()) opts.push_back(nox::WithHeader("x-nox-server-side-encryption", h.sse));
  if (hasSSEC(h.ssecKey, h.ssecKeyMD5, h.ssecAlgorithm)) {
    opts.push_back(nox::WithHeader(kSSECKey, h.ssecKey));
    if (h.md5BeforeAlgorithm) {
      opts.push_back(nox::WithHeader(kSSECKeyMD5, h.ssecKeyMD5));
      opts.push_back(nox::WithHeader(kSSECAlgorithm, h.ssecAlgorithm));
    } else {
      opts.push_back(nox::WithHeader(kSSECAlgorithm, h.ssecAlgorithm));
      opts.push_back(nox::WithHeader(kSSECKeyMD5, h.ssecKeyMD5));
    }
  }
  if (h.forbidOverwrite) opts.push_back(nox::WithHeader("x-nox-forbid-overwrite", "true"));
  opts.push_back(nox::WithHeader("x-nox-storage-class", ParseNoxV4StorageClass(h.storageClass)));
}

// A part of the completion list as the operator's caller named it.
struct givenPart final : nox::MultipartUploadedPart {
  givenPart(int64_t n, std::string e) : number(n), etag(std::move(e)) {}
  nox::uploadedPart uploadedPart() const override { return {number, etag}; }
  int64_t number;
  std::string etag;
};

}  // namespace

std::vector<nox::Option> getHttpStandardHeaderOptions(const HttpStandardHeader& h) {
  std::vector<nox::Option> opts;
  if (h.ContentType) opts.push_back(nox::WithContentType(*h.ContentType));
  if (h.ContentLanguage) opts.push_back(nox::WithContentLanguage(*h.ContentLanguage));
  if (h.ContentDisposition) opts.push_back(nox::WithContentDisposition(*h.ContentDisposition));
  if (h.ContentEncoding) opts.push_back(nox::WithContentEncoding(*h.ContentEncoding));
  if (h.CacheControl) opts.push_back(nox::WithCacheControl(*h.CacheControl));
  if (h.Expires) opts.push_back(nox::WithExpires(*h.Expires));
  return opts;
}

OpResult<RespHeadObject> Noxv4Operator::HeadObject(const ReqHeadObject& req) {
  Error final;
  noxv4::OpTimer timer("HeadObject", req.Bucket, &final);
  std::vector<nox::Option> opts;
  if (hasSSEC(req.SSECKey, req.SSECKeyMD5, req.SSECAlgorithm)) {
    opts.push_back(nox::WithHeader(kSSECKey, req.SSECKey));
    opts.push_back(nox::WithHeader(kSSECAlgorithm, req.SSECAlgorithm));
    opts.push_back(nox::WithHeader(kSSECKeyMD5, req.SSECKeyMD5));
  }
  std::optional<nox::HeadObjectOutput> reply;
  final = common::Retry(noxv4::retryOf(req.Retry), [&]() -> Error {
    auto out = bktHandler_->HeadObject(Background(), req.Key, opts);
    const Error err = out ? Error{} : out.error();
    noxv4::emitAttempt("HeadObject", req.Bucket, err);
    if (err) {
      return Errorf("[noxV4]head object failed, req: %+v, req_id:%s, err: %s", req, nox::RequestID(err), err.Text());
    }
    reply = std::move(*out);
    return {};
  });
  if (final) {
    if (final.Text().find("StatusCode=404") != std::string::npos) return OpFail(ErrKeyNotFound, final);
    opLog("warn", "[noxV4]head object failed, req: %+v, req_id:%s, err: %s", req, nox::RequestID(final),
          final.Text());
    return OpFail(ErrUndefined, final);
  }
  if (reply->LastModified.empty()) {
    opLog("warn", "[noxV4]head object none mtime etag, req: %+v", req);
    return OpFail(ErrUndefined, Error::New("head object none mtime"));
  }
  auto mtime = ParseTime(kRFC1123, reply->LastModified);
  if (!mtime) {
    opLog("warn", "[noxV4]parse mtime %s failed, req: %+v, err: %s", reply->LastModified, req, mtime.error().Text());
    final = mtime.error();
    return OpFail(ErrUndefined, final);
  }
  RespHeadObject resp;
  resp.ContentLength = reply->ContentLength;
  resp.UserMeta = reply->Metadata;
  if (std::string crc = reply->Header.Get("X-Nox-Hash-Crc64ecma"); !crc.empty()) resp.Crc64 = crc;
  if (!reply->ETag.empty()) resp.Etag = reply->ETag;
  resp.Mtime = *mtime;
  resp.StorageClass = ParseNoxV4StorageClass(reply->StorageClass);
  resp.RestoreState = ParseNoxV4RestoreState(reply->Restore);
  resp.HttpStandardHeader = getHttpHeader(reply->Header);
  return resp;
}

OpResult<RespGetObject> Noxv4Operator::GetObject(const ReqGetObject& req) {
  Error final;
  noxv4::OpTimer timer("GetObject", req.Bucket, &final);
  std::vector<nox::Option> opts;
  // The end is Offset+Length: callers pass what remains to the object's end,
  // and the store stops at the last byte.
  if (req.Offset >= 0 && req.Length > 0) opts.push_back(nox::WithRange(req.Offset, req.Offset + req.Length));
  if (req.IfMatch) opts.push_back(nox::WithIfMatch(*req.IfMatch));
  std::unique_ptr<nox::ReadCloser> body;
  final = common::Retry(noxv4::retryOf(req.Retry), [&]() -> Error {
    auto out = bktHandler_->GetObject(Background(), req.Key, opts);
    const Error err = out ? Error{} : out.error();
    noxv4::emitAttempt("GetObject", req.Bucket, err);
    if (err) {
      return Errorf("[noxV4]get object failed, req: %+v, req_id:%s, err: %s", req, nox::RequestID(err), err.Text());
    }
    body = std::move(out->Content);
    return {};
  });
  if (final) return OpFail(ErrUndefined, final);
  RespGetObject resp;
  resp.Body = std::make_unique<noxBody>(std::move(body));
  return resp;
}

OpResult<RespPutObject> Noxv4Operator::PutObject(const ReqPutObject& req) {
  Error final;
  noxv4::OpTimer timer("PutObject", req.Bucket, &final);
  if (req.Body == nullptr && req.Length != 0) {
    opLog("error", "obj %s, body is nil but length is %d", req.Key, req.Length);
    return OpFail(ErrUndefined, common::ErrNilBodyWithLength);
  }
  std::vector<nox::Option> opts{nox::WithContentLength(req.Length)};
  appendObjectOptions(opts, {.userMeta = req.UserMeta,
                             .mtime = req.Mtime,
                             .keepLastModified = req.KeepLastModified,
                             .standard = req.HttpStandardHeader,
                             .sse = req.ServerSideEncryption,
                             .ssecKey = req.SSECKey,
                             .ssecKeyMD5 = req.SSECKeyMD5,
                             .ssecAlgorithm = req.SSECAlgorithm,
                             .forbidOverwrite = req.IsForbidOverWrite,
                             .storageClass = req.StorageClass,
                             .callBack = req.CallBackHeader,
                             .md5BeforeAlgorithm = false});
  std::shared_ptr<nox::ReadCloser> body;
  if (req.Length != 0) body = std::make_shared<callerBody>(req.Body);
  auto out = bktHandler_->PutObject(Background(), req.Key, body, opts);
  const Error err = out ? Error{} : out.error();
  noxv4::emitAttempt("PutObject", req.Bucket, err);
  if (err) {
    final = Errorf("[noxV4]put object failed, req: %+v, req_id:%s, err: %s", req, nox::RequestID(err), err.Text());
    return OpFail(ErrUndefined, final);
  }
  return RespPutObject{.Cancel = nullptr, .Status = out->StatusCode};
}

OpResult<RespDeleteObject> Noxv4Operator::DeleteObject(const ReqDeleteObject& req) {
  Error final;
  noxv4::OpTimer timer("DeleteObject", req.Bucket, &final);
  auto out = bktHandler_->DeleteObject(Background(), req.Key);
  const Error err = out ? Error{} : out.error();
  noxv4::emitAttempt("DeleteObject", req.Bucket, err);
  if (err) {
    final = Errorf("[noxV4]delete object failed, req: %+v, req_id:%s, err: %s", req, nox::RequestID(err), err.Text());
    return OpFail(ErrUndefined, final);
  }
  return RespDeleteObject{};
}

OpResult<RespCreateUpload> Noxv4Operator::CreateUpload(const ReqCreateUpload& req) {
  Error final;
  noxv4::OpTimer timer("CreateUpload", req.Bucket, &final);
  std::vector<nox::Option> opts;
  appendObjectOptions(opts, {.userMeta = req.UserMeta,
                             .mtime = req.Mtime,
                             .keepLastModified = req.KeepLastModified,
                             .standard = req.HttpStandardHeader,
                             .sse = req.ServerSideEncryption,
                             .ssecKey = req.SSECKey,
                             .ssecKeyMD5 = req.SSECKeyMD5,
                             .ssecAlgorithm = req.SSECAlgorithm,
                             .forbidOverwrite = req.IsForbidOverWrite,
                             .storageClass = req.StorageClass,
                             .callBack = "",
                             .md5BeforeAlgorithm = true});
  std::string uploadID;
  final = common::Retry(noxv4::retryOf(req.Retry), [&]() -> Error {
    auto out = nox::CreateMultipartUpload(*bktHandler_, Background(), req.Key, opts);
    const Error err = out ? Error{} : out.error();
    noxv4::emitAttempt("CreateMultipartUpload", req.Bucket, err);
    if (!err) uploadID = out->UploadID;
    return err;
  });
  if (final) {
    final = Errorf("[noxV4]create multipart upload failed, req: %+v, req_id:%s, err: %s", req, nox::RequestID(final),
                   final.Text());
    return OpFail(ErrUndefined, final);
  }
  return RespCreateUpload{uploadID};
}

OpResult<RespUploadPart> Noxv4Operator::UploadPart(const ReqUploadPart& req) {
  Error final;
  noxv4::OpTimer timer("UploadPart", req.Bucket, &final);
  std::vector<nox::Option> opts{nox::WithContentLength(req.Length)};
  if (hasSSEC(req.SSECKey, req.SSECKeyMD5, req.SSECAlgorithm)) {
    opts.push_back(nox::WithHeader(kSSECKey, req.SSECKey));
    opts.push_back(nox::WithHeader(kSSECKeyMD5, req.SSECKeyMD5));
    opts.push_back(nox::WithHeader(kSSECAlgorithm, req.SSECAlgorithm));
  }
  nox::UploadPartInput in{.Key = req.Key,
                          .UploadID = req.UploadID,
                          .PartNumber = req.PartID,
                          .Content = req.Body ? std::make_shared<callerBody>(req.Body) : nullptr};
  auto out = nox::UploadPart(*bktHandler_, Background(), in, opts);
  const Error err = out ? Error{} : out.error();
  noxv4::emitAttempt("UploadPart", req.Bucket, err);
  if (err) {
    final = Errorf("[noxV4]upload part failed, req: %+v, req_id:%s, err: %s", req, nox::RequestID(err), err.Text());
    return OpFail(ErrUndefined, final);
  }
  return RespUploadPart{CompletedPart{req.PartID, out->ETag}};
}

OpResult<RespCompleteUpload> Noxv4Operator::CompleteUpload(const ReqCompleteUpload& req) {
  Error final;
  noxv4::OpTimer timer("CompleteMultipartUpload", req.Bucket, &final);
  nox::CompleteMultipartUploadInput in{.Key = req.Key, .UploadID = req.UploadID, .UploadedParts = {}};
  // Handed over in the caller's order; the client sorts by part number.
  for (const CompletedPart& p : req.Parts) in.UploadedParts.push_back(std::make_shared<givenPart>(p.PartID, p.ETag));
  std::vector<nox::Option> opts;
  if (req.IsForbidOverWrite) opts.push_back(nox::WithHeader("x-nox-forbid-overwrite", "true"));
  final = common::Retry(noxv4::retryOf(req.Retry), [&]() -> Error {
    auto out = nox::CompleteMultipartUpload(*bktHandler_, Background(), in, opts);
    const Error err = out ? Error{} : out.error();
    noxv4::emitAttempt("CompleteMultipartUpload", req.Bucket, err);
    if (err) {
      return Errorf("[noxV4]complete multipart upload failed, req: %+v, req_id:%s, err: %s", req, nox::RequestID(err),
                    err.Text());
    }
    return {};
  });
  if (final) return OpFail(ErrUndefined, final);
  return RespCompleteUpload{};
}

OpResult<RespAbortUpload> Noxv4Operator::AbortUpload(const ReqAbortUpload& req) {
  Error final;
  noxv4::OpTimer timer("AbortUpload", req.Bucket, &final);
  auto out = nox::AbortMultipartUpload(*bktHandler_, Background(),
                                       {.Bucket = info_.Name, .Key = req.Key, .UploadID = req.UploadID});
  const Error err = out ? Error{} : out.error();
  noxv4::emitAttempt("AbortMultipartUpload", req.Bucket, err);
  if (err) {
    final = Errorf("[noxV4]abort multipart upload failed, req: %+v, req_id:%s, err: %s", req, nox::RequestID(err),
                   err.Text());
    return OpFail(ErrUndefined, final);
  }
  return RespAbortUpload{};
}

OpResult<RespListParts> Noxv4Operator::ListParts(const ReqListParts& req) {
  nox::ListUploadedPartsInput in{
      .Key = req.Key, .UploadID = req.UploadID, .MaxParts = req.MaxParts, .PartNumberMarker = req.PartNumberMarker};
  std::optional<nox::ListUploadedPartsOutput> page;
  const Error final = common::Retry(noxv4::retryOf(req.Retry), [&]() -> Error {
    auto out = nox::ListUploadedParts(*bktHandler_, Background(), in);
    const Error err = out ? Error{} : out.error();
    noxv4::emitAttemptNoBucket("ListParts", err);
    if (err) {
      return Errorf("[noxV4]list parts failed, req: %+v, req_id:%s, err: %s", req, nox::RequestID(err), err.Text());
    }
    page = std::move(*out);
    return {};
  });
  if (final) return OpFail(ErrUndefined, final);
  RespListParts resp;
  resp.IsTruncated = page->IsTruncated;
  resp.NextPartNumberMarker = static_cast<int>(page->NextPartNumberMarker);
  for (const nox::UploadedPart& p : page->UploadedParts) resp.Parts.push_back(CompletedPart{p.PartNumber, p.ETag});
  return resp;
}

}  // namespace convoy::api
