// The request and reply records of the v1 client's operations.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/objstore/v1/errors.h"
#include "lib/platform/http/body.h"

namespace objstore::v1 {

// One uploaded part.
struct Part {
  std::string PartID;  // the part number in decimal
  std::string Etag{};
  uint32_t Crc32 = 0;
};

struct UploadPartV2Input {
  std::string Object{};
  std::string UploadID{};
  int64_t PartSize = 0;
  int PartNumber = 0;                       // 0 to 9999
  convoy::http::Reader* Content = nullptr;  // borrowed; supplies PartSize bytes
};

struct ListMultipartUploadsInput {
  std::string Prefix{}, Delimiter{}, KeyMarker{}, UploadIdMarker{};
  int64_t MaxUploads = 0;
};
struct UploadOwner {
  std::string ID{}, DisplayName{};
};
struct UploadInfo {
  std::string Key{}, UploadId{};
  UploadOwner Owner{};
  std::string StorageClass{}, Initiated{};
};
struct UploadCommonPrefix {
  std::string Prefix{};
};
struct ListMultipartUploadsOutput {
  std::string Bucket{}, KeyMarker{}, UploadIdMarker{}, NextKeyMarker{}, NextUploadIdMarker{}, Delimiter{}, Prefix{};
  int32_t MaxUploads = 0;
  bool IsTruncated = false;
  std::vector<UploadInfo> Upload{};
  std::vector<UploadCommonPrefix> CommonPrefixes{};
};

struct ListPrefixInput {
  std::string Prefix{}, Delimiter{}, StartAfter{};
  int MaxKeys = 0;
  bool Reverse = false;
};
struct ListObject {
  std::string Key{}, LastModified{};
  int64_t Size = 0;
  std::string Etag{}, StorageClass{};
};
struct ListPrefixOutput {
  bool IsTruncated = false;
  std::vector<std::string> CommonPrefix{};
  std::vector<ListObject> Objects{};
  std::string StartAfter{};
};
struct ListPrefixVersionsInput {
  std::string Prefix{}, Delimiter{}, KeyMarker{}, KeyMarkerVid{};
  int MaxKeys = 0;
};
struct ObjectVersionJson {
  std::string Key{}, LastModified{};
  int64_t Size = 0;
  std::string Etag{}, StorageClass{}, VersionId{};
  bool DeleteMarker = false, IsLatest = false;
};
struct ListPrefixVersionsOutput {
  bool IsTruncated = false;
  std::vector<std::string> CommonPrefix{};
  std::vector<ObjectVersionJson> Objects{};
  std::string StartAfter{}, StartAfterVid{};
};

// Copies.
struct CopyObjectV2Input {
  std::string CopySourceBucket{}, CopySourceObject{};
  CredentialsPtr CopySourceCredentials{};
  std::string CopyDestinationBucket{}, CopyDestinationObject{};
  CredentialsPtr CopyDestinationCredentials{};
};
struct CopyObjectFromV2Input {
  std::string SourceBucket{}, SourceObject{};
  CredentialsPtr SourceCredentials{};
  std::string DestinationObject{};
};
struct CopyObjectToV2Input {
  std::string SourceObject{}, DestinationBucket{}, DestinationObject{};
  CredentialsPtr DestinationCredentials{};
};
struct UploadPartCopyV2Input {
  std::string SourceObject{}, DestinationObject{}, UploadID{};
  int PartNumber = 0;
  uint64_t StartOffset = 0, PartSize = 0;
};
struct UploadPartCopyFromV2Input {
  std::string SourceBucket{}, SourceObject{};
  CredentialsPtr SourceCredentials{};
  std::string DestinationObject{}, UploadID{};
  int PartNumber = 0;
  uint64_t StartOffset = 0, PartSize = 0;
};
struct UploadPartCopyToV2Input {
  std::string SourceObject{}, DestinationBucket{}, DestinationObject{};
  CredentialsPtr DestinationCredentials{};
  std::string UploadID{};
  int PartNumber = 0;
  uint64_t StartOffset = 0, PartSize = 0;
};

// Buckets and tags.
struct PutBucketPolicyInput {
  std::string Policy{};
};
struct GetBucketPolicyOutput {
  std::string Policy{};
};
struct ListBucketItem {
  std::string CreationDate{}, Name{}, Location{}, ExtranetEndpoint{}, IntranetEndpoint{};
};
struct Owner {
  std::string ID{};
};
struct ListBucketOutput {
  std::vector<std::shared_ptr<ListBucketItem>> Buckets;  // null for a JSON null entry
  std::shared_ptr<Owner> owner{};
};
struct Tags {
  std::string Key{}, Value{};
};
struct TagSetRecord {
  std::vector<objstore::v1::Tags> Tags;
};
struct ObjectTag {
  TagSetRecord TagSet{};
};
struct CreateBucketInput {
  std::string Name{}, acl{}, region{}, grantFullControl{}, grantRead{}, grantReadACP{}, grantWrite{}, grantWriteACP{};
};
struct VersioningConfig {
  std::string Status{};
};
using GetBucketVersioningResult = VersioningConfig;
struct BucketLifeCycleExpiration {
  int64_t Days = 0;
  std::string Date{};
};
struct BucketLifeCycleNoCurrentVersionExpiration {
  int64_t NoCurrentDays = 0;
};
struct BucketLifeCycleAbortInCompleteMultipartUpload {
  int64_t DaysAfterInit = 0;
};
struct Tag {
  std::string Key{}, Value{};
};
struct BucketLifeCycleRule {
  std::string ID{}, Prefix{}, Status{};
  std::optional<BucketLifeCycleExpiration> Expiration{};
  std::optional<BucketLifeCycleNoCurrentVersionExpiration> NoCurrentVersionExpiration{};
  std::optional<BucketLifeCycleAbortInCompleteMultipartUpload> AbortInCompleteMultipartUpload{};
  std::optional<std::vector<Tag>> tags;  // absent writes null
};
struct GetBucketLifecycleResult {
  std::vector<BucketLifeCycleRule> Rules{};
};

// The local checks of lifecycle rules; the first failure is returned.
convoy::Error verifyLifecycleRules(const std::vector<BucketLifeCycleRule>& rules);

}  // namespace objstore::v1
