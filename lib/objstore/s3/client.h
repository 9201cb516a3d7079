// A small S3 client of our own: the REST operations the S3 operator needs,
// signed with Signature V4 (bodies unsigned, streamed from the caller),
// virtual-host addressing where the bucket name and endpoint allow it, XML
// replies read with pugixml, and an inner retry of three jittered attempts.
//
//   objstore::s3::Options o;
//   o.endpoint = "http://127.0.0.1:9000";
//   o.region = "us-east-1";
//   o.credentials = [](const convoy::Context&) { return objstore::s3::Credentials{"ak", "sk", ""}; };
//   o.transport = [&](const convoy::Context& c, convoy::http::Request r) { return http.Do(c, std::move(r)); };
//   objstore::s3::Client s3(std::move(o));
//   auto head = s3.HeadObject(ctx, {.Bucket = "b", .Key = "k"});
//   // A failure's text carries "StatusCode=<n>," when the store answered.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/platform/http/client.h"

namespace objstore::s3 {

struct Credentials {
  std::string AccessKeyID{};
  std::string SecretAccessKey{};
  std::string SessionToken{};
};

// Asked before every attempt, so renewed keys take effect at once.
using CredentialsHook = std::function<convoy::Result<Credentials>(const convoy::Context&)>;
// Sends one request (the operator's transport, possibly wrapped).
using RoundTripper =
    std::function<convoy::Result<std::unique_ptr<convoy::http::Response>>(const convoy::Context&, convoy::http::Request)>;
// Lines of the client: classification ("WARN", "DEBUG") and the message.
using LogHook = std::function<void(std::string_view classification, const std::string& message)>;
// Sees each raw reply (status and headers) before the client reads it.
using ResponseHook = std::function<void(const convoy::http::Response&)>;

struct RetrySettings {
  int maxAttempts = 3;
  convoy::Duration baseDelay = std::chrono::milliseconds(100);
  convoy::Duration maxDelay = std::chrono::seconds(20);
};

struct Options {
  std::string endpoint{};  // "http://host[:port][/base]"
  std::string region{};
  CredentialsHook credentials{};
  RoundTripper transport{};
  LogHook logger{};
  bool usePathStyle = false;
  RetrySettings retry{};
  std::function<convoy::TimePoint()> now;  // signing time; the real clock when empty
};

// Per-call additions.
struct CallOptions {
  ResponseHook onResponse{};
};

// The store's answer to a failed request, found with convoy::As.
struct S3ErrorDetail : convoy::ErrorDetail {
  int StatusCode = 0;
  std::string Code{};
  std::string Message{};
  std::string RequestID{};
};

struct HeadBucketInput {
  std::string Bucket{};
};
struct HeadBucketOutput {
  convoy::http::Header Header{};
};

struct HeadObjectInput {
  std::string Bucket{};
  std::string Key{};
  bool RequestPayer = false;
};
struct HeadObjectOutput {
  std::optional<int64_t> ContentLength{};
  std::optional<std::string> ETag{};
  std::optional<convoy::TimePoint> LastModified{};
  std::map<std::string, std::string> Metadata{};  // "x-amz-meta-" headers, names lower-cased, prefix removed
  std::optional<std::string> StorageClass{};
  std::optional<std::string> Restore{};
  std::optional<std::string> ContentType{};
  std::optional<std::string> ContentDisposition{};
  std::optional<std::string> ContentEncoding{};
  std::optional<std::string> ContentLanguage{};
  std::optional<std::string> CacheControl{};
  std::optional<convoy::TimePoint> Expires{};
  convoy::http::Header Header{};
};

struct GetObjectInput {
  std::string Bucket{};
  std::string Key{};
  std::optional<std::string> Range{};
  std::optional<std::string> IfMatch{};
  bool RequestPayer = false;
};
struct GetObjectOutput {
  int StatusCode = 0;
  std::unique_ptr<convoy::http::ResponseBody> Body{};
  std::optional<int64_t> ContentLength{};
  std::optional<std::string> ContentRange{};
  std::optional<std::string> ETag{};
  convoy::http::Header Header{};
};

struct PutObjectInput {
  std::string Bucket{};
  std::string Key{};
  convoy::http::Reader* Body = nullptr;  // the caller's; none sends an empty body
  int64_t ContentLength = 0;
  std::optional<std::string> ContentType{};
  std::map<std::string, std::string> Metadata{};
  std::optional<std::string> StorageClass{};
  bool RequestPayer = false;
};
struct PutObjectOutput {
  std::optional<std::string> ETag{};
};

struct DeleteObjectInput {
  std::string Bucket{};
  std::string Key{};
  bool RequestPayer = false;
};

struct CreateMultipartUploadInput {
  std::string Bucket{};
  std::string Key{};
  std::optional<std::string> ContentType{};
  std::map<std::string, std::string> Metadata{};
  std::optional<std::string> StorageClass{};
  bool RequestPayer = false;
};
struct CreateMultipartUploadOutput {
  std::optional<std::string> UploadId{};
};

struct UploadPartInput {
  std::string Bucket{};
  std::string Key{};
  std::string UploadId{};
  int32_t PartNumber = 0;
  convoy::http::Reader* Body = nullptr;
  int64_t ContentLength = 0;
  bool RequestPayer = false;
};
struct UploadPartOutput {
  std::optional<std::string> ETag{};
};

struct CompletedPart {
  int32_t PartNumber = 0;
  std::string ETag{};
};
struct CompleteMultipartUploadInput {
  std::string Bucket{};
  std::string Key{};
  std::string UploadId{};
  std::vector<CompletedPart> Parts{};  // sent in this order
  bool RequestPayer = false;
};

struct AbortMultipartUploadInput {
  std::string Bucket{};
  std::string Key{};
  std::string UploadId{};
  bool RequestPayer = false;
};

struct ListObjectsInput {
  std::string Bucket{};
  std::string Marker{};  // sent also when empty
  std::optional<std::string> Prefix{};
  std::optional<std::string> Delimiter{};
  int32_t MaxKeys = 0;
  std::optional<std::string> EncodingType{};
  bool RequestPayer = false;
};
struct ListedObject {
  std::optional<std::string> Key{};
  int64_t Size = 0;
  std::optional<std::string> ETag{};
  std::optional<convoy::TimePoint> LastModified{};
  std::optional<std::string> StorageClass{};
};
// Keys and markers as the store sent them (still encoded when asked so).
struct ListObjectsOutput {
  std::optional<std::string> Name{};
  std::optional<bool> IsTruncated{};
  std::optional<std::string> NextMarker{};
  std::vector<ListedObject> Contents{};
  std::vector<std::string> CommonPrefixes{};
};

class Client {
 public:
  explicit Client(Options opts);

  convoy::Result<HeadBucketOutput> HeadBucket(const convoy::Context& ctx, const HeadBucketInput& in,
                                              const CallOptions& co = {});
  convoy::Result<HeadObjectOutput> HeadObject(const convoy::Context& ctx, const HeadObjectInput& in,
                                              const CallOptions& co = {});
  convoy::Result<GetObjectOutput> GetObject(const convoy::Context& ctx, const GetObjectInput& in,
                                            const CallOptions& co = {});
  convoy::Result<PutObjectOutput> PutObject(const convoy::Context& ctx, const PutObjectInput& in,
                                            const CallOptions& co = {});
  convoy::Error DeleteObject(const convoy::Context& ctx, const DeleteObjectInput& in, const CallOptions& co = {});
  convoy::Result<CreateMultipartUploadOutput> CreateMultipartUpload(const convoy::Context& ctx,
                                                                    const CreateMultipartUploadInput& in,
                                                                    const CallOptions& co = {});
  convoy::Result<UploadPartOutput> UploadPart(const convoy::Context& ctx, const UploadPartInput& in,
                                              const CallOptions& co = {});
  convoy::Error CompleteMultipartUpload(const convoy::Context& ctx, const CompleteMultipartUploadInput& in,
                                        const CallOptions& co = {});
  convoy::Error AbortMultipartUpload(const convoy::Context& ctx, const AbortMultipartUploadInput& in,
                                     const CallOptions& co = {});
  convoy::Result<ListObjectsOutput> ListObjects(const convoy::Context& ctx, const ListObjectsInput& in,
                                                const CallOptions& co = {});

  // Pre-signed URLs of GetObject, PutObject and UploadPart (partNumber and
  // uploadId given), valid for `expires`.
  convoy::Result<std::string> PresignGetObject(const convoy::Context& ctx, const std::string& bucket,
                                               const std::string& key, convoy::Duration expires);
  convoy::Result<std::string> PresignPutObject(const convoy::Context& ctx, const std::string& bucket,
                                               const std::string& key, convoy::Duration expires);
  convoy::Result<std::string> PresignUploadPart(const convoy::Context& ctx, const std::string& bucket,
                                                const std::string& key, int32_t partNumber,
                                                const std::string& uploadId, convoy::Duration expires);

  const Options& options() const { return opts_; }

  struct Call;

 private:
  convoy::Result<std::unique_ptr<convoy::http::Response>> send(const convoy::Context& ctx, Call& call,
                                                               const CallOptions& co);
  convoy::Result<std::string> presign(const convoy::Context& ctx, const std::string& method, const std::string& bucket,
                                      const std::string& key, std::map<std::string, std::string> query,
                                      convoy::Duration expires);
  void log(std::string_view cls, const std::string& msg) const;

  Options opts_{};
  std::string scheme_{};
  std::string host_{};  // with its port
  std::string basePath_{};
};

// Whether requests for `bucket` put the bucket into the host name: never for
// an IP-literal or "localhost" endpoint host, nor for a name that is not a
// valid host label sequence (or holds dots over https).
bool UseVirtualHost(std::string_view bucket, std::string_view endpointHost, std::string_view scheme);

// Signs `req` again as it stands (its URL, method and headers; the payload
// hash of its X-Amz-Content-Sha256 header) at `signTime`, replacing its
// Authorization, X-Amz-Date and X-Amz-Security-Token headers.
convoy::Error SignRequest(convoy::http::Request& req, const Credentials& creds, const std::string& region,
                          convoy::TimePoint signTime);

}  // namespace objstore::s3
