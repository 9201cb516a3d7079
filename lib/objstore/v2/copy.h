// Server-side copies of the Nox client: whole objects and byte ranges as parts
// of a multipart upload. A store that reports a failure inside a 200 reply
// (a body without an ETag) fails the call with the body's code and message.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "lib/objstore/v2/multipart.h"

namespace nox {

struct CopyObjectInput {
  std::string Bucket;
  std::string Key;
  std::string SrcBucket;
  std::string SrcKey;
  std::string SrcVersionID;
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
  std::string CopySourceIfMatch;
  convoy::TimePoint CopySourceIfModifiedSince;
  std::string CopySourceIfNoneMatch;
  convoy::TimePoint CopySourceIfUnmodifiedSince;
  std::string CopySourceSSECAlgorithm;
  std::string CopySourceSSECKey;
  std::string CopySourceSSECKeyMD5;
  std::string ServerSideEncryption;
  std::string SSECKey;
  std::string SSECKeyMD5;
  std::string SSECAlgorithm;
  enums::MetadataDirectiveType MetadataDirective;
  std::map<std::string, std::string> Meta;
};

struct UploadPartCopyInput {
  std::string UploadID;
  std::string DestinationKey;
  std::string SourceBucket;
  std::string SourceKey;
  std::string SourceVersionID;
  std::optional<int64_t> StartOffset;
  std::optional<int64_t> PartSize;
  int64_t PartNumber = 0;
};

struct UploadPartCopyV2Input {
  std::string Bucket;
  std::string Key;
  std::string UploadID;
  int64_t PartNumber = 0;
  std::string SrcBucket;
  std::string SrcKey;
  std::string SrcVersionID;
  int64_t CopySourceRangeStart = 0;
  int64_t CopySourceRangeEnd = 0;
  std::string CopySourceRange;
  std::string CopySourceIfMatch;
  convoy::TimePoint CopySourceIfModifiedSince;
  std::string CopySourceIfNoneMatch;
  convoy::TimePoint CopySourceIfUnmodifiedSince;
  std::string CopySourceSSECAlgorithm;
  std::string CopySourceSSECKey;
  std::string CopySourceSSECKeyMD5;
  std::string SSECKey;
  std::string SSECKeyMD5;
  std::string SSECAlgorithm;
};

struct CopyObjectOutput : RequestInfo {
  std::string VersionID;
  std::string SourceVersionID;
  std::string ETag;
  std::string LastModified;
};

struct UploadPartCopyOutput : RequestInfo, MultipartUploadedPart {
  std::string VersionID;
  std::string SourceVersionID;
  int64_t PartNumber = 0;
  std::string ETag;
  std::string LastModified;
  nox::uploadedPart uploadedPart() const override { return {PartNumber, ETag}; }
};

struct UploadPartCopyV2Output : RequestInfo {
  int64_t PartNumber = 0;
  std::string ETag;
  convoy::TimePoint LastModified;
  std::string CopySourceVersionID;
};

// Within the handle's bucket; to another bucket; from another bucket.
Result<CopyObjectOutput> CopyObject(const Bucket& b, const convoy::Context& ctx, const std::string& srcKey,
                                    const std::string& dstKey, const std::vector<Option>& options = {});
Result<CopyObjectOutput> CopyObjectTo(const Bucket& b, const convoy::Context& ctx, const std::string& dstBucket,
                                      const std::string& dstKey, const std::string& srcKey,
                                      const std::vector<Option>& options = {});
Result<CopyObjectOutput> CopyObjectFrom(const Bucket& b, const convoy::Context& ctx, const std::string& srcBucket,
                                        const std::string& srcKey, const std::string& dstKey,
                                        const std::vector<Option>& options = {});
Result<UploadPartCopyOutput> UploadPartCopy(const Bucket& b, const convoy::Context& ctx,
                                            const UploadPartCopyInput& input, const std::vector<Option>& options = {});
Result<CopyObjectOutput> CopyObject(const ClientV2& client, const convoy::Context& ctx, const CopyObjectInput& input);
Result<UploadPartCopyV2Output> UploadPartCopyV2(const ClientV2& client, const convoy::Context& ctx,
                                                const UploadPartCopyV2Input& input);

}  // namespace nox
