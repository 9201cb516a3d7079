// Listing packs: a run of listed objects that is transferred and tracked as
// one unit, stored as YAML in the inner store, and the per-object entries
// (also stored alone as YAML lists of failed objects).
//
//   MigrateObjsPack pack; pack.PackIndex = 1; pack.ObjsList.push_back({.Key = "a", .Size = 3});
//   std::string yaml = MarshalPack(pack);
//   auto back = UnmarshalPack(yaml);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/error.h"

namespace convoy::server::model {

// What became of one object of a pack.
enum class ObjectState : int32_t {
  Init = 0,
  Success = 1,
  NotExist = 2,
  Skip = 3,
  Failed = -1,
};

// "init", "success", "notExist", "skip", "failed"; "unknown" otherwise.
std::string GetString(ObjectState s);

// The pack state of a transfer result; any status other than Success,
// NotExist and Skip counts as failed.
template <typename TransferObjectStatus>
ObjectState PackStateFromStatus(TransferObjectStatus status) {
  if (status == TransferObjectStatus::Success) return ObjectState::Success;
  if (status == TransferObjectStatus::NotExist) return ObjectState::NotExist;
  if (status == TransferObjectStatus::Skip) return ObjectState::Skip;
  return ObjectState::Failed;
}

struct ObjectEntry {
  std::string Key;            // key
  std::string ReName;         // re_name
  int64_t Size = 0;           // size
  std::string Md5;            // md5
  ObjectState State = ObjectState::Init;  // state
  std::string ErrMsg;         // err_msg
  std::string CompletedTime;  // completed_time
  std::string Mtime;          // m_time (RFC 3339 with zone)
  std::string CRC64;          // crc_64
  bool operator==(const ObjectEntry&) const = default;
};

struct MigrateObjsPack {
  std::string SrcBucket;           // src_bucket
  int64_t PackIndex = 0;           // pack_index (from 1 within a round)
  int64_t ObjsCount = 0;           // objs_count
  int64_t ObjsSize = 0;            // objs_size
  int64_t SubmitOffset = 0;        // submit_offset
  int64_t CompletedOffset = 0;     // completed_offset
  int64_t NotExistCounts = 0;      // not_exist_counts
  int64_t SkipCounts = 0;          // skip_counts
  int64_t FailedCounts = 0;        // failed_counts
  bool LastPack = false;           // last_pack
  std::vector<ObjectEntry> ObjsList;  // objs_list
  int64_t UnfilterPackBegin = 0;   // unfilter_pack_begin
  int64_t UnfilterPackEnd = 0;     // unfilter_pack_end
  int64_t TransferOKBytes = 0;     // transfer_ok_bytes
  int64_t TransFailedBytes = 0;    // trans_failed_bytes
  int64_t TransSkipBytes = 0;      // trans_skip_bytes
  int64_t TransNotExistBytes = 0;  // trans_not_exist_bytes
  // Memory only.
  std::optional<std::string> PackMarker;
  bool IsDirty = false;

  // Keeps the key of the last entry as PackMarker, then drops the entries
  // (the counts stay).
  void PreRelease();
  // Keeps the first entry of every key; each later one is removed and taken
  // off ObjsCount and ObjsSize.
  void ObjDeduplication();

  bool operator==(const MigrateObjsPack&) const = default;
};

std::string MarshalPack(const MigrateObjsPack& pack);
Result<MigrateObjsPack> UnmarshalPack(std::string_view yaml);
// A list of entries as a top-level YAML sequence (failed-object lists).
std::string MarshalEntries(const std::vector<ObjectEntry>& entries);
Result<std::vector<ObjectEntry>> UnmarshalEntries(std::string_view yaml);

}  // namespace convoy::server::model

namespace convoy::server::model::internal {
// The two readers behind UnmarshalPack/UnmarshalEntries, for tests that hold
// them to the same results: the direct one (false when the text is not in a
// layout it reads) and the general YAML one.
bool UnmarshalPackDirect(std::string_view yaml, MigrateObjsPack& out);
bool UnmarshalEntriesDirect(std::string_view yaml, std::vector<ObjectEntry>& out);
Result<MigrateObjsPack> UnmarshalPackGeneral(std::string_view yaml);
Result<std::vector<ObjectEntry>> UnmarshalEntriesGeneral(std::string_view yaml);
}  // namespace convoy::server::model::internal
