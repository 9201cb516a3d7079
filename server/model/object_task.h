// An object migration task: the stored row with its decoded parts, the
// serializer of its text columns, and the names of its inner-store objects
// and reports.
//
//   auto task = NewObjectMigrateTask("photos", State::QUEUEING);
//   task->Source.BucketName = "src";
//   std::string column = task->SourceSerialize();          // for the store
//   task->GenInnerMigObjsPackName(0, 3, false, edition);   // where pack 3 lives
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/config/config.h"
#include "server/model/bandwidth.h"
#include "server/model/endpoint.h"
#include "server/model/list_state.h"
#include "server/model/private_link.h"
#include "server/model/rename_filter.h"
#include "server/model/task.h"
#include "server/model/time_ranges.h"

namespace convoy::server::model {

// The serializer of a task's text columns; the store calls it when it writes
// them. Slots in this order.
class Serializable {
 public:
  virtual ~Serializable() = default;
  virtual void DetailsDeserialize(std::string_view text) = 0;
  virtual std::string DetailsSerialize() const = 0;
  virtual void ExtendsDeserialize(std::string_view text) = 0;
  virtual std::string ExtendsSerialize() const = 0;
  virtual void FilterStateDeserialize(std::string_view text) = 0;
  virtual std::string FilterStateSerialize() const = 0;
  virtual void ListStateDeserialize(std::string_view text) = 0;
  virtual std::string ListStateSerialize() const = 0;
  virtual void SourceDeserialize(std::string_view text) = 0;
  virtual std::string SourceSerialize() const = 0;
  virtual void TargetDeserialize(std::string_view text) = 0;
  virtual std::string TargetSerialize() const = 0;
  virtual void TaskLogDeserialize(std::string_view text) = 0;
  virtual std::string TaskLogSerialize() const = 0;
  virtual void TimeBandwidthDeserialize(std::string_view text) = 0;
  virtual std::string TimeBandwidthSerialize() const = 0;
};

struct ObjectMigrateTask : MigrateTask, Serializable {
  ObjectEndpoint Source;
  ObjectEndpoint Target;
  std::optional<model::ShuttleServer> ShuttleServer;  // memory only
  std::vector<RangeBandwidth> RangeBandwidths;
  std::shared_ptr<ObjectListState> ListState = std::make_shared<ObjectListState>();
  std::shared_ptr<ObjectListFilterState> FilterState = std::make_shared<ObjectListFilterState>();
  TimeRanges MigrateTimes;
  std::shared_ptr<const model::RenameFilter> RenameFilter;  // absent without a rename rule
  bool IsChoseFilter = false;  // memory only: transfers from the filtered listing

  // Serializable. Decoding failures are logged; encoding failures are logged
  // and give "".
  void DetailsDeserialize(std::string_view) override {}
  std::string DetailsSerialize() const override { return ""; }
  void ExtendsDeserialize(std::string_view) override {}
  std::string ExtendsSerialize() const override { return ""; }
  void FilterStateDeserialize(std::string_view text) override;
  std::string FilterStateSerialize() const override;
  void ListStateDeserialize(std::string_view text) override;
  std::string ListStateSerialize() const override;
  void SourceDeserialize(std::string_view text) override;
  std::string SourceSerialize() const override;
  void TargetDeserialize(std::string_view text) override;
  std::string TargetSerialize() const override;
  void TaskLogDeserialize(std::string_view) override {}
  std::string TaskLogSerialize() const override { return TaskLog; }
  void TimeBandwidthDeserialize(std::string_view text) override;
  std::string TimeBandwidthSerialize() const override;

  // The task folder in the inner bucket:
  // "convoy/account<account>/<name>-<start seconds>/".
  std::string GnrAccountTaskPathInInnerBKt() const;
  std::string GnrInnerFailedObjPackName(int64_t stage, int64_t packIndex) const;
  std::string GnrInnerTmpFailedObjName(int64_t stage) const;
  std::string GnrInnerFailedObjPackPrefix() const;
  // Where a listing pack is kept (tool: "<name>-<start>/pack-<round>-<index>").
  std::string GenInnerMigObjsPackName(int32_t round, int64_t index, bool filtered, config::Edition edition) const;
  std::string GenInnerMigObjsPackName(int32_t round, int64_t index, bool filtered) const;

  // Report names.
  std::string GetSuccessListName(config::Edition edition) const;
  std::string GetFailedListName(config::Edition edition) const;
  std::string GetReportName(config::Edition edition) const;
  // Where the summary report is written (service: the report directory;
  // tool: <work_dir>/result/<name>_<start>_report).
  std::string GetSumPath(const config::Config& cfg, config::Edition edition) const;
};

// A new object task in `state`: type "object", empty endpoints and listing
// states, pack 0, unknown time left (-1), fresh queues.
std::shared_ptr<ObjectMigrateTask> NewObjectMigrateTask(std::string_view name, State state);

// Whether the task transfers from the filtered listing: only in service mode,
// for a source whose overwrite policy skips objects already at the target.
bool ChooseFilter(const ObjectEndpoint& source, config::Edition edition);

// A bucket name as report names carry it: "." and "/" become "_".
std::string ReportBucketName(std::string_view bucket);

// Display names of storage vendors in reports.
std::string GetVendorName(int64_t vendor);

}  // namespace convoy::server::model
