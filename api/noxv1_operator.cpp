#include "api/noxv1_operator.h"

#include "api/http_header.h"
#include "api/op_log.h"
#include "common/errors.h"
#include "common/retry.h"
#include "lib/logging/log.h"
#include "lib/platform/timefmt.h"

namespace convoy::api {
namespace {

using namespace std::chrono_literals;

// A delimiter no key holds, so a listing forms no common prefixes.
constexpr char kNoDelimiter[] = "magic_YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY";

const common::RetryConfig* retryOf(const std::optional<common::RetryConfig>& r) { return r ? &*r : nullptr; }

bool hasSuffix(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), std::string::npos, suffix) == 0;
}

int64_t unixSeconds(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The client's body as the operator's caller reads and closes it.
class v1Body final : public ReadCloser {
 public:
  explicit v1Body(std::unique_ptr<objstore::v1::ReadCloser> b) : b_(std::move(b)) {}
  Result<size_t> Read(std::span<char> buf) override {
    if (!b_) return size_t{0};
    return b_->Read(buf);
  }
  void Close() override {
    if (b_) b_->Close();
  }

 private:
  std::unique_ptr<objstore::v1::ReadCloser> b_;
};

std::function<void()> cancelOf(CancelFunc c) {
  return [c = std::move(c)] { c(); };
}

}  // namespace

Duration getMigTimeout(int64_t size) {
  if (size > 1'000'000'000) return 24h;
  if (size > 512'000'000) return 1h;
  if (size > 128'000'000) return 30min;
  if (size > 32'000'000) return 10min;
  if (size > 16'000'000) return 5min;
  return 60s;
}

std::string stripV1Scheme(const std::string& endpoint) {
  if (endpoint.starts_with("https://")) return endpoint.substr(8);
  if (endpoint.starts_with("http://")) return endpoint.substr(7);
  return endpoint;
}

std::unique_ptr<Noxv1Operator> NewNoxv1Operator(const BucketInfo& info) {
  std::vector<objstore::v1::Option> opts{
      objstore::v1::WithBucket(info.Name),
      objstore::v1::WithCredentials(objstore::v1::NewBucketCredentials(info.Name, info.Accesskey)),
      objstore::v1::WithEndpoint(stripV1Scheme(info.Endpoint))};
  // The client writes only answers of 400 and above at this level.
  if (auto logger = logging::GlobalLogger()) {
    opts.push_back(objstore::v1::WithLogger(std::make_shared<V1WarpLogger>(logger), 2));
  }
  auto client = objstore::v1::NewNox(opts);
  if (!client) {
    opLog("error", "[noxV1]new operator failed, err=%s", client.error().Text());
    return nullptr;
  }
  if (!*client) {
    opLog("error", "[noxV1]new operator failed");
    return nullptr;
  }
  std::unique_ptr<Noxv1Operator> op(new Noxv1Operator());
  op->info_ = info;
  op->client_ = std::move(*client);
  return op;
}

OpResult<RespListObjects> Noxv1Operator::ListObjects(ReqListObjects& req) {
  RespListObjects resp;
  const std::string prefix = req.Prefix.value_or("");
  std::string marker = req.Marker;
  while (true) {
    objstore::v1::ListPrefixInput in{.Prefix = prefix,
                                     .Delimiter = kNoDelimiter,
                                     .StartAfter = marker,
                                     .MaxKeys = req.MaxKeys,
                                     .Reverse = false};
    objstore::v1::ListPrefixOutput page;
    const Error err = common::Retry(retryOf(req.Retry), [&]() -> Error {
      auto out = client_->ListPrefix(Background(), in);
      if (!out) return out.error();
      page = std::move(*out);
      return {};
    });
    if (err) {
      opLog("error", "[noxV1]list prefix failed, err=%s", err.Text());
      return OpFail(ErrUndefined, err);
    }
    for (const objstore::v1::ListObject& o : page.Objects) {
      if (req.Suffix && !req.Suffix->empty() && !hasSuffix(o.Key, *req.Suffix)) continue;
      auto mtime = ParseTime(kRFC1123, o.LastModified);
      if (!mtime) {
        opLog("error", "[noxV1]parse time failed, %s err=%s", o.LastModified, mtime.error().Text());
        return OpFail(ErrUndefined, mtime.error());
      }
      if (req.BeginTime && req.EndTime) {
        const int64_t t = unixSeconds(*mtime);
        if (t < unixSeconds(*req.BeginTime) || t >= unixSeconds(*req.EndTime)) continue;
      }
      resp.Keys.push_back(ObjectEntry{.Key = o.Key, .Size = o.Size, .Etag = o.Etag, .Mtime = *mtime});
    }
    // The engine pages on with these: without them a listing larger than one
    // reply would end after its first reply.
    resp.IsTruncated = page.IsTruncated;
    resp.NextMarker.reset();
    if (page.IsTruncated) {
      std::string next = page.StartAfter;
      if (next.empty() && !page.Objects.empty()) next = page.Objects.back().Key;
      resp.NextMarker = next;
    }
    if (static_cast<int64_t>(resp.Keys.size()) >= req.MaxKeys ||
        static_cast<int64_t>(page.Objects.size()) < req.MaxKeys || !page.IsTruncated) {
      break;
    }
    marker = page.Objects.back().Key;
  }
  return resp;
}

OpResult<RespHeadBucket> Noxv1Operator::HeadBucket(const ReqHeadBucket& req) {
  // The client has no bucket probe: a one-key listing answers whether the
  // bucket exists and the key may read it.
  objstore::v1::ListPrefixInput in{.Prefix = "", .Delimiter = kNoDelimiter, .StartAfter = "", .MaxKeys = 1, .Reverse = false};
  const Error err = common::Retry(retryOf(req.Retry), [&]() -> Error {
    auto out = client_->ListPrefix(Background(), in);
    return out ? Error{} : out.error();
  });
  if (err) {
    opLog("error", "[noxV1]head bucket failed, err=%s", err.Text());
    return OpFail(ErrUndefined, err);
  }
  return RespHeadBucket{};
}

OpResult<RespHeadObject> Noxv1Operator::HeadObject(const ReqHeadObject& req) {
  objstore::v1::ObjectInfo info;
  const Error err = common::Retry(retryOf(req.Retry), [&]() -> Error {
    auto out = client_->HeadObject(Background(), req.Key);
    if (!out) return out.error();
    info = std::move(*out);
    return {};
  });
  if (err) {
    if (err.Text().find("code=404") != std::string::npos) return OpFail(ErrKeyNotFound, err);
    opLog("error", "[noxV1]head object failed, err=%s", err.Text());
    return OpFail(ErrUndefined, err);
  }
  RespHeadObject resp;
  resp.ContentLength = info.Size;
  resp.Mtime = info.MTime;
  resp.HttpStandardHeader = getHttpHeader(info.Headers);
  MetaMap meta;
  constexpr std::string_view kMetaPrefix = "X-Nox-Meta-";
  for (const auto& [name, values] : info.Headers) {
    const std::string canonical = http::CanonicalHeaderKey(name);
    if (!canonical.starts_with(kMetaPrefix) || values.empty()) continue;
    meta[canonical.substr(kMetaPrefix.size())] = values.front();
  }
  if (const std::string userData = info.Headers.Get("X-Nox-User-Data"); !userData.empty()) {
    auto it = meta.find("User-Data");
    if (it != meta.end() && !it->second.empty() && it->second != userData) {
      opLog("warn",
            "[noxV1]head object user meta key conflict, got X-Nox-Meta-User-Data: %s and X-Nox-User-Data: "
            "%s(abandoned)",
            it->second, userData);
    } else {
      meta["User-Data"] = userData;
    }
  }
  resp.UserMeta = std::move(meta);
  return resp;
}

OpResult<RespGetObject> Noxv1Operator::GetObject(const ReqGetObject& req) {
  ContextWithCancel tc = WithTimeout(Background(), getMigTimeout(req.Length));
  objstore::v1::ObjectInfo info;
  const Error err = common::Retry(retryOf(req.Retry), [&]() -> Error {
    // A read from an offset asks the store for that range (206 expected), so
    // a resumed copy does not start over at the object's first byte.
    Result<objstore::v1::ObjectInfo> out =
        req.Offset <= 0  ? client_->GetObject(tc.ctx, req.Key)
        : req.Length > 0 ? client_->GetObjectFromRange(tc.ctx, req.Key, req.Offset, req.Offset + req.Length - 1)
                         : client_->GetObjectFromOffset(tc.ctx, req.Key, req.Offset);
    if (!out) return out.error();
    info = std::move(*out);
    return {};
  }, tc.ctx);
  if (err) {
    tc.cancel();
    opLog("error", "[noxV1]get object failed, err=%s", err.Text());
    return OpFail(ErrUndefined, err);
  }
  auto resp = std::make_shared<RespGetObject>();
  resp->Body = std::make_unique<v1Body>(std::move(info.R));
  resp->Cancel = cancelOf(tc.cancel);
  if (info.Size == -1) {
    // The caller gets the open body and decides how to read it.
    return std::unexpected<WrapError>(WrapError{ErrNeedToHandle, common::ErrUnsupportedTransferEncoding, resp});
  }
  return std::move(*resp);
}

OpResult<RespPutObject> Noxv1Operator::PutObject(const ReqPutObject& req) {
  ContextWithCancel tc = WithTimeout(Background(), getMigTimeout(req.Length));
  if (Error err = client_->PutObject(tc.ctx, req.Key, req.Length, req.Body)) {
    tc.cancel();
    opLog("error", "[noxV1]put object failed, err=%s", err.Text());
    return OpFail(ErrUndefined, err);
  }
  return RespPutObject{.Cancel = cancelOf(tc.cancel), .Status = 0};
}

OpResult<RespDeleteObject> Noxv1Operator::DeleteObject(const ReqDeleteObject& req) {
  if (Error err = client_->DelObject(Background(), req.Key)) {
    opLog("error", "[noxV1]delete object failed, err=%s", err.Text());
    return OpFail(ErrUndefined, err);
  }
  return RespDeleteObject{};
}

OpResult<RespCreateUpload> Noxv1Operator::CreateUpload(const ReqCreateUpload& req) {
  std::string uploadID;
  const Error err = common::Retry(retryOf(req.Retry), [&]() -> Error {
    auto out = client_->InitUpload(Background(), req.Key);
    if (!out) return out.error();
    uploadID = *out;
    return {};
  });
  if (err) {
    opLog("error", "[noxV1]create upload failed, err=%s", err.Text());
    return OpFail(ErrUndefined, err);
  }
  return RespCreateUpload{uploadID};
}

OpResult<RespUploadPart> Noxv1Operator::UploadPart(const ReqUploadPart& req) {
  // The client takes a part as bytes: it checks their MD5 against the store's.
  std::string data;
  if (req.Body) {
    char buf[64 * 1024];
    while (true) {
      auto n = req.Body->Read(std::span<char>(buf, sizeof buf));
      if (!n) {
        opLog("error", "[noxV1]upload part read failed, err=%s", n.error().Text());
        return OpFail(ErrUndefined, n.error());
      }
      if (*n == 0) break;
      data.append(buf, *n);
    }
  }
  auto part = client_->UploadPart(Background(), req.Key, req.UploadID, req.PartID, data);
  if (!part) {
    opLog("error", "[noxV1]upload part failed, err=%s", part.error().Text());
    return OpFail(ErrUndefined, part.error());
  }
  return RespUploadPart{CompletedPart{req.PartID, part->Etag}};
}

OpResult<RespCompleteUpload> Noxv1Operator::CompleteUpload(const ReqCompleteUpload& req) {
  std::vector<objstore::v1::Part> parts;
  parts.reserve(req.Parts.size());
  for (const CompletedPart& p : req.Parts) parts.push_back({std::to_string(p.PartID), p.ETag, 0});
  const Error err = common::Retry(retryOf(req.Retry), [&]() -> Error {
    return client_->CompleteUpload(Background(), req.Key, req.UploadID, parts);
  });
  if (err) {
    opLog("error", "[noxV1]completed upload failed, err=%s", err.Text());
    return OpFail(ErrUndefined, err);
  }
  return RespCompleteUpload{};
}

OpResult<RespAbortUpload> Noxv1Operator::AbortUpload(const ReqAbortUpload& req) {
  if (Error err = client_->AbortUpload(Background(), req.Key, req.UploadID)) {
    opLog("error", "[noxV1]abort upload failed, err=%s", err.Text());
    return OpFail(ErrUndefined, err);
  }
  return RespAbortUpload{};
}

OpResult<RespListParts> Noxv1Operator::ListParts(const ReqListParts&) {
  return OpFail(ErrUnsupportedFunction, Error::New("not impl"));
}

}  // namespace convoy::api
