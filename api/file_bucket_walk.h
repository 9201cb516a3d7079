// The file-bucket walk: a depth-first listing by directory levels (delimiter
// "/") for buckets with a hierarchical namespace, shared by the S3 and Nox
// operators, each with a level lister of its own.
//
//   auto lister = [&](const std::string& level, const std::string& marker, int32_t n, const ReqListObjects& r) {
//     return op.deepScanList(level, marker, n, r);
//   };
//   auto page = api::ListObjectsOfFileBucket(req, lister);
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "api/operator.h"

namespace convoy::api {

// One entry of one directory level: an object, or a sub-directory (a common
// prefix) when isCommonPrefix.
struct fbObjectEntry {
  ObjectEntry entry;
  bool isCommonPrefix = false;
};

// One reply of a level lister: its entries, and whether the store cut the
// reply short (then `nextMarker`, or the greatest key, continues it).
struct fbLevelPage {
  std::vector<fbObjectEntry> entries;
  bool truncated = false;
  std::string nextMarker;
};

// Lists one level: prefix, marker, count and the listing request.
using LevelLister =
    std::function<OpResult<fbLevelPage>(const std::string& level, const std::string& marker, int32_t count,
                                        const ReqListObjects& req)>;

// True when the walk drops the entry: a suffix it lacks, or (objects only) a
// modification time outside the request's bounds.
bool needFilter(const ObjectEntry& e, const ReqListObjects& req);

// Up to `count` entries of the level after `marker`, sub-directories walked
// depth-first; an empty or fully filtered sub-directory is one entry.
OpResult<std::vector<ObjectEntry>> deepScan(const std::string& level, const std::string& marker, int32_t count,
                                            const ReqListObjects& req, const LevelLister& lister);

// One page of the walk from the request's marker (or prefix), climbing levels
// up to the request's prefix.
OpResult<RespListObjects> ListObjectsOfFileBucket(const ReqListObjects& req, const LevelLister& lister);

}  // namespace convoy::api
