#include "server/model/archive.h"

#include <algorithm>

#include "lib/platform/timefmt.h"
#include "server/model/object_task.h"
#include "server/model/private_link.h"

namespace convoy::server::model {

std::string ToString(ArchiveType t) {
  switch (t) {
    case ArchiveType::Convoy: return "Convoy";
    case ArchiveType::Parcel: return "Parcel";
    default: return "Unknown";
  }
}

std::string ArchiveTypeColumnValue(ArchiveType t) { return ToString(t); }

Result<ArchiveType> ScanArchiveType(const common::DbCell& cell) {
  auto text = CellText(cell);
  if (!text) return Unexpected(Error::New("db parse ArchiveType error"));
  if (*text == "Convoy") return ArchiveType::Convoy;
  if (*text == "Parcel") return ArchiveType::Parcel;
  return ArchiveType::Unknown;
}

TransferredFigures GetTransferredFigures(const ObjectMigrateTask& task) {
  TransferredFigures f{task.TransOK, task.TransBytes};
  if (task.TaskState != State::SUCCESS && task.TaskState != State::VERIFYING) {
    f.Objects = std::max(f.Objects, task.ProgressObjOK);
    f.Bytes = std::max(f.Bytes, task.ProgressByteOK);
  }
  return f;
}

Result<TimePoint> ParseLocalDateTime(std::string_view text) {
  // Read as UTC, then move by the local offset in force at that moment.
  CONVOY_ASSIGN_OR_RETURN(TimePoint asUTC, ParseTime(kDateTime, text));
  int offset = TimeZone::Local().OffsetAt(asUTC);
  TimePoint t = asUTC - std::chrono::seconds(offset);
  // Around a change of offset the first guess can be off by the difference.
  int offset2 = TimeZone::Local().OffsetAt(t);
  if (offset2 != offset) t = asUTC - std::chrono::seconds(offset2);
  return t;
}

std::optional<ArchiveTask> GenArchiveTaskFromConvoy(const ObjectMigrateTask* task) {
  if (!task) return std::nullopt;
  ArchiveTask a;
  a.ArchiveType = ArchiveType::Convoy;
  a.AccountID = task->AccountID;
  a.TaskID = task->ID;
  a.TaskName = task->TaskName;
  a.SrcType = task->Source.Type;
  a.DstRegion = task->Target.Region;
  a.DstBucket = task->Target.BucketName;
  if (auto t = ParseLocalDateTime(task->CreateTime)) a.CreateAt = *t;
  if (auto t = ParseLocalDateTime(task->UpdateTime)) a.EndAt = *t;
  TransferredFigures f = GetTransferredFigures(*task);
  a.ObjNum = f.Objects;
  a.Size = f.Bytes;
  return a;
}

}  // namespace convoy::server::model
