// Object listings of the Nox client: pages by marker (both facades), type-2
// pages by continuation token with a loop that merges pages, and versions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/objstore/v2/multipart.h"

namespace nox {

struct ListObjectsInput {
  std::string Prefix;
  std::string Delimiter;
  std::string Marker;
  int64_t MaxKeys = 0;
  std::string EncodingType;
  bool FetchMeta = false;
};
struct ListObjectsV2Input {
  std::string Bucket;
  nox::ListObjectsInput ListObjectsInput;
};
struct ListObjectsType2Input {
  std::string Bucket;
  std::string Prefix;
  std::string Delimiter;
  std::string StartAfter;
  std::string ContinuationToken;
  int64_t MaxKeys = 0;
  std::string EncodingType;
  bool FetchMeta = false;
  bool ListOnlyOnce = false;
};
struct ListObjectVersionsInput {
  std::string Prefix;
  std::string Delimiter;
  std::string KeyMarker;
  std::string VersionIDMarker;
  int64_t MaxKeys = 0;
  std::string EncodingType;
  bool FetchMeta = false;
};
struct ListObjectVersionsV2Input {
  std::string Bucket;
  nox::ListObjectVersionsInput ListObjectVersionsInput;
};

struct ListedObject {
  std::string Key;
  std::string LastModified;
  std::string ETag;
  int64_t Size = 0;
  nox::Owner Owner;
  std::string StorageClass;
  std::string Type;
  std::shared_ptr<Metadata> Meta;
};
struct ListedObjectV2 {
  std::string Key;
  convoy::TimePoint LastModified;
  std::string ETag;
  int64_t Size = 0;
  nox::Owner Owner;
  enums::StorageClassType StorageClass;
  uint64_t HashCrc64ecma = 0;
  std::shared_ptr<Metadata> Meta;
};
struct ListedObjectVersion {
  std::string ETag;
  bool IsLatest = false;
  std::string Key;
  std::string LastModified;
  nox::Owner Owner;
  int64_t Size = 0;
  std::string StorageClass;
  std::string Type;
  std::string VersionID;
  std::shared_ptr<Metadata> Meta;
};
struct ListedObjectVersionV2 {
  std::string Key;
  convoy::TimePoint LastModified;
  std::string ETag;
  bool IsLatest = false;
  int64_t Size = 0;
  nox::Owner Owner;
  enums::StorageClassType StorageClass;
  std::string VersionID;
  uint64_t HashCrc64ecma = 0;
  std::shared_ptr<Metadata> Meta;
};
struct ListedDeleteMarkerEntry {
  bool IsLatest = false;
  std::string Key;
  std::string LastModified;
  nox::Owner Owner;
  std::string VersionID;
};
struct ListedDeleteMarker {
  std::string Key;
  convoy::TimePoint LastModified;
  bool IsLatest = false;
  nox::Owner Owner;
  std::string VersionID;
};

template <typename Entry>
struct ListObjectsPage : RequestInfo {
  std::string Name;
  std::string Prefix;
  std::string Marker;
  int64_t MaxKeys = 0;
  std::string NextMarker;
  std::string Delimiter;
  bool IsTruncated = false;
  std::string EncodingType;
  std::vector<ListedCommonPrefix> CommonPrefixes;
  std::vector<Entry> Contents;
};
using ListObjectsOutput = ListObjectsPage<ListedObject>;
using ListObjectsV2Output = ListObjectsPage<ListedObjectV2>;

struct ListObjectsType2Output : RequestInfo {
  std::string Name;
  std::string Prefix;
  std::string ContinuationToken;
  int64_t KeyCount = 0;
  int64_t MaxKeys = 0;
  std::string Delimiter;
  bool IsTruncated = false;
  std::string EncodingType;
  std::string NextContinuationToken;
  std::vector<ListedCommonPrefix> CommonPrefixes;
  std::vector<ListedObjectV2> Contents;
};

template <typename Version, typename Marker>
struct ListVersionsPage : RequestInfo {
  std::string Name;
  std::string Prefix;
  std::string KeyMarker;
  std::string VersionIDMarker;
  std::string Delimiter;
  std::string EncodingType;
  int64_t MaxKeys = 0;
  std::string NextKeyMarker;
  std::string NextVersionIDMarker;
  bool IsTruncated = false;
  std::vector<ListedCommonPrefix> CommonPrefixes;
  std::vector<Version> Versions;
  std::vector<Marker> DeleteMarkers;
};
using ListObjectVersionsOutput = ListVersionsPage<ListedObjectVersion, ListedDeleteMarkerEntry>;
using ListObjectVersionsV2Output = ListVersionsPage<ListedObjectVersionV2, ListedDeleteMarker>;

Result<ListObjectsOutput> ListObjects(const Bucket& b, const convoy::Context& ctx, const ListObjectsInput& input,
                                      const std::vector<Option>& options = {});
Result<ListObjectsV2Output> ListObjectsV2(const ClientV2& client, const convoy::Context& ctx,
                                          const ListObjectsV2Input& input);
Result<ListObjectsType2Output> ListObjectsType2(const ClientV2& client, const convoy::Context& ctx,
                                                const ListObjectsType2Input& input);
Result<ListObjectsType2Output> listObjectsType2(const ClientV2& client, const convoy::Context& ctx,
                                                const ListObjectsType2Input& input);
Result<ListObjectVersionsOutput> ListObjectVersions(const Bucket& b, const convoy::Context& ctx,
                                                    const ListObjectVersionsInput& input,
                                                    const std::vector<Option>& options = {});
Result<ListObjectVersionsV2Output> ListObjectVersionsV2(const ClientV2& client, const convoy::Context& ctx,
                                                        const ListObjectVersionsV2Input& input);

// The CRC text of a listing entry: 0 when empty; nullopt when not an unsigned decimal.
std::optional<uint64_t> parseListCrc(const std::string& text);

}  // namespace nox
