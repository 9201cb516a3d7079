#include "server/db/task_tables.h"

#include <ctime>

#include "lib/platform/timefmt.h"

namespace convoy::server::db {

const sql::Model<TaskRow>& TaskModel() {
  static const sql::Model<TaskRow> m = [] {
    sql::Model<TaskRow> t("migrator_task");
    t.Table(model::MigrateTask::kTable);
#define CONVOY_TASK_COL(field, col, ...) t.Col(col, &TaskRow::field, sql::ColumnOpts{__VA_ARGS__});
    CONVOY_TASK_HEAD_COLUMNS(CONVOY_TASK_COL)
    t.Col("task_state", &TaskRow::TaskState, {.size = 8});
    CONVOY_TASK_BODY_COLUMNS(CONVOY_TASK_COL)
    t.Col("private_link_meta", &TaskRow::PrivateLinkMeta);
    CONVOY_TASK_TAIL_COLUMNS(CONVOY_TASK_COL)
#undef CONVOY_TASK_COL
    t.Index("idx_cid_task_name", {"account_id", "task_name"}, true);
    return t;
  }();
  return m;
}

TaskRow ToTaskRow(const model::MigrateTask& t) {
  TaskRow r;
#define CONVOY_COPY(field, col, ...) r.field = t.field;
  CONVOY_TASK_PLAIN_COLUMNS(CONVOY_COPY)
#undef CONVOY_COPY
  r.TaskState = static_cast<int64_t>(t.TaskState);
  if (t.PrivateLinkMeta) r.PrivateLinkMeta = t.PrivateLinkMeta->Value();
  return r;
}

model::MigrateTask FromTaskRow(const TaskRow& r) {
  model::MigrateTask t = model::NewMigrateTask();
#define CONVOY_COPY(field, col, ...) t.field = r.field;
  CONVOY_TASK_PLAIN_COLUMNS(CONVOY_COPY)
#undef CONVOY_COPY
  t.TaskState = static_cast<model::State>(r.TaskState);
  if (!r.PrivateLinkMeta.empty()) {
    model::PrivateLinkMeta meta;
    if (!meta.Scan(common::DbCell(r.PrivateLinkMeta))) t.PrivateLinkMeta = std::move(meta);
  }
  return t;
}

const sql::Model<ArchiveRow>& ArchiveModel() {
  static const sql::Model<ArchiveRow> m =
      sql::Model<ArchiveRow>("archive_task")
          .Table(model::ArchiveTask::kTable)
          .Col("archive_id", &ArchiveRow::ArchiveID, {.primary = true, .autoIncrement = true})
          .Col("archive_type", &ArchiveRow::ArchiveType, {.size = 255})
          .Col("account_id", &ArchiveRow::AccountID)
          .Col("task_id", &ArchiveRow::TaskID)
          .Col("task_name", &ArchiveRow::TaskName, {.size = 255})
          .Col("order_id", &ArchiveRow::OrderID, {.size = 255, .def = "''"})
          .Col("src_type", &ArchiveRow::SrcType, {.size = 255})
          .Col("dst_region", &ArchiveRow::DstRegion, {.size = 255})
          .Col("dst_bucket", &ArchiveRow::DstBucket)
          .Col("create_at", &ArchiveRow::CreateAt, {.kind = sql::Kind::Time})
          .Col("end_at", &ArchiveRow::EndAt, {.kind = sql::Kind::Time})
          .Col("update_at", &ArchiveRow::UpdateAt, {.kind = sql::Kind::Time, .def = "CURRENT_TIMESTAMP"})
          .Col("obj_num", &ArchiveRow::ObjNum)
          .Col("size", &ArchiveRow::Size);
  return m;
}

std::string LocalDateTime(TimePoint t) { return FormatTime(t, kDateTime, TimeZone::Local()); }

TimePoint ParseStoredDateTime(std::string_view text) {
  if (auto dot = text.find('.'); dot != std::string_view::npos) text = text.substr(0, dot);
  auto t = model::ParseLocalDateTime(text);
  return t ? *t : TimePoint{};
}

ArchiveRow ToArchiveRow(const model::ArchiveTask& a) {
  ArchiveRow r;
  r.ArchiveID = a.ArchiveID;
  r.ArchiveType = model::ArchiveTypeColumnValue(a.ArchiveType);
  r.AccountID = a.AccountID;
  r.TaskID = a.TaskID;
  r.TaskName = a.TaskName;
  r.OrderID = a.OrderID;
  r.SrcType = common::ProtoVersionColumnValue(a.SrcType);
  r.DstRegion = a.DstRegion;
  r.DstBucket = a.DstBucket;
  r.CreateAt = LocalDateTime(a.CreateAt);
  r.EndAt = LocalDateTime(a.EndAt);
  if (a.UpdateAt != TimePoint{}) r.UpdateAt = LocalDateTime(a.UpdateAt);
  r.ObjNum = a.ObjNum;
  r.Size = a.Size;
  return r;
}

model::ArchiveTask FromArchiveRow(const ArchiveRow& r) {
  model::ArchiveTask a;
  a.ArchiveID = r.ArchiveID;
  auto at = model::ScanArchiveType(common::DbCell(r.ArchiveType));
  a.ArchiveType = at ? *at : model::ArchiveType::Unknown;
  a.AccountID = r.AccountID;
  a.TaskID = r.TaskID;
  a.TaskName = r.TaskName;
  a.OrderID = r.OrderID;
  a.SrcType = common::ProtoVersionFromName(r.SrcType);
  a.DstRegion = r.DstRegion;
  a.DstBucket = r.DstBucket;
  a.CreateAt = ParseStoredDateTime(r.CreateAt);
  a.EndAt = ParseStoredDateTime(r.EndAt);
  a.UpdateAt = ParseStoredDateTime(r.UpdateAt);
  a.ObjNum = r.ObjNum;
  a.Size = r.Size;
  return a;
}

}  // namespace convoy::server::db
