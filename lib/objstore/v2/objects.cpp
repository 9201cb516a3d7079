#include "lib/objstore/v2/objects.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "lib/objstore/v2/marshal.h"
#include "lib/objstore/v2/validation.h"
#include "lib/platform/format.h"
#include "lib/platform/quote.h"

namespace nox {

// ---------------------------------------------------------------- field tables

template <>
struct ParamTable<GetObjectV2Input> {
  static std::span<const ParamField> Fields() {
    using T = GetObjectV2Input;
    static const ParamField f[] = {
        QueryField<&T::VersionID>("versionId"),
        HeaderField<&T::IfMatch>("If-Match"),
        HeaderField<&T::IfModifiedSince>("If-Modified-Since"),
        HeaderField<&T::IfNoneMatch>("If-None-Match"),
        HeaderField<&T::IfUnmodifiedSince>("If-Unmodified-Since"),
        HeaderField<&T::SSECAlgorithm>("X-Nox-Server-Side-Encryption-Customer-Algorithm"),
        HeaderField<&T::SSECKey>("X-Nox-Server-Side-Encryption-Customer-Key"),
        HeaderField<&T::SSECKeyMD5>("X-Nox-Server-Side-Encryption-Customer-Key-MD5"),
        QueryField<&T::ResponseCacheControl>("response-cache-control"),
        QueryField<&T::ResponseContentDisposition>("response-content-disposition"),
        QueryField<&T::ResponseContentEncoding>("response-content-encoding"),
        QueryField<&T::ResponseContentLanguage>("response-content-language"),
        QueryField<&T::ResponseContentType>("response-content-type"),
        QueryField<&T::ResponseExpires>("response-expires"),
        HeaderField<&T::Range>("Range"),
    };
    return f;
  }
};

template <>
struct ParamTable<HeadObjectV2Input> {
  static std::span<const ParamField> Fields() {
    using T = HeadObjectV2Input;
    static const ParamField f[] = {
        QueryField<&T::VersionID>("versionId"),
        HeaderField<&T::IfMatch>("If-Match"),
        HeaderField<&T::IfModifiedSince>("If-Modified-Since"),
        HeaderField<&T::IfNoneMatch>("If-None-Match"),
        HeaderField<&T::IfUnmodifiedSince>("If-Unmodified-Since"),
        HeaderField<&T::SSECAlgorithm>("X-Nox-Server-Side-Encryption-Customer-Algorithm"),
        HeaderField<&T::SSECKey>("X-Nox-Server-Side-Encryption-Customer-Key"),
        HeaderField<&T::SSECKeyMD5>("X-Nox-Server-Side-Encryption-Customer-Key-MD5"),
    };
    return f;
  }
};

template <>
struct ParamTable<PutObjectBasicInput> {
  static std::span<const ParamField> Fields() {
    using T = PutObjectBasicInput;
    static const auto f = JoinFields(std::array{
          HeaderField<&T::ContentMD5>("Content-MD5"),
          HeaderField<&T::ContentSHA256>("X-Nox-Content-Sha256"),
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
struct ParamTable<AppendObjectV2Input> {
  static std::span<const ParamField> Fields() {
    using T = AppendObjectV2Input;
    static const auto f = JoinFields(std::array{
          QueryField<&T::Offset>("offset", "0"),
          HeaderField<&T::ContentMD5>("Content-MD5"),
          HeaderField<&T::ContentSHA256>("X-Nox-Content-Sha256"),
        },
        ObjectAttributeHeaders<T>(),
        std::array{
          MetaField<&T::Meta>(),
        });
    return f;
  }
};

template <>
struct ParamTable<SetObjectMetaInput> {
  static std::span<const ParamField> Fields() {
    using T = SetObjectMetaInput;
    static const ParamField f[] = {
        QueryField<&T::VersionID>("versionId"),
        HeaderField<&T::CacheControl>("Cache-Control"),
        HeaderField<&T::ContentDisposition>("Content-Disposition"),
        HeaderField<&T::ContentEncoding>("Content-Encoding"),
        HeaderField<&T::ContentLanguage>("Content-Language"),
        HeaderField<&T::ContentType>("Content-Type"),
        HeaderField<&T::Expires>("Expires"),
        MetaField<&T::Meta>(),
    };
    return f;
  }
};

template <>
struct ParamTable<DeleteObjectV2Input> {
  static std::span<const ParamField> Fields() {
    static const ParamField f[] = {QueryField<&DeleteObjectV2Input::VersionID>("versionId")};
    return f;
  }
};

namespace {

void fillInfo(RequestInfo& info, const Response& resp) { info = resp.GetRequestInfo(); }

struct Rewind {
  OnRetryHook hook;
  std::shared_ptr<const classifier> c;
};

// Uploads resend from where the first attempt began when the body can tell
// its position; otherwise they are sent once.
Rewind chooseRewind(const std::shared_ptr<ReadCloser>& body) {
  if (body && body->CanSeek()) {
    auto pos = body->Seek(0, kSeekCurrent);
    if (pos) {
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

Error validateBasic(const std::string& ssec, const enums::ACLType& acl, const enums::StorageClassType& sc) {
  if (!ssec.empty()) CONVOY_TRY(isValidSSECAlgorithm(ssec));
  if (!acl.empty()) CONVOY_TRY(isValidACL(acl));
  if (!sc.empty()) CONVOY_TRY(isValidStorageClass(sc));
  return {};
}

std::optional<CRCSettings> crcSettings(std::unique_ptr<objstore::Hash64> checker, uint64_t expected) {
  if (!checker) return std::nullopt;
  return CRCSettings{std::move(checker), expected};
}

}  // namespace

int expectedCode(const requestBuilder& rb) {
  if (!rb.Header.Get("Range").empty()) return 206;
  if (auto it = rb.Query.find("partNumber"); it != rb.Query.end() && !it->second.empty() && !it->second[0].empty()) {
    return 206;
  }
  return 200;
}

Error checkCrc64(const Response& resp, const objstore::Hash64* checker) {
  if (!checker || !resp.Header.Has("X-Nox-Hash-Crc64ecma")) return {};
  const std::string text = resp.Header.Get("X-Nox-Hash-Crc64ecma");
  uint64_t server = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), server);
  if (ec != std::errc{} || p != text.data() + text.size() || text.empty()) {
    return newNoxServerError("nox: server returned invalid crc", resp.GetRequestInfo());
  }
  if (server == checker->Sum64()) return {};
  return newNoxServerError(convoy::Sprintf("nox: crc64 check failed, expected:%d, in fact:%d", server, checker->Sum64()),
                           resp.GetRequestInfo());
}

// ---------------------------------------------------------------- Bucket

Result<Bucket> Bucket::New(const Client& client, std::string name) {
  CONVOY_TRY(IsValidBucketName(name));
  return Bucket(std::move(name), &client);
}

Result<GetObjectOutput> Bucket::GetObject(const convoy::Context& ctx, const std::string& key,
                                          const std::vector<Option>& options) const {
  CONVOY_TRY(isValidKey(key));
  requestBuilder rb(*client_, name_, key, options);
  rb.WithRetry(nullptr, std::make_shared<StatusCodeClassifier>());
  CONVOY_ASSIGN_OR_RETURN(Response resp,
                          rb.Request(ctx, "GET", nullptr, makeRoundTripper(*client_, expectedCode(rb))));
  GetObjectOutput out;
  fillInfo(out, resp);
  out.ContentRange = resp.Header.Get("Content-Range");
  out.fromResponse(resp);
  out.Content = std::move(resp.Body);
  return out;
}

Result<HeadObjectOutput> Bucket::HeadObject(const convoy::Context& ctx, const std::string& key,
                                            const std::vector<Option>& options) const {
  CONVOY_TRY(isValidKey(key));
  requestBuilder rb(*client_, name_, key, options);
  rb.WithRetry(nullptr, std::make_shared<StatusCodeClassifier>());
  CONVOY_ASSIGN_OR_RETURN(Response resp,
                          rb.Request(ctx, "HEAD", nullptr, makeRoundTripper(*client_, expectedCode(rb))));
  HeadObjectOutput out;
  fillInfo(out, resp);
  out.ContentRange = resp.Header.Get("Content-Range");
  out.fromResponse(resp);
  (void)resp.Close();
  return out;
}

Result<PutObjectOutput> Bucket::PutObject(const convoy::Context& ctx, const std::string& key,
                                          std::shared_ptr<ReadCloser> content,
                                          const std::vector<Option>& options) const {
  CONVOY_TRY(isValidKey(key));
  Rewind rw = chooseRewind(content);
  requestBuilder rb(*client_, name_, key, options);
  rb.WithRetry(rw.hook, rw.c);
  CONVOY_ASSIGN_OR_RETURN(Response resp, rb.Request(ctx, "PUT", content, makeRoundTripper(*client_, 200)));
  PutObjectOutput out;
  fillInfo(out, resp);
  out.ETag = resp.Header.Get("ETag");
  out.VersionID = resp.Header.Get("X-Nox-Version-Id");
  out.SSECustomerAlgorithm = resp.Header.Get("X-Nox-Server-Side-Encryption-Customer-Algorithm");
  out.SSECustomerKeyMD5 = resp.Header.Get("X-Nox-Server-Side-Encryption-Customer-Key-MD5");
  (void)resp.Close();
  return out;
}

Result<AppendObjectOutput> Bucket::AppendObject(const convoy::Context& ctx, const std::string& key,
                                                std::shared_ptr<ReadCloser> content, int64_t offset,
                                                const std::vector<Option>& options) const {
  CONVOY_TRY(isValidKey(key));
  requestBuilder rb(*client_, name_, key, options);
  rb.WithQuery("append", "").WithQuery("offset", std::to_string(offset));
  rb.WithRetry(nullptr, std::make_shared<NoRetryClassifier>());
  CONVOY_ASSIGN_OR_RETURN(Response resp, rb.Request(ctx, "POST", content, makeRoundTripper(*client_, 200)));
  AppendObjectOutput out;
  fillInfo(out, resp);
  (void)resp.Close();
  bool ok = false;
  out.NextAppendOffset = headerInt(resp.Header, "X-Nox-Next-Append-Offset", &ok);
  if (!ok) {
    return convoy::Unexpected(Error::New(convoy::Sprintf("nox: server return unexpected Next-Append-Offset header %q",
                                                         resp.Header.Get("X-Nox-Next-Append-Offset"))));
  }
  out.ETag = resp.Header.Get("ETag");
  return out;
}

Result<SetObjectMetaOutput> Bucket::SetObjectMeta(const convoy::Context& ctx, const std::string& key,
                                                  const std::vector<Option>& options) const {
  CONVOY_TRY(isValidKey(key));
  requestBuilder rb(*client_, name_, key, options);
  rb.WithQuery("metadata", "").WithRetry(nullptr, std::make_shared<StatusCodeClassifier>());
  CONVOY_ASSIGN_OR_RETURN(Response resp, rb.Request(ctx, "POST", nullptr, makeRoundTripper(*client_, 200)));
  SetObjectMetaOutput out;
  fillInfo(out, resp);
  (void)resp.Close();
  return out;
}

Result<DeleteObjectOutput> Bucket::DeleteObject(const convoy::Context& ctx, const std::string& key,
                                                const std::vector<Option>& options) const {
  CONVOY_TRY(isValidKey(key));
  requestBuilder rb(*client_, name_, key, options);
  rb.WithRetry(nullptr, std::make_shared<StatusCodeClassifier>());
  CONVOY_ASSIGN_OR_RETURN(Response resp, rb.Request(ctx, "DELETE", nullptr, makeRoundTripper(*client_, 204)));
  DeleteObjectOutput out;
  fillInfo(out, resp);
  out.DeleteMarker = parseHeaderBool(resp.Header.Get("X-Nox-Delete-Marker"));
  out.VersionID = resp.Header.Get("X-Nox-Version-Id");
  (void)resp.Close();
  return out;
}

void to_json(nlohmann::json& j, const DeleteMultiObjectsInput& in) {
  j = nlohmann::json::object();
  if (!in.Objects.empty()) {
    nlohmann::json arr = nlohmann::json::array();
    for (const auto& o : in.Objects) {
      nlohmann::json e = nlohmann::json::object();
      if (!o.Key.empty()) e["Key"] = o.Key;
      if (!o.VersionID.empty()) e["VersionId"] = o.VersionID;
      arr.push_back(std::move(e));
    }
    j["Objects"] = std::move(arr);
  }
  if (in.Quiet) j["Quiet"] = true;
}

Error decodeJSON(const nlohmann::json& j, DeleteMultiObjectsOutput& out) {
  if (const nlohmann::json* d = jsonMember(j, "Deleted"); d && d->is_array()) {
    for (const auto& e : *d) {
      DeletedV2 x;
      CONVOY_TRY(jsonText(e, "Key", x.Key));
      CONVOY_TRY(jsonText(e, "VersionId", x.VersionID));
      CONVOY_TRY(jsonBool(e, "DeleteMarker", x.DeleteMarker));
      CONVOY_TRY(jsonText(e, "DeleteMarkerVersionId", x.DeleteMarkerVersionID));
      out.Deleted.push_back(std::move(x));
    }
  }
  if (const nlohmann::json* d = jsonMember(j, "Error"); d && d->is_array()) {
    for (const auto& e : *d) {
      DeleteError x;
      CONVOY_TRY(jsonText(e, "Code", x.Code));
      CONVOY_TRY(jsonText(e, "Message", x.Message));
      CONVOY_TRY(jsonText(e, "Key", x.Key));
      CONVOY_TRY(jsonText(e, "VersionId", x.VersionID));
      out.Error.push_back(std::move(x));
    }
  }
  return {};
}

namespace {

Result<DeleteMultiObjectsOutput> deleteMulti(const Client& client, const convoy::Context& ctx,
                                             const std::string& bucket, const DeleteMultiObjectsInput& input,
                                             const std::vector<Option>& options) {
  for (const auto& o : input.Objects) CONVOY_TRY(isValidKey(o.Key));
  CONVOY_ASSIGN_OR_RETURN(MarshaledInput body, marshalInput("DeleteMultiObjectsInput", input));
  requestBuilder rb(client, bucket, "", options);
  rb.WithQuery("delete", "").WithHeader("Content-MD5", body.contentMD5);
  rb.WithRetry(OnRetryFromStart, std::make_shared<ServerErrorClassifier>());
  CONVOY_ASSIGN_OR_RETURN(Response resp, rb.Request(ctx, "POST", std::make_shared<BytesReader>(std::move(body.body)),
                                                    makeRoundTripper(client, 200)));
  DeleteMultiObjectsOutput out;
  fillInfo(out, resp);
  Error err = marshalOutput(out.RequestID, *resp.Body, out);
  (void)resp.Close();
  if (err) return convoy::Unexpected(err);
  return out;
}

}  // namespace

Result<DeleteMultiObjectsOutput> Bucket::DeleteMultiObjects(const convoy::Context& ctx,
                                                            const DeleteMultiObjectsInput& input,
                                                            const std::vector<Option>& options) const {
  return deleteMulti(*client_, ctx, name_, input, options);
}

// ---------------------------------------------------------------- ClientV2

Result<GetObjectV2Output> GetObjectV2(const ClientV2& client, const convoy::Context& ctx,
                                      const GetObjectV2Input& input) {
  CONVOY_TRY(isValidNames(input.Bucket, input.Key));
  requestBuilder rb(client, input.Bucket, input.Key);
  rb.WithParams(input);
  rb.WithRetry(nullptr, std::make_shared<StatusCodeClassifier>());
  if (input.Range.empty() && (input.RangeStart != 0 || input.RangeEnd != 0)) {
    if (input.RangeStart > input.RangeEnd) return convoy::Unexpected(Error::New("nox: invalid range"));
    rb.Range = nox::Range{input.RangeStart, input.RangeEnd};
    rb.Header.Set("Range", rb.Range->String());
  }
  CONVOY_ASSIGN_OR_RETURN(Response resp, rb.Request(ctx, "GET", nullptr, makeRoundTripper(client, expectedCode(rb))));
  GetObjectV2Output out;
  fillInfo(out, resp);
  out.ContentRange = resp.Header.Get("Content-Range");
  out.fromResponseV2(resp);
  std::optional<CRCSettings> crc;
  if (resp.StatusCode == 200 && client.enableCRC()) crc = CRCSettings{NewCRC64(0), out.HashCrc64ecma};
  std::shared_ptr<ReadCloser> body(std::move(resp.Body));
  out.Content = wrapReader(std::move(body), resp.ContentLength, input.DataTransferListener, input.RateLimiter,
                           std::move(crc));
  return out;
}

Result<HeadObjectV2Output> HeadObjectV2(const ClientV2& client, const convoy::Context& ctx,
                                        const HeadObjectV2Input& input) {
  CONVOY_TRY(isValidNames(input.Bucket, input.Key));
  requestBuilder rb(client, input.Bucket, input.Key);
  rb.WithParams(input);
  rb.WithRetry(nullptr, std::make_shared<StatusCodeClassifier>());
  CONVOY_ASSIGN_OR_RETURN(Response resp,
                          rb.Request(ctx, "HEAD", nullptr, makeRoundTripper(client, expectedCode(rb))));
  HeadObjectV2Output out;
  fillInfo(out, resp);
  out.fromResponseV2(resp);
  (void)resp.Close();
  return out;
}

Error checkAndCreateDir(const std::string& filePath) {
  std::string dir = ".";
  if (size_t slash = filePath.rfind('/'); slash != std::string::npos) {
    dir = std::filesystem::path(filePath.substr(0, slash)).lexically_normal().string();
    if (dir.empty()) dir = "/";
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return Error::New("mkdir " + dir + ": " + ec.message());
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return Error::New("dir name same as file name. ");
  return {};
}

Error copyToFile(const std::string& path, ReadCloser& content) {
  const std::string clean = std::filesystem::path(path).lexically_normal().string();
  int fd = ::open(clean.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Error::New("open " + clean + ": " + std::strerror(errno));
  std::vector<char> buf(256 * 1024);
  Error err;
  while (!err) {
    auto n = content.Read(buf);
    if (!n) {
      err = n.error();
      break;
    }
    if (*n == 0) break;
    size_t off = 0;
    while (off < *n) {
      ssize_t w = ::write(fd, buf.data() + off, *n - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        err = Error::New("write " + clean + ": " + std::strerror(errno));
        break;
      }
      off += static_cast<size_t>(w);
    }
  }
  if (::close(fd) != 0 && !err) err = Error::New("close " + clean + ": " + std::strerror(errno));
  return err;
}

Result<GetObjectToFileOutput> GetObjectToFile(const ClientV2& client, const convoy::Context& ctx,
                                              const GetObjectToFileInput& input) {
  if (Error err = checkAndCreateDir(input.FilePath)) return convoy::Unexpected(withCause(ErrInvalidFilePath, err));
  const std::string temp = input.FilePath + ".temp";
  CONVOY_ASSIGN_OR_RETURN(GetObjectV2Output got, GetObjectV2(client, ctx, input.GetObjectV2Input));
  Error err = copyToFile(temp, *got.Content);
  (void)got.Content->Close();
  if (err) return convoy::Unexpected(newNoxClientError("GetObject to File error", err));
  std::error_code ec;
  std::filesystem::rename(temp, input.FilePath, ec);
  if (ec) return convoy::Unexpected(Error::New("rename " + temp + " " + input.FilePath + ": " + ec.message()));
  return static_cast<GetObjectBasicOutput&>(got);
}

namespace {

Result<PutObjectV2Output> putV2(const ClientV2& client, const convoy::Context& ctx, const PutObjectBasicInput& in,
                                std::shared_ptr<ReadCloser> content) {
  CONVOY_TRY(isValidNames(in.Bucket, in.Key));
  CONVOY_TRY(validateBasic(in.SSECAlgorithm, in.ACL, in.StorageClass));
  std::shared_ptr<objstore::Hash64> checker;
  if (client.enableCRC()) checker = NewCRC64(0);
  const int64_t length = in.ContentLength > 0 ? in.ContentLength : tryResolveLength(content.get());
  if (content) content = wrapReader(content, length, in.DataTransferListener, in.RateLimiter, crcSettings(sharedChecker(checker), 0));
  Rewind rw = chooseRewind(content);
  requestBuilder rb(client, in.Bucket, in.Key);
  if (length >= 0) rb.WithContentLength(length);
  rb.WithParams(in);
  rb.WithRetry(rw.hook, rw.c);
  CONVOY_ASSIGN_OR_RETURN(Response resp, rb.Request(ctx, "PUT", content, makeRoundTripper(client, 200)));
  (void)resp.Close();
  CONVOY_TRY(checkCrc64(resp, checker.get()));
  PutObjectV2Output out;
  fillInfo(out, resp);
  out.ETag = resp.Header.Get("ETag");
  out.SSECAlgorithm = resp.Header.Get("X-Nox-Server-Side-Encryption-Customer-Algorithm");
  out.SSECKeyMD5 = resp.Header.Get("X-Nox-Server-Side-Encryption-Customer-Key-MD5");
  out.VersionID = resp.Header.Get("X-Nox-Version-Id");
  out.HashCrc64ecma = headerUint(resp.Header, "X-Nox-Hash-Crc64ecma");
  return out;
}

}  // namespace

Result<PutObjectV2Output> PutObjectV2(const ClientV2& client, const convoy::Context& ctx,
                                      const PutObjectV2Input& input) {
  return putV2(client, ctx, input.PutObjectBasicInput, input.Content);
}

Result<PutObjectFromFileOutput> PutObjectFromFile(const ClientV2& client, const convoy::Context& ctx,
                                                  const PutObjectFromFileInput& input) {
  CONVOY_ASSIGN_OR_RETURN(auto file, FileReader::Open(input.FilePath));
  std::shared_ptr<ReadCloser> content(std::move(file));
  auto out = putV2(client, ctx, input.PutObjectBasicInput, content);
  (void)content->Close();
  return out;
}

Result<AppendObjectV2Output> AppendObjectV2(const ClientV2& client, const convoy::Context& ctx,
                                            const AppendObjectV2Input& in) {
  CONVOY_TRY(isValidNames(in.Bucket, in.Key));
  std::shared_ptr<objstore::Hash64> checker;
  if (client.enableCRC()) checker = NewCRC64(in.PreHashCrc64ecma);
  const int64_t length = in.ContentLength > 0 ? in.ContentLength : tryResolveLength(in.Content.get());
  std::shared_ptr<ReadCloser> content = in.Content;
  if (content) content = wrapReader(content, length, in.DataTransferListener, in.RateLimiter, crcSettings(sharedChecker(checker), 0));
  requestBuilder rb(client, in.Bucket, in.Key);
  rb.WithQuery("append", "");
  rb.WithParams(in);
  if (length >= 0) rb.WithContentLength(length);
  rb.WithRetry(nullptr, std::make_shared<NoRetryClassifier>());
  CONVOY_ASSIGN_OR_RETURN(Response resp, rb.Request(ctx, "POST", content, makeRoundTripper(client, 200)));
  (void)resp.Close();
  AppendObjectV2Output out;
  fillInfo(out, resp);
  bool ok = false;
  out.NextAppendOffset = headerInt(resp.Header, "X-Nox-Next-Append-Offset", &ok);
  if (!ok) {
    return convoy::Unexpected(newNoxServerError(convoy::Sprintf("nox: server return unexpected Next-Append-Offset header %q",
                                                                resp.Header.Get("X-Nox-Next-Append-Offset")),
                                                resp.GetRequestInfo()));
  }
  CONVOY_TRY(checkCrc64(resp, checker.get()));
  out.VersionID = resp.Header.Get("X-Nox-Version-Id");
  out.HashCrc64ecma = headerUint(resp.Header, "X-Nox-Hash-Crc64ecma");
  return out;
}

Result<SetObjectMetaOutput> SetObjectMeta(const ClientV2& client, const convoy::Context& ctx,
                                          const SetObjectMetaInput& input) {
  CONVOY_TRY(isValidNames(input.Bucket, input.Key));
  requestBuilder rb(client, input.Bucket, input.Key);
  rb.WithQuery("metadata", "");
  rb.WithParams(input);
  rb.WithRetry(nullptr, std::make_shared<StatusCodeClassifier>());
  CONVOY_ASSIGN_OR_RETURN(Response resp, rb.Request(ctx, "POST", nullptr, makeRoundTripper(client, 200)));
  SetObjectMetaOutput out;
  fillInfo(out, resp);
  (void)resp.Close();
  return out;
}

Result<DeleteObjectV2Output> DeleteObjectV2(const ClientV2& client, const convoy::Context& ctx,
                                            const DeleteObjectV2Input& input) {
  CONVOY_TRY(isValidNames(input.Bucket, input.Key));
  requestBuilder rb(client, input.Bucket, input.Key);
  rb.WithParams(input);
  rb.WithRetry(nullptr, std::make_shared<StatusCodeClassifier>());
  CONVOY_ASSIGN_OR_RETURN(Response resp, rb.Request(ctx, "DELETE", nullptr, makeRoundTripper(client, 204)));
  DeleteObjectV2Output out;
  fillInfo(out, resp);
  out.DeleteMarker = parseHeaderBool(resp.Header.Get("X-Nox-Delete-Marker"));
  out.VersionID = resp.Header.Get("X-Nox-Version-Id");
  (void)resp.Close();
  return out;
}

Result<DeleteMultiObjectsOutput> DeleteMultiObjects(const ClientV2& client, const convoy::Context& ctx,
                                                    const DeleteMultiObjectsInput& input) {
  CONVOY_TRY(IsValidBucketName(input.Bucket));
  return deleteMulti(client, ctx, input.Bucket, input, {});
}

}  // namespace nox
