#include "lib/objstore/v2/multipart.h"

#include <algorithm>

#include "lib/objstore/v2/marshal.h"
#include "lib/objstore/v2/validation.h"
#include "lib/platform/timefmt.h"

namespace nox {

template <>
struct ParamTable<CreateMultipartUploadV2Input> {
  static std::span<const ParamField> Fields() {
    using T = CreateMultipartUploadV2Input;
    static const auto f = JoinFields(std::array{
          QueryField<&T::EncodingType>("encoding-type"),
        },
        ObjectAttributeHeaders<T>(),
        std::array{
          HeaderField<&T::SSECAlgorithm>("X-Nox-Server-Side-Encryption-Customer-Algorithm"),
          HeaderField<&T::SSECKey>("X-Nox-Server-Side-Encryption-Customer-Key"),
          HeaderField<&T::SSECKeyMD5>("X-Nox-Server-Side-Encryption-Customer-Key-MD5"),
          HeaderField<&T::ServerSideEncryption>("X-Nox-Server-Side-Encryption"),
          MetaField<&T::Meta>(),
        });
    return f;
  }
};

template <>
struct ParamTable<UploadPartBasicInput> {
  static std::span<const ParamField> Fields() {
    using T = UploadPartBasicInput;
    static const ParamField f[] = {
        QueryField<&T::UploadID>("uploadId"),
        QueryField<&T::PartNumber>("partNumber"),
        HeaderField<&T::ContentMD5>("Content-MD5"),
        HeaderField<&T::SSECAlgorithm>("X-Nox-Server-Side-Encryption-Customer-Algorithm"),
        HeaderField<&T::SSECKey>("X-Nox-Server-Side-Encryption-Customer-Key"),
        HeaderField<&T::SSECKeyMD5>("X-Nox-Server-Side-Encryption-Customer-Key-MD5"),
        HeaderField<&T::ServerSideEncryption>("X-Nox-Server-Side-Encryption"),
    };
    return f;
  }
};

template <>
struct ParamTable<CompleteMultipartUploadV2Input> {
  static std::span<const ParamField> Fields() {
    static const ParamField f[] = {QueryField<&CompleteMultipartUploadV2Input::UploadID>("uploadId")};
    return f;
  }
};

template <>
struct ParamTable<AbortMultipartUploadInput> {
  static std::span<const ParamField> Fields() {
    static const ParamField f[] = {QueryField<&AbortMultipartUploadInput::UploadID>("uploadId")};
    return f;
  }
};

template <>
struct ParamTable<ListPartsInput> {
  static std::span<const ParamField> Fields() {
    using T = ListPartsInput;
    static const ParamField f[] = {
        QueryField<&T::UploadID>("uploadId"),
        QueryField<&T::PartNumberMarker>("part-number-marker"),
        QueryField<&T::MaxParts>("max-parts"),
        QueryField<&T::EncodingType>("encoding-type"),
    };
    return f;
  }
};

template <>
struct ParamTable<ListMultipartUploadsV2Input> {
  static std::span<const ParamField> Fields() {
    using T = ListMultipartUploadsV2Input;
    static const ParamField f[] = {
        QueryField<&T::Prefix>("prefix"),
        QueryField<&T::Delimiter>("delimiter"),
        QueryField<&T::KeyMarker>("key-marker"),
        QueryField<&T::UploadIDMarker>("upload-id-marker"),
        QueryField<&T::MaxUploads>("max-uploads"),
        QueryField<&T::EncodingType>("encoding-type"),
    };
    return f;
  }
};

convoy::TimePoint parseRFC3339(const std::string& s) {
  if (s.empty()) return {};
  auto t = convoy::ParseTime("2006-01-02T15:04:05Z07:00", s);
  return t ? *t : convoy::TimePoint{};
}

// ---------------------------------------------------------------- JSON decoding

static Error decodeOwner(const nlohmann::json& j, Owner& o) {
  CONVOY_TRY(jsonText(j, "ID", o.ID));
  return jsonText(j, "DisplayName", o.DisplayName);
}

static Error jsonTime(const nlohmann::json& j, std::string_view name, convoy::TimePoint& out) {
  std::string text;
  CONVOY_TRY(jsonText(j, name, text));
  if (text.empty()) return {};
  auto t = convoy::ParseTime("2006-01-02T15:04:05Z07:00", text);
  if (!t) return Error::New("parsing time \"" + text + "\" as RFC 3339 failed");
  out = *t;
  return {};
}

template <typename Fn>
static Error eachOf(const nlohmann::json& j, std::string_view name, Fn fn) {
  const nlohmann::json* arr = jsonMember(j, name);
  if (!arr || arr->is_null()) return {};
  if (!arr->is_array()) return Error::New("json: the member is not an array: " + std::string(name));
  for (const auto& e : *arr) CONVOY_TRY(fn(e));
  return {};
}

struct multipartUpload {
  std::string Bucket, Key, UploadId;
};
Error decodeJSON(const nlohmann::json& j, multipartUpload& m) {
  CONVOY_TRY(jsonText(j, "Bucket", m.Bucket));
  CONVOY_TRY(jsonText(j, "Key", m.Key));
  return jsonText(j, "UploadId", m.UploadId);
}

Error decodeJSON(const nlohmann::json& j, CompleteMultipartUploadV2Output& o) {
  CONVOY_TRY(jsonText(j, "Bucket", o.Bucket));
  CONVOY_TRY(jsonText(j, "Key", o.Key));
  CONVOY_TRY(jsonText(j, "ETag", o.ETag));
  CONVOY_TRY(jsonText(j, "Location", o.Location));
  CONVOY_TRY(jsonText(j, "VersionID", o.VersionID));
  return jsonUint(j, "HashCrc64ecma", o.HashCrc64ecma);
}

Error decodeJSON(const nlohmann::json& j, ListUploadedPartsOutput& o) {
  CONVOY_TRY(jsonText(j, "Bucket", o.Bucket));
  CONVOY_TRY(jsonText(j, "Key", o.Key));
  CONVOY_TRY(jsonText(j, "UploadId", o.UploadID));
  CONVOY_TRY(jsonInt(j, "PartNumberMarker", o.PartNumberMarker));
  CONVOY_TRY(jsonInt(j, "NextPartNumberMarker", o.NextPartNumberMarker));
  CONVOY_TRY(jsonInt(j, "MaxParts", o.MaxParts));
  CONVOY_TRY(jsonBool(j, "IsTruncated", o.IsTruncated));
  CONVOY_TRY(jsonText(j, "StorageClass", o.StorageClass));
  if (const nlohmann::json* ow = jsonMember(j, "Owner")) CONVOY_TRY(decodeOwner(*ow, o.Owner));
  return eachOf(j, "Parts", [&](const nlohmann::json& e) -> Error {
    UploadedPart p;
    int64_t n = 0;
    CONVOY_TRY(jsonInt(e, "PartNumber", n));
    p.PartNumber = static_cast<int32_t>(n);
    CONVOY_TRY(jsonText(e, "ETag", p.ETag));
    CONVOY_TRY(jsonText(e, "LastModified", p.LastModified));
    CONVOY_TRY(jsonInt(e, "Size", p.Size));
    o.UploadedParts.push_back(std::move(p));
    return {};
  });
}

Error decodeJSON(const nlohmann::json& j, ListPartsOutput& o) {
  CONVOY_TRY(jsonText(j, "Bucket", o.Bucket));
  CONVOY_TRY(jsonText(j, "Key", o.Key));
  CONVOY_TRY(jsonText(j, "UploadID", o.UploadID));
  CONVOY_TRY(jsonInt(j, "PartNumberMarker", o.PartNumberMarker));
  CONVOY_TRY(jsonInt(j, "MaxParts", o.MaxParts));
  CONVOY_TRY(jsonBool(j, "IsTruncated", o.IsTruncated));
  CONVOY_TRY(jsonText(j, "EncodingType", o.EncodingType));
  CONVOY_TRY(jsonInt(j, "NextPartNumberMarker", o.NextPartNumberMarker));
  CONVOY_TRY(jsonText(j, "StorageClass", o.StorageClass));
  if (const nlohmann::json* ow = jsonMember(j, "Owner")) CONVOY_TRY(decodeOwner(*ow, o.Owner));
  return eachOf(j, "Parts", [&](const nlohmann::json& e) -> Error {
    UploadedPartV2 p;
    CONVOY_TRY(jsonInt(e, "PartNumber", p.PartNumber));
    CONVOY_TRY(jsonText(e, "ETag", p.ETag));
    CONVOY_TRY(jsonTime(e, "LastModified", p.LastModified));
    CONVOY_TRY(jsonInt(e, "Size", p.Size));
    o.Parts.push_back(std::move(p));
    return {};
  });
}

Error decodeJSON(const nlohmann::json& j, ListMultipartUploadsOutput& o) {
  CONVOY_TRY(jsonText(j, "Bucket", o.Bucket));
  CONVOY_TRY(jsonText(j, "KeyMarker", o.KeyMarker));
  CONVOY_TRY(jsonText(j, "UploadIdMarker", o.UploadIdMarker));
  CONVOY_TRY(jsonText(j, "NextKeyMarker", o.NextKeyMarker));
  CONVOY_TRY(jsonText(j, "NextUploadIdMarker", o.NextUploadIdMarker));
  CONVOY_TRY(jsonText(j, "Delimiter", o.Delimiter));
  CONVOY_TRY(jsonText(j, "Prefix", o.Prefix));
  int64_t max = 0;
  CONVOY_TRY(jsonInt(j, "MaxUploads", max));
  o.MaxUploads = static_cast<int32_t>(max);
  CONVOY_TRY(jsonBool(j, "IsTruncated", o.IsTruncated));
  CONVOY_TRY(eachOf(j, "Uploads", [&](const nlohmann::json& e) -> Error {
    UploadInfo u;
    CONVOY_TRY(jsonText(e, "Key", u.Key));
    CONVOY_TRY(jsonText(e, "UploadId", u.UploadId));
    if (const nlohmann::json* ow = jsonMember(e, "Owner")) CONVOY_TRY(decodeOwner(*ow, u.Owner));
    CONVOY_TRY(jsonText(e, "StorageClass", u.StorageClass));
    CONVOY_TRY(jsonText(e, "Initiated", u.Initiated));
    o.Upload.push_back(std::move(u));
    return {};
  }));
  return eachOf(j, "CommonPrefixes", [&](const nlohmann::json& e) -> Error {
    UploadCommonPrefix p;
    CONVOY_TRY(jsonText(e, "Prefix", p.Prefix));
    o.CommonPrefixes.push_back(std::move(p));
    return {};
  });
}

Error decodeJSON(const nlohmann::json& j, ListMultipartUploadsV2Output& o) {
  CONVOY_TRY(jsonText(j, "Bucket", o.Bucket));
  CONVOY_TRY(jsonText(j, "Prefix", o.Prefix));
  CONVOY_TRY(jsonText(j, "KeyMarker", o.KeyMarker));
  CONVOY_TRY(jsonText(j, "UploadIDMarker", o.UploadIDMarker));
  CONVOY_TRY(jsonInt(j, "MaxUploads", o.MaxUploads));
  CONVOY_TRY(jsonText(j, "Delimiter", o.Delimiter));
  CONVOY_TRY(jsonBool(j, "IsTruncated", o.IsTruncated));
  CONVOY_TRY(jsonText(j, "EncodingType", o.EncodingType));
  CONVOY_TRY(jsonText(j, "NextKeyMarker", o.NextKeyMarker));
  CONVOY_TRY(jsonText(j, "NextUploadIDMarker", o.NextUploadIDMarker));
  CONVOY_TRY(eachOf(j, "CommonPrefixes", [&](const nlohmann::json& e) -> Error {
    ListedCommonPrefix p;
    CONVOY_TRY(jsonText(e, "Prefix", p.Prefix));
    o.CommonPrefixes.push_back(std::move(p));
    return {};
  }));
  return eachOf(j, "Uploads", [&](const nlohmann::json& e) -> Error {
    ListedUpload u;
    CONVOY_TRY(jsonText(e, "Key", u.Key));
    CONVOY_TRY(jsonText(e, "UploadID", u.UploadID));
    if (const nlohmann::json* ow = jsonMember(e, "Owner")) CONVOY_TRY(decodeOwner(*ow, u.Owner));
    CONVOY_TRY(jsonText(e, "StorageClass", u.StorageClass));
    CONVOY_TRY(jsonTime(e, "Initiated", u.Initiated));
    o.Uploads.push_back(std::move(u));
    return {};
  });
}

namespace {

// ---------------------------------------------------------------- plumbing

template <typename Out>
Result<Out> decoded(Response& resp) {
  Out out;
  static_cast<RequestInfo&>(out) = resp.GetRequestInfo();
  Error err = marshalOutput(out.RequestID, *resp.Body, out);
  (void)resp.Close();
  if (err) return convoy::Unexpected(err);
  return out;
}

struct Rewind {
  OnRetryHook hook;
  std::shared_ptr<const classifier> c;
};

Rewind partRewind(const std::shared_ptr<ReadCloser>& body) {
  if (body && body->CanSeek()) {
    if (auto pos = body->Seek(0, kSeekCurrent)) {
      const int64_t start = *pos;
      return {[start](Request& req) -> Error {
                if (!req.Content || !req.Content->CanSeek()) return newNoxClientError("Io Reader not support retry");
                auto r = req.Content->Seek(start, kSeekStart);
                return r ? Error{} : r.error();
              },
              std::make_shared<StatusCodeClassifier>()};
    }
  }
  return {nullptr, std::make_shared<NoRetryClassifier>()};
}

// A section of an open file: `size` bytes from `start` (to the end when size < 0).
class fileSection final : public ReadCloser {
 public:
  fileSection(std::shared_ptr<FileReader> file, int64_t start, int64_t size)
      : file_(std::move(file)), start_(start), size_(size) {}
  convoy::Result<size_t> Read(std::span<char> buf) override {
    if (size_ >= 0) {
      const int64_t left = size_ - pos_;
      if (left <= 0) return size_t{0};
      if (static_cast<int64_t>(buf.size()) > left) buf = buf.first(static_cast<size_t>(left));
    }
    auto n = file_->Read(buf);
    if (n) pos_ += static_cast<int64_t>(*n);
    return n;
  }
  bool CanSeek() const override { return true; }
  convoy::Result<int64_t> Seek(int64_t offset, int whence) override {
    int64_t end = size_;
    if (end < 0) {
      auto e = file_->Seek(0, kSeekEnd);
      if (!e) return e;
      end = *e - start_;
    }
    const int64_t target = whence == kSeekStart ? offset : whence == kSeekCurrent ? pos_ + offset : end + offset;
    if (target < 0) return convoy::Unexpected(Error::New("seek: negative position"));
    auto r = file_->Seek(start_ + target, kSeekStart);
    if (!r) return r;
    pos_ = target;
    return pos_;
  }
  int64_t UnreadLength() const override { return size_ >= 0 ? size_ - pos_ : -1; }

 private:
  std::shared_ptr<FileReader> file_;
  int64_t start_;
  int64_t size_;
  int64_t pos_ = 0;
};

}  // namespace

Result<std::string> completionBody(std::vector<uploadedPart> parts) {
  std::stable_sort(parts.begin(), parts.end(),
                   [](const uploadedPart& a, const uploadedPart& b) { return a.PartNumber < b.PartNumber; });
  try {
    // Written by hand so that PartNumber precedes ETag in every entry.
    std::string body = R"({"Parts":[)";
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) body += ',';
      body += R"({"PartNumber":)" + std::to_string(parts[i].PartNumber) + R"(,"ETag":)" +
              compactJSON(nlohmann::json(parts[i].ETag)) + "}";
    }
    return body + "]}";
  } catch (const std::exception&) {
    return convoy::Unexpected(ErrSerialization);
  }
}

// ---------------------------------------------------------------- older facade

Result<CreateMultipartUploadOutput> CreateMultipartUpload(const Bucket& b, const convoy::Context& ctx,
                                                          const std::string& key, const std::vector<Option>& options) {
  CONVOY_TRY(isValidKey(key));
  requestBuilder rb(b.client(), b.name(), key, options);
  rb.WithQuery("uploads", "").WithRetry(nullptr, std::make_shared<ServerErrorClassifier>());
  CONVOY_ASSIGN_OR_RETURN(Response resp, rb.Request(ctx, "POST", nullptr, makeRoundTripper(b.client(), 200)));
  CreateMultipartUploadOutput out;
  static_cast<RequestInfo&>(out) = resp.GetRequestInfo();
  multipartUpload m;
  Error err = marshalOutput(out.RequestID, *resp.Body, m);
  (void)resp.Close();
  if (err) return convoy::Unexpected(err);
  out.Bucket = m.Bucket;
  out.Key = m.Key;
  out.UploadID = m.UploadId;
  out.SSECustomerAlgorithm = resp.Header.Get("X-Nox-Server-Side-Encryption-Customer-Algorithm");
  out.SSECustomerKeyMD5 = resp.Header.Get("X-Nox-Server-Side-Encryption-Customer-Key-MD5");
  return out;
}

Result<UploadPartOutput> UploadPart(const Bucket& b, const convoy::Context& ctx, const UploadPartInput& input,
                                    const std::vector<Option>& options) {
  CONVOY_TRY(isValidKey(input.Key));
  Rewind rw = partRewind(input.Content);
  requestBuilder rb(b.client(), b.name(), input.Key, options);
  rb.WithQuery("uploadId", input.UploadID).WithQuery("partNumber", std::to_string(input.PartNumber));
  rb.WithRetry(rw.hook, rw.c);
  CONVOY_ASSIGN_OR_RETURN(Response resp, rb.Request(ctx, "PUT", input.Content, makeRoundTripper(b.client(), 200)));
  (void)resp.Close();
  UploadPartOutput out;
  static_cast<RequestInfo&>(out) = resp.GetRequestInfo();
  out.PartNumber = input.PartNumber;
  out.ETag = resp.Header.Get("ETag");
  out.SSECustomerAlgorithm = resp.Header.Get("X-Nox-Server-Side-Encryption-Customer-Algorithm");
  out.SSECustomerKeyMD5 = resp.Header.Get("X-Nox-Server-Side-Encryption-Customer-Key-MD5");
  return out;
}

Result<CompleteMultipartUploadOutput> CompleteMultipartUpload(const Bucket& b, const convoy::Context& ctx,
                                                              const CompleteMultipartUploadInput& input,
                                                              const std::vector<Option>& options) {
  CONVOY_TRY(isValidKey(input.Key));
  std::vector<uploadedPart> parts;
  for (const auto& p : input.UploadedParts) parts.push_back(p->uploadedPart());
  CONVOY_ASSIGN_OR_RETURN(std::string body, completionBody(std::move(parts)));
  requestBuilder rb(b.client(), b.name(), input.Key, options);
  rb.WithQuery("uploadId", input.UploadID).WithRetry(OnRetryFromStart, std::make_shared<ServerErrorClassifier>());
  CONVOY_ASSIGN_OR_RETURN(Response resp, rb.Request(ctx, "POST", std::make_shared<BytesReader>(std::move(body)),
                                                    makeRoundTripper(b.client(), 200)));
  (void)resp.Close();
  CompleteMultipartUploadOutput out;
  static_cast<RequestInfo&>(out) = resp.GetRequestInfo();
  out.VersionID = resp.Header.Get("X-Nox-Version-Id");
  return out;
}

Result<AbortMultipartUploadOutput> AbortMultipartUpload(const Bucket& b, const convoy::Context& ctx,
                                                        const AbortMultipartUploadInput& input,
                                                        const std::vector<Option>& options) {
  CONVOY_TRY(isValidKey(input.Key));
  requestBuilder rb(b.client(), b.name(), input.Key, options);
  rb.WithQuery("uploadId", input.UploadID).WithRetry(nullptr, std::make_shared<ServerErrorClassifier>());
  CONVOY_ASSIGN_OR_RETURN(Response resp, rb.Request(ctx, "DELETE", nullptr, makeRoundTripper(b.client(), 204)));
  (void)resp.Close();
  AbortMultipartUploadOutput out;
  static_cast<RequestInfo&>(out) = resp.GetRequestInfo();
  return out;
}

Result<ListUploadedPartsOutput> ListUploadedParts(const Bucket& b, const convoy::Context& ctx,
                                                  const ListUploadedPartsInput& input,
                                                  const std::vector<Option>& options) {
  CONVOY_TRY(isValidKey(input.Key));
  requestBuilder rb(b.client(), b.name(), input.Key, options);
  rb.WithQuery("uploadId", input.UploadID)
      .WithQuery("max-parts", std::to_string(input.MaxParts))
      .WithQuery("part-number-marker", std::to_string(input.PartNumberMarker));
  rb.WithRetry(nullptr, std::make_shared<StatusCodeClassifier>());
  CONVOY_ASSIGN_OR_RETURN(Response resp, rb.Request(ctx, "GET", nullptr, makeRoundTripper(b.client(), 200)));
  return decoded<ListUploadedPartsOutput>(resp);
}

Result<ListMultipartUploadsOutput> ListMultipartUploads(const Bucket& b, const convoy::Context& ctx,
                                                        const ListMultipartUploadsInput& input,
                                                        const std::vector<Option>& options) {
  requestBuilder rb(b.client(), b.name(), "", options);
  rb.WithQuery("uploads", "")
      .WithQuery("prefix", input.Prefix)
      .WithQuery("delimiter", input.Delimiter)
      .WithQuery("key-marker", input.KeyMarker)
      .WithQuery("upload-id-marker", input.UploadIDMarker)
      .WithQuery("max-uploads", std::to_string(input.MaxUploads));
  rb.WithRetry(nullptr, std::make_shared<StatusCodeClassifier>());
  CONVOY_ASSIGN_OR_RETURN(Response resp, rb.Request(ctx, "GET", nullptr, makeRoundTripper(b.client(), 200)));
  return decoded<ListMultipartUploadsOutput>(resp);
}

// ---------------------------------------------------------------- newer facade

Result<CreateMultipartUploadV2Output> CreateMultipartUploadV2(const ClientV2& client, const convoy::Context& ctx,
                                                              const CreateMultipartUploadV2Input& in) {
  CONVOY_TRY(isValidNames(in.Bucket, in.Key));
  if (!in.SSECAlgorithm.empty()) CONVOY_TRY(isValidSSECAlgorithm(in.SSECAlgorithm));
  if (!in.ACL.empty()) CONVOY_TRY(isValidACL(in.ACL));
  if (!in.StorageClass.empty()) CONVOY_TRY(isValidStorageClass(in.StorageClass));
  requestBuilder rb(client, in.Bucket, in.Key);
  rb.WithQuery("uploads", "");
  rb.WithParams(in);
  rb.WithRetry(nullptr, std::make_shared<ServerErrorClassifier>());
  CONVOY_ASSIGN_OR_RETURN(Response resp, rb.Request(ctx, "POST", nullptr, makeRoundTripper(client, 200)));
  CreateMultipartUploadV2Output out;
  static_cast<RequestInfo&>(out) = resp.GetRequestInfo();
  multipartUpload m;
  Error err = marshalOutput(out.RequestID, *resp.Body, m);
  (void)resp.Close();
  if (err) return convoy::Unexpected(err);
  out.Bucket = m.Bucket;
  out.Key = m.Key;
  out.UploadID = m.UploadId;
  out.SSECAlgorithm = resp.Header.Get("X-Nox-Server-Side-Encryption-Customer-Algorithm");
  out.SSECKeyMD5 = resp.Header.Get("X-Nox-Server-Side-Encryption-Customer-Key-MD5");
  out.EncodingType = resp.Header.Get("Content-Encoding");
  return out;
}

Result<UploadPartV2Output> UploadPartV2(const ClientV2& client, const convoy::Context& ctx,
                                        const UploadPartV2Input* input) {
  if (!input) return convoy::Unexpected(ErrInvalidInputData);
  const UploadPartBasicInput& in = input->UploadPartBasicInput;
  CONVOY_TRY(isValidNames(in.Bucket, in.Key));
  if (!in.SSECAlgorithm.empty()) CONVOY_TRY(isValidSSECAlgorithm(in.SSECAlgorithm));
  if (in.PartNumber == 0) return convoy::Unexpected(ErrInvalidPartNumber);
  if (in.UploadID.empty()) return convoy::Unexpected(ErrInvalidUploadID);
  const int64_t total = input->ContentLength != 0 ? input->ContentLength : tryResolveLength(input->Content.get());
  std::shared_ptr<objstore::Hash64> checker;
  if (client.enableCRC()) checker = NewCRC64(0);
  std::shared_ptr<ReadCloser> content = input->Content;
  if (content) {
    std::optional<CRCSettings> crc;
    if (checker) crc = CRCSettings{sharedChecker(checker), 0};
    content = wrapReader(content, total, in.DataTransferListener, in.RateLimiter, std::move(crc));
  }
  Rewind rw = partRewind(content);
  requestBuilder rb(client, in.Bucket, in.Key);
  rb.WithParams(in);
  if (input->ContentLength > 0) rb.WithContentLength(input->ContentLength);
  rb.WithRetry(rw.hook, rw.c);
  CONVOY_ASSIGN_OR_RETURN(Response resp, rb.Request(ctx, "PUT", content, makeRoundTripper(client, 200)));
  (void)resp.Close();
  if (checker && !resp.Header.Get("X-Nox-Hash-Crc64ecma").empty()) CONVOY_TRY(checkCrc64(resp, checker.get()));
  UploadPartV2Output out;
  static_cast<RequestInfo&>(out) = resp.GetRequestInfo();
  out.PartNumber = in.PartNumber;
  out.ETag = resp.Header.Get("ETag");
  out.SSECAlgorithm = resp.Header.Get("X-Nox-Server-Side-Encryption-Customer-Algorithm");
  out.SSECKeyMD5 = resp.Header.Get("X-Nox-Server-Side-Encryption-Customer-Key-MD5");
  out.HashCrc64ecma = headerUint(resp.Header, "X-Nox-Hash-Crc64ecma");
  return out;
}

Result<UploadPartFromFileOutput> UploadPartFromFile(const ClientV2& client, const convoy::Context& ctx,
                                                    const UploadPartFromFileInput& input) {
  CONVOY_ASSIGN_OR_RETURN(auto opened, FileReader::Open(input.FilePath));
  std::shared_ptr<FileReader> file(std::move(opened));
  auto pos = file->Seek(static_cast<int64_t>(input.Offset), kSeekStart);
  if (!pos) return convoy::Unexpected(pos.error());
  UploadPartV2Input part;
  part.UploadPartBasicInput = input.UploadPartBasicInput;
  part.Content = std::make_shared<fileSection>(file, static_cast<int64_t>(input.Offset),
                                               input.PartSize > 0 ? input.PartSize : -1);
  part.ContentLength = input.PartSize;
  auto out = UploadPartV2(client, ctx, &part);
  (void)file->Close();
  if (!out) return convoy::Unexpected(out.error());
  UploadPartFromFileOutput result;
  result.UploadPartV2Output = std::move(*out);
  return result;
}

Result<CompleteMultipartUploadV2Output> CompleteMultipartUploadV2(const ClientV2& client, const convoy::Context& ctx,
                                                                  const CompleteMultipartUploadV2Input& in) {
  CONVOY_TRY(isValidNames(in.Bucket, in.Key));
  std::vector<uploadedPart> parts;
  for (const auto& p : in.Parts) parts.push_back(uploadedPart{p.PartNumber, p.ETag});
  CONVOY_ASSIGN_OR_RETURN(std::string body, completionBody(std::move(parts)));
  requestBuilder rb(client, in.Bucket, in.Key);
  rb.WithParams(in);
  rb.WithRetry(OnRetryFromStart, std::make_shared<ServerErrorClassifier>());
  CONVOY_ASSIGN_OR_RETURN(Response resp, rb.Request(ctx, "POST", std::make_shared<BytesReader>(std::move(body)),
                                                    makeRoundTripper(client, 200)));
  CompleteMultipartUploadV2Output out;
  static_cast<RequestInfo&>(out) = resp.GetRequestInfo();
  out.HashCrc64ecma = headerUint(resp.Header, "X-Nox-Hash-Crc64ecma");
  out.VersionID = resp.Header.Get("X-Nox-Version-Id");
  Error err = marshalOutput(out.RequestID, *resp.Body, out);
  (void)resp.Close();
  if (err) return convoy::Unexpected(err);
  return out;
}

Result<AbortMultipartUploadOutput> AbortMultipartUpload(const ClientV2& client, const convoy::Context& ctx,
                                                        const AbortMultipartUploadInput& in) {
  CONVOY_TRY(isValidNames(in.Bucket, in.Key));
  requestBuilder rb(client, in.Bucket, in.Key);
  rb.WithParams(in);
  rb.WithRetry(nullptr, std::make_shared<ServerErrorClassifier>());
  CONVOY_ASSIGN_OR_RETURN(Response resp, rb.Request(ctx, "DELETE", nullptr, makeRoundTripper(client, 204)));
  (void)resp.Close();
  AbortMultipartUploadOutput out;
  static_cast<RequestInfo&>(out) = resp.GetRequestInfo();
  return out;
}

Result<ListPartsOutput> ListParts(const ClientV2& client, const convoy::Context& ctx, const ListPartsInput& in) {
  CONVOY_TRY(isValidNames(in.Bucket, in.Key));
  requestBuilder rb(client, in.Bucket, in.Key);
  rb.WithParams(in);
  rb.WithRetry(nullptr, std::make_shared<StatusCodeClassifier>());
  CONVOY_ASSIGN_OR_RETURN(Response resp, rb.Request(ctx, "GET", nullptr, makeRoundTripper(client, 200)));
  return decoded<ListPartsOutput>(resp);
}

Result<ListMultipartUploadsV2Output> ListMultipartUploadsV2(const ClientV2& client, const convoy::Context& ctx,
                                                            const ListMultipartUploadsV2Input& in) {
  CONVOY_TRY(IsValidBucketName(in.Bucket));
  requestBuilder rb(client, in.Bucket, "");
  rb.WithQuery("uploads", "");
  rb.WithParams(in);
  rb.WithRetry(nullptr, std::make_shared<StatusCodeClassifier>());
  CONVOY_ASSIGN_OR_RETURN(Response resp, rb.Request(ctx, "GET", nullptr, makeRoundTripper(client, 200)));
  return decoded<ListMultipartUploadsV2Output>(resp);
}

}  // namespace nox
