// The storage operator interface and every record that travels through it:
// the bucket record constructors take, request and reply records, the listed
// entry, scanner markers, the two-part failure value and the pre-sign client.
//
//   std::unique_ptr<api::Operator> op = api::NewS3v4Operator(info, nullptr);
//   api::ReqHeadObject req{.Bucket = "b", .Key = "k"};
//   auto r = op->HeadObject(req);
//   if (!r) logging::Warn("%s", r.error().RawErr);        // what failed and why
//   else    use(r->ContentLength);
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/errors.h"
#include "common/retry.h"
#include "convoy/monitor/monitor.h"
#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/platform/http/body.h"

namespace convoy::server::model {
struct ObjectEntry;
}

namespace convoy::api {

class HTTPTransport;
struct RespGetObject;

// The failure of a data operation: its class (one of the values of
// api/errors.h, compared by identity) and the detailed error callers log.
struct WrapError {
  Error OpErr{};
  Error RawErr{};
  // Set only by the URL operator's GetObject when the body is usable but must
  // be copied as one stream: the reply travels with the failure.
  std::shared_ptr<RespGetObject> Resp{};
};

template <typename T>
using OpResult = std::expected<T, WrapError>;

inline std::unexpected<WrapError> OpFail(Error opErr, Error rawErr) {
  return std::unexpected<WrapError>(WrapError{std::move(opErr), std::move(rawErr), nullptr});
}

// Host text to the address texts that stand for it (private links).
using HostConvMap = std::map<std::string, std::vector<std::string>>;
using MetaMap = std::map<std::string, std::string>;

// What an operator constructor is given.
struct BucketInfo {
  std::string Name{};
  std::string Region{};
  std::string Endpoint{};  // URL or bare host
  std::string Accesskey{};
  std::string Secretkey{};
  std::optional<std::string> HTTPProxy{};
  std::optional<HostConvMap> HostConvs{};
  std::optional<std::string> RoleXrn{};
  std::optional<std::string> SecurityToken{};
  std::optional<std::string> ConvoyServiceAk{};
  std::optional<std::string> ConvoyServiceSK{};
  std::optional<std::string> IAMHost{};
  bool FileBktScan = false;
  bool MutateAcceptEncoding = false;
  bool IsEncodingTypeURL = false;
  bool IsRequestPayer = false;
  int64_t Proto = 0;
  std::optional<std::string> HijackReqIp{};
  std::optional<int64_t> HijackReqPort{};

  // Every field by name ("%+v"); the secret key, the token and the service's
  // secret key are masked.
  void FormatFields(auto& f) const;
};

struct HttpStandardHeader {
  std::optional<std::string> ContentType{};
  std::optional<std::string> ContentDisposition{};
  std::optional<std::string> ContentEncoding{};
  std::optional<std::string> ContentLanguage{};
  std::optional<std::string> CacheControl{};
  std::optional<TimePoint> Expires{};

  void FormatFields(auto& f) const {
    f("ContentType", ContentType)("ContentDisposition", ContentDisposition)("ContentEncoding", ContentEncoding)(
        "ContentLanguage", ContentLanguage)("CacheControl", CacheControl)("Expires", Expires);
  }
};

// A retry policy as request texts show it.
struct RetryText {
  const std::optional<common::RetryConfig>& r;
  std::string String() const;
};

// The masked form of a secret in texts: "" stays "", anything else "******".
std::string MaskSecret(const std::string& secret);

struct ReqHeadBucket {
  std::string Bucket{};
  std::optional<common::RetryConfig> Retry{};
  void FormatFields(auto& f) const { f("Bucket", Bucket)("Retry", RetryText{Retry}); }
};

struct RespHeadBucket {
  std::string BucketType{};  // "hns" for a hierarchical namespace; "" when the store names none
};

struct ReqHeadObject {
  std::string Bucket{};
  std::string Key{};
  std::optional<common::RetryConfig> Retry{};
  int64_t URLGetTimeoutSec = 0;
  std::string SSECKeyMD5{};
  std::string SSECKey{};
  std::string SSECAlgorithm{};
  void FormatFields(auto& f) const {
    f("Bucket", Bucket)("Key", Key)("Retry", RetryText{Retry})("URLGetTimeoutSec", URLGetTimeoutSec)(
        "SSECKeyMD5", SSECKeyMD5)("SSECKey", MaskSecret(SSECKey))("SSECAlgorithm", SSECAlgorithm);
  }
};

struct RespHeadObject {
  int64_t ContentLength = 0;
  std::optional<std::string> Etag{};
  std::optional<std::string> Crc64{};
  TimePoint Mtime{};
  std::optional<MetaMap> UserMeta{};
  std::string StorageClass{};
  std::string RestoreState{};
  bool URLSupportRange = false;
  api::HttpStandardHeader HttpStandardHeader{};
};

struct ReqGetObject {
  std::string Bucket{};
  std::string Key{};
  int64_t Offset = 0;
  int64_t Length = 0;
  std::optional<std::string> IfMatch{};
  std::optional<common::RetryConfig> Retry{};
  bool URLUseRange = false;
  void FormatFields(auto& f) const {
    f("Bucket", Bucket)("Key", Key)("Offset", Offset)("Length", Length)("IfMatch", IfMatch)(
        "Retry", RetryText{Retry})("URLUseRange", URLUseRange);
  }
};

// A byte stream the caller reads and closes.
class ReadCloser : public http::Reader {
 public:
  virtual void Close() = 0;
};

struct RespGetObject {
  std::unique_ptr<ReadCloser> Body{};
  std::function<void()> Cancel;
  int64_t ContentLength = 0;
  std::optional<std::string> ContentRange{};
};

struct ReqPutObject {
  std::string Bucket{};
  std::string Key{};
  int64_t Length = 0;
  http::Reader* Body = nullptr;  // the caller's; read once during the call
  MetaMap UserMeta{};
  TimePoint Mtime{};
  std::string CallBackHeader{};
  std::string StorageClass{};
  bool KeepLastModified = false;
  api::HttpStandardHeader HttpStandardHeader{};
  std::string ServerSideEncryption{};
  std::string SSECKeyMD5{};
  std::string SSECKey{};
  std::string SSECAlgorithm{};
  bool IsForbidOverWrite = false;
  void FormatFields(auto& f) const {
    f("Bucket", Bucket)("Key", Key)("Length", Length)("UserMeta", UserMeta)("Mtime", Mtime)(
        "CallBackHeader", CallBackHeader)("StorageClass", StorageClass)("KeepLastModified", KeepLastModified)(
        "HttpStandardHeader", HttpStandardHeader)("ServerSideEncryption", ServerSideEncryption)(
        "SSECKeyMD5", SSECKeyMD5)("SSECKey", MaskSecret(SSECKey))("SSECAlgorithm", SSECAlgorithm)(
        "IsForbidOverWrite", IsForbidOverWrite);
  }
};

struct RespPutObject {
  std::function<void()> Cancel;
  int Status = 0;
};

struct ReqDeleteObject {
  std::string Bucket{};
  std::string Key{};
  void FormatFields(auto& f) const { f("Bucket", Bucket)("Key", Key); }
};
struct RespDeleteObject {};

struct ReqCreateUpload {
  std::string Bucket{};
  std::string Key{};
  MetaMap UserMeta{};
  TimePoint Mtime{};
  std::optional<common::RetryConfig> Retry{};
  std::string StorageClass{};
  bool KeepLastModified = false;
  api::HttpStandardHeader HttpStandardHeader{};
  std::string ServerSideEncryption{};
  std::string SSECKeyMD5{};
  std::string SSECKey{};
  std::string SSECAlgorithm{};
  bool IsForbidOverWrite = false;
  void FormatFields(auto& f) const {
    f("Bucket", Bucket)("Key", Key)("UserMeta", UserMeta)("Mtime", Mtime)("Retry", RetryText{Retry})(
        "StorageClass", StorageClass)("KeepLastModified", KeepLastModified)("HttpStandardHeader", HttpStandardHeader)(
        "ServerSideEncryption", ServerSideEncryption)("SSECKeyMD5", SSECKeyMD5)("SSECKey", MaskSecret(SSECKey))(
        "SSECAlgorithm", SSECAlgorithm)("IsForbidOverWrite", IsForbidOverWrite);
  }
};
struct RespCreateUpload {
  std::string UploadID{};
};

struct CompletedPart {
  int32_t PartID = 0;
  std::string ETag{};
  void FormatFields(auto& f) const { f("PartID", PartID)("ETag", ETag); }
  bool operator==(const CompletedPart&) const = default;
};
// {"partID":3,"ETag":"abc"}
std::string CompletedPartJSON(const CompletedPart& p);

struct ReqUploadPart {
  std::string Bucket{};
  std::string Key{};
  std::string UploadID{};
  http::Reader* Body = nullptr;  // the caller's; read once during the call
  int64_t Length = 0;
  int32_t PartID = 0;
  std::string SSECKeyMD5{};
  std::string SSECKey{};
  std::string SSECAlgorithm{};
  void FormatFields(auto& f) const {
    f("Bucket", Bucket)("Key", Key)("UploadID", UploadID)("Length", Length)("PartID", PartID)(
        "SSECKeyMD5", SSECKeyMD5)("SSECKey", MaskSecret(SSECKey))("SSECAlgorithm", SSECAlgorithm);
  }
};
struct RespUploadPart {
  CompletedPart Part{};
};

struct ReqCompleteUpload {
  std::string Bucket{};
  std::string Key{};
  std::string UploadID{};
  std::vector<CompletedPart> Parts{};  // joined in this order
  std::optional<common::RetryConfig> Retry{};
  bool IsForbidOverWrite = false;
  void FormatFields(auto& f) const {
    f("Bucket", Bucket)("Key", Key)("UploadID", UploadID)("Parts", Parts)("Retry", RetryText{Retry})(
        "IsForbidOverWrite", IsForbidOverWrite);
  }
};
struct RespCompleteUpload {};

struct ReqAbortUpload {
  std::string Bucket{};
  std::string Key{};
  std::string UploadID{};
  void FormatFields(auto& f) const { f("Bucket", Bucket)("Key", Key)("UploadID", UploadID); }
};
struct RespAbortUpload {};

struct ReqListParts {
  std::string Key{};
  std::string UploadID{};
  int MaxParts = 0;
  int PartNumberMarker = 0;
  std::optional<common::RetryConfig> Retry{};
  void FormatFields(auto& f) const {
    f("Key", Key)("UploadID", UploadID)("MaxParts", MaxParts)("PartNumberMarker", PartNumberMarker)(
        "Retry", RetryText{Retry});
  }
};
struct RespListParts {
  std::vector<CompletedPart> Parts{};
  bool IsTruncated = false;
  int NextPartNumberMarker = 0;
};

struct ListObjMarker {
  std::string NextMarker{};
  void FormatFields(auto& f) const { f("NextMarker", NextMarker); }
};

struct BucketInventoryMarker {
  std::string InventoryFile{};
  std::string ObjectMarker{};
  void FormatFields(auto& f) const { f("InventoryFile", InventoryFile)("ObjectMarker", ObjectMarker); }
};

// One listed object.
struct ObjectEntry {
  std::string Key{};
  std::string ReName{};
  int64_t Size = 0;
  std::string Etag{};
  TimePoint Mtime{};
  std::string Md5{};
  std::string CompletedTime{};
  std::string ErrMsg{};
  monitor::TransferObjectStatus Status = monitor::TransferObjectStatus::Success;
  std::string CRC64{};
  MetaMap UserMeta{};

  // "<Key>, <Mtime>, <Size>, <Etag>" for log lines.
  std::string String() const;
};

// A listing entry of a stored pack object: key, new name, size and MD5, and
// the modification time when its text is not empty (RFC 3339 with zone).
Result<ObjectEntry> NewObjectEntryFromPackObj(const server::model::ObjectEntry& obj);

struct ReqListObjects {
  std::string Bucket{};
  std::string Marker{};
  int32_t MaxKeys = 0;
  std::optional<std::string> Prefix{};
  std::optional<std::string> Suffix{};
  std::optional<TimePoint> BeginTime{};
  std::optional<TimePoint> EndTime{};
  std::optional<common::RetryConfig> Retry{};
  int64_t ScannerOffset = 0;
  bool FetchMeta = false;
  int64_t URLListConcurrency = 0;
  int64_t URLGetTimeoutSec = 0;
  bool URLFastList = false;
  std::vector<std::string> PrefixList{};
  std::string NextPrefix{};
  std::optional<ListObjMarker> PrefixListMarker{};
  bool SkipOpScannerList = false;
  std::optional<api::BucketInventoryMarker> BucketInventoryMarker{};

  void FormatFields(auto& f) const {
    f("Bucket", Bucket)("Marker", Marker)("MaxKeys", MaxKeys)("Prefix", Prefix)("Suffix", Suffix)(
        "BeginTime", BeginTime)("EndTime", EndTime)("Retry", RetryText{Retry})("ScannerOffset", ScannerOffset)(
        "FetchMeta", FetchMeta)("URLListConcurrency", URLListConcurrency)("URLGetTimeoutSec", URLGetTimeoutSec)(
        "URLFastList", URLFastList)("PrefixList", PrefixList)("NextPrefix", NextPrefix)(
        "PrefixListMarker", PrefixListMarker)("SkipOpScannerList", SkipOpScannerList)(
        "BucketInventoryMarker", BucketInventoryMarker);
  }
};

struct RespListObjects {
  std::vector<ObjectEntry> Keys{};
  int64_t ScannerOffset = 0;
  std::optional<std::string> NextMarker{};
  bool IsTruncated = false;
  std::string NextPrefix{};
  std::optional<ListObjMarker> PrefixListMarker{};
  std::optional<api::BucketInventoryMarker> BucketInventoryMarker{};
};

// One storage protocol's operations. One operator serves many workers at
// once; UpdateProxy, ModifyHostConv and SetFileBktScan may run while other
// operations are in flight.
class Operator {
 public:
  virtual ~Operator() = default;
  virtual OpResult<RespAbortUpload> AbortUpload(const ReqAbortUpload& req) = 0;
  virtual OpResult<RespCompleteUpload> CompleteUpload(const ReqCompleteUpload& req) = 0;
  virtual OpResult<RespCreateUpload> CreateUpload(const ReqCreateUpload& req) = 0;
  virtual OpResult<RespDeleteObject> DeleteObject(const ReqDeleteObject& req) = 0;
  virtual OpResult<RespGetObject> GetObject(const ReqGetObject& req) = 0;
  virtual OpResult<RespHeadBucket> HeadBucket(const ReqHeadBucket& req) = 0;
  virtual OpResult<RespHeadObject> HeadObject(const ReqHeadObject& req) = 0;
  // The multi-prefix walk changes the request in place; a request serves one call.
  virtual OpResult<RespListObjects> ListObjects(ReqListObjects& req) = 0;
  virtual OpResult<RespListParts> ListParts(const ReqListParts& req) = 0;
  virtual void ModifyHostConv(const std::string& host, const std::vector<std::string>& addrs) = 0;
  virtual OpResult<RespPutObject> PutObject(const ReqPutObject& req) = 0;
  virtual void SetFileBktScan(bool on) = 0;
  virtual std::string Type() const = 0;
  virtual void UpdateProxy(const std::string& proxy) = 0;
  virtual OpResult<RespUploadPart> UploadPart(const ReqUploadPart& req) = 0;
  virtual HTTPTransport* getHTTPTransport() = 0;
};

// A listing source other than the store's own listing.
class Scanner {
 public:
  virtual ~Scanner() = default;
  virtual OpResult<RespHeadBucket> HeadBucket(const ReqHeadBucket& req) = 0;
  virtual OpResult<RespListObjects> ListObjects(ReqListObjects& req) = 0;
  // The scanner type's name for log lines.
  virtual std::string TypeName() const = 0;
};

struct PreSignInput {
  std::string Bucket{};
  std::string Key{};
  std::optional<int32_t> PartNumber{};
  std::optional<std::string> UploadId{};
};

class PreSignClient {
 public:
  virtual ~PreSignClient() = default;
  virtual Result<std::string> PreSignGetObject(const Context& ctx, const PreSignInput& in) = 0;
  virtual Result<std::string> PreSignPutObject(const Context& ctx, const PreSignInput& in) = 0;
  virtual Result<std::string> PreSignUploadPart(const Context& ctx, const PreSignInput& in) = 0;
};

void BucketInfo::FormatFields(auto& f) const {
  f("Name", Name)("Region", Region)("Endpoint", Endpoint)("Accesskey", Accesskey)("Secretkey", MaskSecret(Secretkey))(
      "HTTPProxy", HTTPProxy)("HostConvs", HostConvs)("RoleXrn", RoleXrn)(
      "SecurityToken", SecurityToken ? std::optional<std::string>(MaskSecret(*SecurityToken)) : std::nullopt)(
      "ConvoyServiceAk", ConvoyServiceAk)(
      "ConvoyServiceSK", ConvoyServiceSK ? std::optional<std::string>(MaskSecret(*ConvoyServiceSK)) : std::nullopt)(
      "IAMHost", IAMHost)("FileBktScan", FileBktScan)("MutateAcceptEncoding", MutateAcceptEncoding)(
      "IsEncodingTypeURL", IsEncodingTypeURL)("IsRequestPayer", IsRequestPayer)("Proto", Proto)(
      "HijackReqIp", HijackReqIp)("HijackReqPort", HijackReqPort);
}

}  // namespace convoy::api
