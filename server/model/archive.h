// Archive rows: one summary row per finished migration task or disk order
// (table archive_task), and the statistics read from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/enums.h"
#include "lib/platform/clock.h"
#include "lib/platform/error.h"

namespace convoy::server::model {

struct ObjectMigrateTask;

// What an archive row records; stored by name.
enum class ArchiveType : int64_t { Unknown = 0, Convoy = 1, Parcel = 2 };

// "Convoy", "Parcel", "Unknown" for any other value.
std::string ToString(ArchiveType t);
std::string ArchiveTypeColumnValue(ArchiveType t);
// Text or bytes by name ("Convoy" 1, "Parcel" 2, anything else 0); other
// kinds fail with "db parse ArchiveType error".
Result<ArchiveType> ScanArchiveType(const common::DbCell& cell);

struct ArchiveTask {
  static constexpr const char* kTable = "archive_task";
  int64_t ArchiveID = 0;                                      // archive_id
  model::ArchiveType ArchiveType = model::ArchiveType::Unknown;  // archive_type
  int64_t AccountID = 0;                                      // account_id
  int64_t TaskID = 0;                                         // task_id
  std::string TaskName;                                       // task_name
  std::string OrderID;                                        // order_id
  common::ProtoVersion SrcType = common::ProtoVersion::Noxv4;  // src_type (by name)
  std::string DstRegion;                                      // dst_region
  std::string DstBucket;                                      // dst_bucket
  TimePoint CreateAt{};                                       // create_at
  TimePoint EndAt{};                                          // end_at
  TimePoint UpdateAt{};                                       // update_at (zero: set by the insert)
  int64_t ObjNum = 0;                                         // obj_num
  int64_t Size = 0;                                           // size
  bool operator==(const ArchiveTask&) const = default;
};

// One statistics row.
struct ArchiveQueryResult {
  model::ArchiveType ArchiveType = model::ArchiveType::Unknown;  // archive_type
  int64_t AccountID = 0;                                         // account_id
  common::ProtoVersion SrcType = common::ProtoVersion::Noxv4;     // src_type
  std::string DstRegion;                                         // dst_region
  std::string DstBucket;                                         // dst_bucket
  int64_t ObjNum = 0;                                            // total_obj_num
  int64_t Size = 0;                                              // total_size
  bool operator==(const ArchiveQueryResult&) const = default;
};
using ArchiveQueryResp = std::vector<ArchiveQueryResult>;
// A column of archive_task to group statistics by.
using ArchiveGroupByField = std::string;

// The objects and bytes a task has transferred: its counters, raised to the
// last shown progress while the task is neither SUCCESS nor VERIFYING.
struct TransferredFigures {
  int64_t Objects = 0;
  int64_t Bytes = 0;
};
TransferredFigures GetTransferredFigures(const ObjectMigrateTask& task);

// The archive row of a finished task; an absent task gives none. The row id
// and update time stay zero for the store to fill.
std::optional<ArchiveTask> GenArchiveTaskFromConvoy(const ObjectMigrateTask* task);

// Reads "YYYY-MM-DD hh:mm:ss" in the server's local zone.
Result<TimePoint> ParseLocalDateTime(std::string_view text);

}  // namespace convoy::server::model
