// Nox, the v1 client of the Nox object store, bound to one bucket: options,
// construction, and every operation (objects, multipart uploads, listings,
// copies, bucket configuration). One client serves concurrent calls.
//
//   auto nox = objstore::v1::NewNox({objstore::v1::WithBucket("bkt"),
//                                    objstore::v1::WithCredentials(objstore::v1::NewBucketCredentials("bkt", key)),
//                                    objstore::v1::WithEndpoint("10.0.0.7:8080")});
//   if (!nox) return nox.error();
//   CONVOY_ASSIGN_OR_RETURN(auto info, (*nox)->GetObject(ctx, "dir/file.bin"));
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/objstore/auth/signer.h"
#include "lib/objstore/v1/addr.h"
#include "lib/objstore/v1/errors.h"
#include "lib/objstore/v1/obj_option.h"
#include "lib/objstore/v1/records.h"
#include "lib/objstore/v1/trace_mw.h"
#include "lib/objstore/v1/transport.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/platform/http/body.h"
#include "lib/platform/http/client.h"

namespace objstore::v1 {

using Signer = objstore::auth::v1::Signer;
using SignerPtr = std::shared_ptr<const Signer>;
using SignVersion = uint8_t;
using LogLevel = int32_t;

// Where the client logs its requests; lines arrive formatted.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Infof(const std::string& line) = 0;
  virtual void Warningf(const std::string& line) = 0;
};
class noopLogger final : public Logger {
 public:
  void Infof(const std::string&) override {}
  void Warningf(const std::string&) override {}
};

inline constexpr std::string_view kDefaultServiceName = "plover.nox.noxapi";

struct options {
  std::string Cluster;
  std::string Bucket;
  std::string IDC;
  std::string Endpoint;
  std::string ServiceName;
  LogLevel logLevel = 0;
  std::shared_ptr<Logger> logger;
  std::string AddrFamily;
  std::string SignName;
  SignVersion signVersion = 0;
  CredentialsPtr Credentials;
  std::string Region;
  std::string Protocol;
  bool TobEnv = false;
  std::string RemoteMONIKER;
  bool OrvtTraceStatus = true;
  TransportSettings transport;  // pool and dial limits (tests shrink them)
  AddrManagerSettings addr;     // node discovery of a client without endpoint
};
using Option = std::function<void(options&)>;

Option WithEndpoint(std::string endpoint);
Option WithBucket(std::string bucket);
Option WithLogger(std::shared_ptr<Logger> logger, LogLevel level);
Option WithCredentials(CredentialsPtr creds);
Option WithCluster(std::string cluster);
Option WithIDC(std::string idc);
Option WithServiceName(std::string name);
Option WithSignName(std::string name);
Option WithSignVersion(SignVersion v);
Option WithRegion(std::string region);
Option WithProtocol(std::string protocol);
Option WithTobEnv(bool tob);
Option WithRemoteMONIKER(std::string moniker);
Option WithOrvtTraceStatus(bool on);
Option WithTransportSettings(TransportSettings s);
Option WithAddrManagerSettings(AddrManagerSettings s);

// The process-wide user agent: "nox-sdk-host/v1.4.12 (<os>/<release>/<machine>;<toolchain>)".
const std::string& userAgent();
// "a.b.service.dc1" -> ("a.b", "dc1").
std::pair<std::string, std::string> splitServiceName(std::string_view name);

// A readable, closable byte stream (a reply body).
class ReadCloser : public convoy::http::Reader {
 public:
  virtual void Close() = 0;
};

// The result of a read.
struct ObjectInfo {
  std::unique_ptr<ReadCloser> R;  // none for HeadObject
  int64_t Size = 0;
  convoy::TimePoint MTime{};
  convoy::http::Header Headers;
};

// A read stream that names the request id when a read fails mid-stream.
class errTraceBody final : public ReadCloser {
 public:
  errTraceBody(std::unique_ptr<ReadCloser> r, const convoy::http::Header* headers)
      : readCloser_(std::move(r)), headers_(headers ? std::optional(*headers) : std::nullopt) {}
  convoy::Result<size_t> Read(std::span<char> buf) override;
  void Close() override { readCloser_->Close(); }

 private:
  std::unique_ptr<ReadCloser> readCloser_;
  std::optional<convoy::http::Header> headers_;
};

// A length-limited view of another stream: at most N more bytes are read
// from R. A body of this kind that cannot supply its declared length is
// refused before anything is sent.
class LimitedReader final : public convoy::http::Reader {
 public:
  LimitedReader(convoy::http::Reader* r, int64_t n) : R(r), N(n) {}
  convoy::Result<size_t> Read(std::span<char> buf) override;

  convoy::http::Reader* R;
  int64_t N;
};

// The incoming side of HttpForward.
struct ForwardRequest {
  std::string Method;
  convoy::http::Header Header;
};
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual convoy::http::Header& Header() = 0;
  virtual void WriteHeader(int status) = 0;
  virtual convoy::Error Write(std::string_view data) = 0;
};

// The operation names of signed links and their HTTP methods.
std::string MethodOf(std::string_view method);

// Error values with fixed texts.
extern const convoy::Error ErrMismatchMD5;  // "mismatch md5"
extern const convoy::Error ErrInvalidArgs;  // "invalid args"

// Call-context keys of a copy destination for InitUpload and CompleteUpload.
inline constexpr std::string_view kDstBucketKey = "dstBucket";
inline constexpr std::string_view kDstObjectKey = "dstObject";
inline constexpr std::string_view kDstTokenKey = "dstToken";

class WayfindManager;

// A listing reply of either dialect as one page.
convoy::Result<ListPrefixOutput> handleListPrefixOutput(bool compatible, std::string_view body);

class Nox {
 public:
  // Objects.
  convoy::Result<ObjectInfo> GetObject(const convoy::Context& ctx, const std::string& key, const ObjOptions& opts = {});
  convoy::Result<ObjectInfo> HeadObject(const convoy::Context& ctx, const std::string& key, const ObjOptions& opts = {});
  // `src` may be null for an empty object; at most `size` bytes are read from it.
  convoy::Error PutObject(const convoy::Context& ctx, const std::string& key, int64_t size, convoy::http::Reader* src,
                          const ObjOptions& opts = {});
  convoy::Error DelObject(const convoy::Context& ctx, const std::string& key, const ObjOptions& opts = {});
  convoy::Error DiscardObject(const convoy::Context& ctx, const std::string& key);
  convoy::Error RestoreObject(const convoy::Context& ctx, const std::string& key);
  convoy::Error SetObjectMeta(const convoy::Context& ctx, const std::string& key, const ObjOptions& opts = {});
  convoy::Result<ObjectInfo> GetObjectFromOffset(const convoy::Context& ctx, const std::string& key, int64_t offset);
  convoy::Result<ObjectInfo> GetObjectFromRange(const convoy::Context& ctx, const std::string& key, int64_t first,
                                                int64_t last, const ObjOptions& opts = {});
  convoy::Error HttpForward(const convoy::Context& ctx, const std::string& key, ResponseWriter& w,
                            const ForwardRequest& in);
  convoy::Result<objstore::auth::Values> SignatureQuery(std::string_view method, const std::string& key,
                                                        const std::string& name, convoy::TimePoint expiry) const;
  convoy::Result<std::string> SignatureSubdomainLink(const std::string& domain, const std::string& key,
                                                     const std::string& name, convoy::TimePoint expiry) const;
  convoy::Result<std::string> SignatureDomainLink(const std::string& domain, const std::string& key,
                                                  const std::string& name, convoy::TimePoint expiry) const;

  // Multipart uploads.
  convoy::Result<std::string> InitUpload(const convoy::Context& ctx, const std::string& key, const ObjOptions& opts = {});
  convoy::Result<Part> UploadPartV2(const convoy::Context& ctx, const UploadPartV2Input& in, const ObjOptions& opts = {});
  convoy::Result<Part> UploadPart(const convoy::Context& ctx, const std::string& key, const std::string& uploadID,
                                  int partNumber, std::string_view data, const ObjOptions& opts = {});
  convoy::Error CompleteUpload(const convoy::Context& ctx, const std::string& key, const std::string& uploadID,
                               const std::vector<Part>& parts, const ObjOptions& opts = {});
  convoy::Result<std::vector<Part>> ListParts(const convoy::Context& ctx, const std::string& key,
                                              const std::string& uploadID, const ObjOptions& opts = {});
  convoy::Error AbortUpload(const convoy::Context& ctx, const std::string& key, const std::string& uploadID,
                            const ObjOptions& opts = {});
  convoy::Result<ListMultipartUploadsOutput> ListMultipartUploads(const convoy::Context& ctx,
                                                                  const ListMultipartUploadsInput& in,
                                                                  const ObjOptions& opts = {});

  // Listings.
  convoy::Result<ListPrefixOutput> ListPrefix(const convoy::Context& ctx, const ListPrefixInput& in,
                                              const ObjOptions& opts = {});
  convoy::Result<ListPrefixVersionsOutput> ListPrefixVersions(const convoy::Context& ctx,
                                                              const ListPrefixVersionsInput& in,
                                                              const ObjOptions& opts = {});
  convoy::Error RemoveAll(const convoy::Context& ctx, const std::string& prefix);

  // Copies.
  convoy::Result<Part> UploadPartCopyFromV2(const convoy::Context& ctx, const UploadPartCopyFromV2Input& in);
  convoy::Result<Part> UploadPartCopyFrom(const convoy::Context& ctx, const std::string& srcKey,
                                          const std::string& srcBucket, const std::string& srcAccessKey,
                                          const std::string& dstKey, const std::string& uploadID, int partNumber,
                                          uint64_t startOffset, uint64_t partSize);
  convoy::Result<Part> UploadPartCopyV2(const convoy::Context& ctx, const UploadPartCopyV2Input& in);
  convoy::Result<Part> UploadPartCopy(const convoy::Context& ctx, const std::string& srcKey, const std::string& dstKey,
                                      const std::string& uploadID, int partNumber, uint64_t startOffset,
                                      uint64_t partSize);
  convoy::Result<Part> UploadPartCopyToV2(const convoy::Context& ctx, const UploadPartCopyToV2Input& in);
  convoy::Result<Part> UploadPartCopyTo(const convoy::Context& ctx, const std::string& srcKey,
                                        const std::string& dstKey, const std::string& dstBucket,
                                        const std::string& dstAccessKey, const std::string& uploadID, int partNumber,
                                        uint64_t startOffset, uint64_t partSize);
  convoy::Error CopyObjectFromV2(const convoy::Context& ctx, const CopyObjectFromV2Input& in);
  convoy::Error CopyObjectFrom(const convoy::Context& ctx, const std::string& srcKey, const std::string& dstKey,
                               const std::string& srcBucket, const std::string& srcAccessKey);
  convoy::Error CopyObjectToV2(const convoy::Context& ctx, const CopyObjectToV2Input& in);
  convoy::Error CopyObjectTo(const convoy::Context& ctx, const std::string& srcKey, const std::string& dstKey,
                             const std::string& dstBucket, const std::string& dstAccessKey);
  convoy::Error CopyObject(const convoy::Context& ctx, const std::string& srcKey, const std::string& dstKey);
  convoy::Error CopyObjectV2(const convoy::Context& ctx, const CopyObjectV2Input* in);

  // Buckets and tags.
  convoy::Error PutBucketPolicy(const convoy::Context& ctx, const PutBucketPolicyInput& in);
  convoy::Result<GetBucketPolicyOutput> GetBucketPolicy(const convoy::Context& ctx);
  convoy::Error DeleteBucketPolicy(const convoy::Context& ctx);
  convoy::Result<ListBucketOutput> ListBuckets(const convoy::Context& ctx);
  convoy::Result<ObjectTag> GetObjectTagging(const convoy::Context& ctx, const std::string& key,
                                             const ObjOptions& opts = {});
  convoy::Error PutObjectTagging(const convoy::Context& ctx, const std::string& key, const std::vector<Tags>& tags,
                                 const ObjOptions& opts = {});
  convoy::Error DeleteObjectTagging(const convoy::Context& ctx, const std::string& key, const ObjOptions& opts = {});
  convoy::Error CreateBucket(const convoy::Context& ctx, const CreateBucketInput& in);
  convoy::Error SetBucketVersioning(const convoy::Context& ctx, const VersioningConfig& cfg);
  std::pair<GetBucketVersioningResult, convoy::Error> GetBucketVersioning(const convoy::Context& ctx);
  convoy::Error SetBucketLifecycle(const convoy::Context& ctx, const std::vector<BucketLifeCycleRule>& rules);
  std::pair<GetBucketLifecycleResult, convoy::Error> GetBucketLifecycle(const convoy::Context& ctx);
  convoy::Error DeleteBucketLifecycle(const convoy::Context& ctx);

  std::string BucketName() const;
  // The signer that `version` selects for `creds` (none: the public signer).
  SignerPtr makeSigner(SignVersion version, const CredentialsPtr& creds) const;

  // Read-only views for tests and the operator.
  const options& opts() const { return opts_; }
  SignerPtr signer() const;
  CredentialsPtr credentials() const;
  const orvttraceMiddleWare& orvtTrace() const { return orvtTrace_; }
  bool hasWayfind() const { return wayfind_ != nullptr; }

  // The request pipeline (exposed for the operation files and tests).
  struct Body {
    convoy::http::Reader* r = nullptr;             // borrowed
    std::unique_ptr<convoy::http::Reader> owned;   // or owned
    int64_t n = 0;
    BodyFactory rewind;                            // set for in-memory bodies
  };
  struct Req {
    std::string method;
    std::string url;
    convoy::http::Header header;
    std::unique_ptr<convoy::http::Reader> body;
    int64_t contentLength = -1;
    BodyFactory rewind;
    std::string host;  // the URL host; the remote address once connected
  };
  using ReplyPtr = std::unique_ptr<convoy::http::Response>;

  std::string makeURI(const std::string& key) const;
  std::string makeURIWithoutBkt() const;
  static std::string pathStyle(const std::string& bucket, const std::string& key);
  static convoy::Result<Req> newRequest(std::string method, std::string url);
  convoy::Result<ReplyPtr> doReq(const convoy::Context& ctx, const std::string& method, const std::string& key,
                                 Body* body, const std::string& traceName, const ObjOptions& opts);
  convoy::Result<ReplyPtr> doHttpReqTrace(const convoy::Context& ctx, const std::string& key, Req& req,
                                          const std::string& traceName);
  convoy::Result<ReplyPtr> doHttpReq(const convoy::Context& ctx, const std::string& key, Req& req);
  convoy::Result<convoy::http::Header> signatureHeader(const std::string& method, const std::string& host,
                                                       const std::string& path, const objstore::auth::Values& query,
                                                       const convoy::http::Header& header,
                                                       convoy::Duration ttl) const;
  convoy::Result<convoy::http::Header> signatureCopyHeader(const std::string& method, const std::string& host,
                                                           const std::string& path, const CredentialsPtr& creds,
                                                           convoy::Duration ttl) const;
  static void copyHeader(convoy::http::Header& dst, const convoy::http::Header& src);

  bool compatible() const { return opts_.signVersion == 4; }

 private:
  friend convoy::Result<std::unique_ptr<Nox>> NewNox(const std::vector<Option>& opts);
  Nox() = default;

  void setBucket(std::string bucket);
  void setCredentials(CredentialsPtr creds, bool replaceSigner);
  // The copy destination named by the call context, applied to `req`.
  convoy::Error applyCopyDst(const convoy::Context& ctx, Req& req);
  convoy::Error addCopySignature(Req& req, const std::string& method, const std::string& copyPath,
                                 const CredentialsPtr& creds);
  convoy::Result<Part> partCopy(const convoy::Context& ctx, const std::string& urlKey, int partNumber,
                                const std::string& uploadID, uint64_t startOffset, uint64_t partSize,
                                const std::string& copyHeaderName, const std::string& copyPath,
                                const CredentialsPtr& creds, const char* errPrefix);
  convoy::Error objectCopy(const convoy::Context& ctx, const std::string& urlKey, const std::string& word,
                           const std::string& copyHeaderName, const std::string& copyPath,
                           const CredentialsPtr& creds, bool ownSigner, const char* errPrefix);
  // The host of the no-endpoint form (the name service's choice).
  std::string nodeHost() const;
  // The options as they stand, read under the lock.
  options snapshot() const;

  std::shared_ptr<IhttpClient> httpClient_;
  options opts_;
  // The bucket, credentials and signer that the copies and CreateBucket
  // rewrite, read by every other call under the shared side.
  mutable std::shared_mutex stateMu_;
  SignerPtr signer_;
  WayfindManager* wayfind_ = nullptr;
  orvttraceMiddleWare orvtTrace_;
};

convoy::Result<std::unique_ptr<Nox>> NewNox(const std::vector<Option>& opts);

}  // namespace objstore::v1
