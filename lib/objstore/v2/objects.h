// Object reads and writes of the Nox client in both facades: the `Bucket`
// handle's calls (key and request options, no CRC checks) and the `ClientV2`
// calls (one input record, CRC-64 checked end to end, progress and rate
// limiting of the body).
//
//   nox::GetObjectV2Input in;
//   in.Bucket = "bkt";
//   in.Key = "a.bin";
//   CONVOY_ASSIGN_OR_RETURN(auto out, nox::GetObjectV2(*client, ctx, in));
//   // read out.Content to its end: a CRC mismatch fails the last read
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/objstore/v2/builder.h"
#include "lib/objstore/v2/object_meta.h"
#include "lib/objstore/v2/wrappers.h"

namespace nox {

// ---------------------------------------------------------------- inputs

struct GetObjectV2Input {
  std::string Bucket;
  std::string Key;
  std::string VersionID;
  std::string IfMatch;
  convoy::TimePoint IfModifiedSince;
  std::string IfNoneMatch;
  convoy::TimePoint IfUnmodifiedSince;
  std::string SSECAlgorithm;
  std::string SSECKey;
  std::string SSECKeyMD5;
  std::string ResponseCacheControl;
  std::string ResponseContentDisposition;
  std::string ResponseContentEncoding;
  std::string ResponseContentLanguage;
  std::string ResponseContentType;
  convoy::TimePoint ResponseExpires;
  int64_t RangeStart = 0;
  int64_t RangeEnd = 0;
  std::string Range;
  std::shared_ptr<nox::DataTransferListener> DataTransferListener;
  std::shared_ptr<nox::RateLimiter> RateLimiter;
  int PartNumber = 0;
};

struct HeadObjectV2Input {
  std::string Bucket;
  std::string Key;
  std::string VersionID;
  std::string IfMatch;
  convoy::TimePoint IfModifiedSince;
  std::string IfNoneMatch;
  convoy::TimePoint IfUnmodifiedSince;
  std::string SSECAlgorithm;
  std::string SSECKey;
  std::string SSECKeyMD5;
};

struct GetObjectToFileInput {
  nox::GetObjectV2Input GetObjectV2Input;
  std::string FilePath;
};

struct PutObjectBasicInput {
  std::string Bucket;
  std::string Key;
  int64_t ContentLength = 0;
  std::string ContentMD5;
  std::string ContentSHA256;
  std::string CacheControl;
  std::string ContentDisposition;
  std::string ContentEncoding;
  std::string ContentLanguage;
  std::string ContentType;
  convoy::TimePoint Expires;
  enums::ACLType ACL;
  std::string GrantFullControl;
  std::string GrantRead;
  std::string GrantReadAcp;
  std::string GrantWriteAcp;
  std::string WebsiteRedirectLocation;
  enums::StorageClassType StorageClass;
  std::string SSECAlgorithm;
  std::string SSECKey;
  std::string SSECKeyMD5;
  std::string ServerSideEncryption;
  std::map<std::string, std::string> Meta;
  std::shared_ptr<nox::DataTransferListener> DataTransferListener;
  std::shared_ptr<nox::RateLimiter> RateLimiter;
};

struct PutObjectV2Input {
  nox::PutObjectBasicInput PutObjectBasicInput;
  std::shared_ptr<ReadCloser> Content;
};

struct PutObjectFromFileInput {
  nox::PutObjectBasicInput PutObjectBasicInput;
  std::string FilePath;
};

struct AppendObjectV2Input {
  std::string Bucket;
  std::string Key;
  int64_t Offset = 0;
  std::shared_ptr<ReadCloser> Content;
  int64_t ContentLength = 0;
  std::string ContentMD5;
  std::string ContentSHA256;
  std::string CacheControl;
  std::string ContentDisposition;
  std::string ContentEncoding;
  std::string ContentLanguage;
  std::string ContentType;
  convoy::TimePoint Expires;
  enums::ACLType ACL;
  std::string GrantFullControl;
  std::string GrantRead;
  std::string GrantReadAcp;
  std::string GrantWriteAcp;
  std::string WebsiteRedirectLocation;
  enums::StorageClassType StorageClass;
  std::map<std::string, std::string> Meta;
  std::shared_ptr<nox::DataTransferListener> DataTransferListener;
  std::shared_ptr<nox::RateLimiter> RateLimiter;
  uint64_t PreHashCrc64ecma = 0;
};

struct SetObjectMetaInput {
  std::string Bucket;
  std::string Key;
  std::string VersionID;
  std::string CacheControl;
  std::string ContentDisposition;
  std::string ContentEncoding;
  std::string ContentLanguage;
  std::string ContentType;
  convoy::TimePoint Expires;
  std::map<std::string, std::string> Meta;
};

struct DeleteObjectV2Input {
  std::string Bucket;
  std::string Key;
  std::string VersionID;
};

struct ObjectTobeDeleted {
  std::string Key;
  std::string VersionID;
};

struct DeleteMultiObjectsInput {
  std::string Bucket;
  std::vector<ObjectTobeDeleted> Objects;
  bool Quiet = false;
};

// ---------------------------------------------------------------- outputs

struct GetObjectOutput : RequestInfo, ObjectMeta {
  std::string ContentRange;
  std::unique_ptr<ReadCloser> Content;
};
struct HeadObjectOutput : RequestInfo, ObjectMeta {
  std::string ContentRange;
};
struct GetObjectBasicOutput : RequestInfo, ObjectMetaV2 {
  std::string ContentRange;
};
struct GetObjectV2Output : GetObjectBasicOutput {
  std::shared_ptr<ReadCloser> Content;
};
using GetObjectToFileOutput = GetObjectBasicOutput;
struct HeadObjectV2Output : RequestInfo, ObjectMetaV2 {};

struct PutObjectOutput : RequestInfo {
  std::string ETag;
  std::string VersionID;
  std::string SSECustomerAlgorithm;
  std::string SSECustomerKeyMD5;
};
struct PutObjectV2Output : RequestInfo {
  std::string ETag;
  std::string SSECAlgorithm;
  std::string SSECKeyMD5;
  std::string VersionID;
  uint64_t HashCrc64ecma = 0;
};
using PutObjectFromFileOutput = PutObjectV2Output;
struct AppendObjectOutput : RequestInfo {
  std::string ETag;
  int64_t NextAppendOffset = 0;
};
struct AppendObjectV2Output : RequestInfo {
  std::string VersionID;
  int64_t NextAppendOffset = 0;
  uint64_t HashCrc64ecma = 0;
};
struct SetObjectMetaOutput : RequestInfo {};
struct DeleteObjectOutput : RequestInfo {
  bool DeleteMarker = false;
  std::string VersionID;
};
using DeleteObjectV2Output = DeleteObjectOutput;
struct DeletedV2 {
  std::string Key;
  std::string VersionID;
  bool DeleteMarker = false;
  std::string DeleteMarkerVersionID;
};
struct DeleteError {
  std::string Code;
  std::string Message;
  std::string Key;
  std::string VersionID;
};
struct DeleteMultiObjectsOutput : RequestInfo {
  std::vector<DeletedV2> Deleted;
  std::vector<DeleteError> Error;
};

// ---------------------------------------------------------------- the older facade

// A bucket handle; the name is validated when the handle is made.
class Bucket {
 public:
  static Result<Bucket> New(const Client& client, std::string name);
  const std::string& name() const { return name_; }
  const Client& client() const { return *client_; }

  Result<GetObjectOutput> GetObject(const convoy::Context& ctx, const std::string& key,
                                    const std::vector<Option>& options = {}) const;
  Result<HeadObjectOutput> HeadObject(const convoy::Context& ctx, const std::string& key,
                                      const std::vector<Option>& options = {}) const;
  Result<PutObjectOutput> PutObject(const convoy::Context& ctx, const std::string& key,
                                    std::shared_ptr<ReadCloser> content, const std::vector<Option>& options = {}) const;
  Result<AppendObjectOutput> AppendObject(const convoy::Context& ctx, const std::string& key,
                                          std::shared_ptr<ReadCloser> content, int64_t offset,
                                          const std::vector<Option>& options = {}) const;
  Result<SetObjectMetaOutput> SetObjectMeta(const convoy::Context& ctx, const std::string& key,
                                            const std::vector<Option>& options = {}) const;
  Result<DeleteObjectOutput> DeleteObject(const convoy::Context& ctx, const std::string& key,
                                          const std::vector<Option>& options = {}) const;
  Result<DeleteMultiObjectsOutput> DeleteMultiObjects(const convoy::Context& ctx, const DeleteMultiObjectsInput& input,
                                                      const std::vector<Option>& options = {}) const;

 private:
  Bucket(std::string name, const Client* client) : name_(std::move(name)), client_(client) {}
  std::string name_;
  const Client* client_;  // shared, not owned
};

// ---------------------------------------------------------------- the newer facade

Result<GetObjectV2Output> GetObjectV2(const ClientV2& client, const convoy::Context& ctx, const GetObjectV2Input& input);
Result<HeadObjectV2Output> HeadObjectV2(const ClientV2& client, const convoy::Context& ctx,
                                        const HeadObjectV2Input& input);
Result<GetObjectToFileOutput> GetObjectToFile(const ClientV2& client, const convoy::Context& ctx,
                                              const GetObjectToFileInput& input);
Result<PutObjectV2Output> PutObjectV2(const ClientV2& client, const convoy::Context& ctx, const PutObjectV2Input& input);
Result<PutObjectFromFileOutput> PutObjectFromFile(const ClientV2& client, const convoy::Context& ctx,
                                                  const PutObjectFromFileInput& input);
Result<AppendObjectV2Output> AppendObjectV2(const ClientV2& client, const convoy::Context& ctx,
                                            const AppendObjectV2Input& input);
Result<SetObjectMetaOutput> SetObjectMeta(const ClientV2& client, const convoy::Context& ctx,
                                          const SetObjectMetaInput& input);
Result<DeleteObjectV2Output> DeleteObjectV2(const ClientV2& client, const convoy::Context& ctx,
                                            const DeleteObjectV2Input& input);
Result<DeleteMultiObjectsOutput> DeleteMultiObjects(const ClientV2& client, const convoy::Context& ctx,
                                                    const DeleteMultiObjectsInput& input);

// ---------------------------------------------------------------- shared pieces

// The multi-object delete body and reply.
void to_json(nlohmann::json& j, const DeleteMultiObjectsInput& in);
Error decodeJSON(const nlohmann::json& j, DeleteMultiObjectsOutput& out);

// 206 when the request asks for a range or a part, 200 otherwise.
int expectedCode(const requestBuilder& rb);
Error checkCrc64(const Response& resp, const objstore::Hash64* checker);
Error checkAndCreateDir(const std::string& filePath);
Error copyToFile(const std::string& path, ReadCloser& content);

}  // namespace nox
