// Multipart uploads of the Nox client in both facades: start, upload parts
// (from streams or file sections, each part's CRC-64 checked), complete (parts
// sorted by number), abort, and list parts and unfinished uploads.
//
//   auto up = nox::CreateMultipartUploadV2(*client, ctx, create);
//   part.UploadPartBasicInput.UploadID = up->UploadID;
//   auto p1 = nox::UploadPartV2(*client, ctx, part);          // p1->HashCrc64ecma
//   nox::CompleteMultipartUploadV2(*client, ctx, complete);   // whole object's CRC
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/objstore/v2/objects.h"

namespace nox {

struct uploadedPart {
  int64_t PartNumber = 0;
  std::string ETag;
};

class MultipartUploadedPart {
 public:
  virtual ~MultipartUploadedPart() = default;
  virtual nox::uploadedPart uploadedPart() const = 0;
};

struct Owner {
  std::string ID;
  std::string DisplayName;
};

// ---------------------------------------------------------------- older facade records

struct UploadPartInput {
  std::string Key;
  std::string UploadID;
  int64_t PartNumber = 0;
  std::shared_ptr<ReadCloser> Content;
};

struct CompleteMultipartUploadInput {
  std::string Key;
  std::string UploadID;
  std::vector<std::shared_ptr<const MultipartUploadedPart>> UploadedParts;
};

struct AbortMultipartUploadInput {
  std::string Bucket;
  std::string Key;
  std::string UploadID;
};

struct ListUploadedPartsInput {
  std::string Key;
  std::string UploadID;
  int64_t MaxParts = 0;
  int64_t PartNumberMarker = 0;
};

struct ListMultipartUploadsInput {
  std::string Prefix;
  std::string Delimiter;
  std::string KeyMarker;
  std::string UploadIDMarker;
  int64_t MaxUploads = 0;
};

struct CreateMultipartUploadOutput : RequestInfo {
  std::string Bucket;
  std::string Key;
  std::string UploadID;
  std::string SSECustomerAlgorithm;
  std::string SSECustomerKeyMD5;
};

struct UploadPartOutput : RequestInfo, MultipartUploadedPart {
  int64_t PartNumber = 0;
  std::string ETag;
  std::string SSECustomerAlgorithm;
  std::string SSECustomerKeyMD5;
  nox::uploadedPart uploadedPart() const override { return {PartNumber, ETag}; }
};

struct CompleteMultipartUploadOutput : RequestInfo {
  std::string VersionID;
};

struct AbortMultipartUploadOutput : RequestInfo {};

struct UploadedPart : MultipartUploadedPart {
  int32_t PartNumber = 0;
  std::string ETag;
  std::string LastModified;
  int64_t Size = 0;
  nox::uploadedPart uploadedPart() const override { return {PartNumber, ETag}; }
};

struct ListUploadedPartsOutput : RequestInfo {
  std::string Bucket;
  std::string Key;
  std::string UploadID;
  int64_t PartNumberMarker = 0;
  int64_t NextPartNumberMarker = 0;
  int64_t MaxParts = 0;
  bool IsTruncated = false;
  std::string StorageClass;
  nox::Owner Owner;
  std::vector<UploadedPart> UploadedParts;
};

struct UploadInfo {
  std::string Key;
  std::string UploadId;
  nox::Owner Owner;
  std::string StorageClass;
  std::string Initiated;
};

struct UploadCommonPrefix {
  std::string Prefix;
};

struct ListMultipartUploadsOutput : RequestInfo {
  std::string Bucket;
  std::string KeyMarker;
  std::string UploadIdMarker;
  std::string NextKeyMarker;
  std::string NextUploadIdMarker;
  std::string Delimiter;
  std::string Prefix;
  int32_t MaxUploads = 0;
  bool IsTruncated = false;
  std::vector<UploadInfo> Upload;
  std::vector<UploadCommonPrefix> CommonPrefixes;
};

// ---------------------------------------------------------------- newer facade records

struct CreateMultipartUploadV2Input {
  std::string Bucket;
  std::string Key;
  std::string EncodingType;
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
};

struct UploadPartBasicInput {
  std::string Bucket;
  std::string Key;
  std::string UploadID;
  int64_t PartNumber = 0;
  std::string ContentMD5;
  std::string SSECAlgorithm;
  std::string SSECKey;
  std::string SSECKeyMD5;
  std::string ServerSideEncryption;
  std::shared_ptr<nox::DataTransferListener> DataTransferListener;
  std::shared_ptr<nox::RateLimiter> RateLimiter;
};

struct UploadPartV2Input {
  nox::UploadPartBasicInput UploadPartBasicInput;
  std::shared_ptr<ReadCloser> Content;
  int64_t ContentLength = 0;
};

struct UploadPartFromFileInput {
  nox::UploadPartBasicInput UploadPartBasicInput;
  std::string FilePath;
  uint64_t Offset = 0;
  int64_t PartSize = 0;
};

struct UploadedPartV2 : MultipartUploadedPart {
  int64_t PartNumber = 0;
  std::string ETag;
  convoy::TimePoint LastModified;
  int64_t Size = 0;
  UploadedPartV2() = default;
  UploadedPartV2(int64_t n, std::string etag) : PartNumber(n), ETag(std::move(etag)) {}
  nox::uploadedPart uploadedPart() const override { return {PartNumber, ETag}; }
};

struct CompleteMultipartUploadV2Input {
  std::string Bucket;
  std::string Key;
  std::string UploadID;
  std::vector<UploadedPartV2> Parts;
};

struct ListPartsInput {
  std::string Bucket;
  std::string Key;
  std::string UploadID;
  int64_t PartNumberMarker = 0;
  int64_t MaxParts = 0;
  std::string EncodingType;
};

struct ListMultipartUploadsV2Input {
  std::string Bucket;
  std::string Prefix;
  std::string Delimiter;
  std::string KeyMarker;
  std::string UploadIDMarker;
  int64_t MaxUploads = 0;
  std::string EncodingType;
};

struct CreateMultipartUploadV2Output : RequestInfo {
  std::string Bucket;
  std::string Key;
  std::string UploadID;
  std::string SSECAlgorithm;
  std::string SSECKeyMD5;
  std::string EncodingType;
};

struct UploadPartV2Output : RequestInfo, MultipartUploadedPart {
  int64_t PartNumber = 0;
  std::string ETag;
  std::string SSECAlgorithm;
  std::string SSECKeyMD5;
  uint64_t HashCrc64ecma = 0;
  nox::uploadedPart uploadedPart() const override { return {PartNumber, ETag}; }
};

struct UploadPartFromFileOutput : MultipartUploadedPart {
  nox::UploadPartV2Output UploadPartV2Output;
  nox::uploadedPart uploadedPart() const override { return UploadPartV2Output.uploadedPart(); }
};

struct CompleteMultipartUploadV2Output : RequestInfo {
  std::string Bucket;
  std::string Key;
  std::string ETag;
  std::string Location;
  std::string VersionID;
  uint64_t HashCrc64ecma = 0;
};

struct ListPartsOutput : RequestInfo {
  std::string Bucket;
  std::string Key;
  std::string UploadID;
  int64_t PartNumberMarker = 0;
  int64_t MaxParts = 0;
  bool IsTruncated = false;
  std::string EncodingType;
  int64_t NextPartNumberMarker = 0;
  std::string StorageClass;
  nox::Owner Owner;
  std::vector<UploadedPartV2> Parts;
};

struct ListedCommonPrefix {
  std::string Prefix;
};

struct ListedUpload {
  std::string Key;
  std::string UploadID;
  nox::Owner Owner;
  std::string StorageClass;
  convoy::TimePoint Initiated;
};

struct ListMultipartUploadsV2Output : RequestInfo {
  std::string Bucket;
  std::string Prefix;
  std::string KeyMarker;
  std::string UploadIDMarker;
  int64_t MaxUploads = 0;
  std::string Delimiter;
  bool IsTruncated = false;
  std::string EncodingType;
  std::string NextKeyMarker;
  std::string NextUploadIDMarker;
  std::vector<ListedCommonPrefix> CommonPrefixes;
  std::vector<ListedUpload> Uploads;
};

// ---------------------------------------------------------------- operations

// The older facade (on the bucket handle).
Result<CreateMultipartUploadOutput> CreateMultipartUpload(const Bucket& b, const convoy::Context& ctx,
                                                          const std::string& key, const std::vector<Option>& options = {});
Result<UploadPartOutput> UploadPart(const Bucket& b, const convoy::Context& ctx, const UploadPartInput& input,
                                    const std::vector<Option>& options = {});
Result<CompleteMultipartUploadOutput> CompleteMultipartUpload(const Bucket& b, const convoy::Context& ctx,
                                                              const CompleteMultipartUploadInput& input,
                                                              const std::vector<Option>& options = {});
Result<AbortMultipartUploadOutput> AbortMultipartUpload(const Bucket& b, const convoy::Context& ctx,
                                                        const AbortMultipartUploadInput& input,
                                                        const std::vector<Option>& options = {});
Result<ListUploadedPartsOutput> ListUploadedParts(const Bucket& b, const convoy::Context& ctx,
                                                  const ListUploadedPartsInput& input,
                                                  const std::vector<Option>& options = {});
Result<ListMultipartUploadsOutput> ListMultipartUploads(const Bucket& b, const convoy::Context& ctx,
                                                        const ListMultipartUploadsInput& input,
                                                        const std::vector<Option>& options = {});

// The newer facade.
Result<CreateMultipartUploadV2Output> CreateMultipartUploadV2(const ClientV2& client, const convoy::Context& ctx,
                                                              const CreateMultipartUploadV2Input& input);
Result<UploadPartV2Output> UploadPartV2(const ClientV2& client, const convoy::Context& ctx,
                                        const UploadPartV2Input* input);
Result<UploadPartFromFileOutput> UploadPartFromFile(const ClientV2& client, const convoy::Context& ctx,
                                                    const UploadPartFromFileInput& input);
Result<CompleteMultipartUploadV2Output> CompleteMultipartUploadV2(const ClientV2& client, const convoy::Context& ctx,
                                                                  const CompleteMultipartUploadV2Input& input);
Result<AbortMultipartUploadOutput> AbortMultipartUpload(const ClientV2& client, const convoy::Context& ctx,
                                                        const AbortMultipartUploadInput& input);
Result<ListPartsOutput> ListParts(const ClientV2& client, const convoy::Context& ctx, const ListPartsInput& input);
Result<ListMultipartUploadsV2Output> ListMultipartUploadsV2(const ClientV2& client, const convoy::Context& ctx,
                                                            const ListMultipartUploadsV2Input& input);

// The completion body: parts sorted by number, {"Parts":[{"PartNumber":n,"ETag":e},...]}.
Result<std::string> completionBody(std::vector<uploadedPart> parts);
// RFC 3339 text to a point in time (zero when unparsable).
convoy::TimePoint parseRFC3339(const std::string& s);

}  // namespace nox
