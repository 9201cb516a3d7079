#include "server/model/object_task.h"

#include "server/config/buckets.h"
#include "server/config/edition.h"
#include "server/config/filepath.h"
#include "server/model/json_fields.h"
#include "server/model/model_log.h"
#include "server/model/quote.h"

namespace convoy::server::model {
namespace {

template <typename State, typename FromJson>
void decodeQuotedState(std::string_view text, std::shared_ptr<State>& dst, FromJson fromJson, const char* what) {
  auto fresh = std::make_shared<State>();
  if (!text.empty()) {
    std::string plain = UnquoteString(text);
    auto j = ParseJson(plain);
    Error err = j ? fromJson(*j, *fresh) : j.error();
    if (err) Log(LogLevel::kError, std::string("deserialize ") + what + " failed: err=" + err.Text());
  }
  dst = std::move(fresh);
}

void decodeEndpoint(std::string_view text, ObjectEndpoint& ep, const char* what) {
  // The text holds keys; only the decoder's own message is logged.
  if (Error err = UnmarshalEndpoint(text, ep); err) {
    Log(LogLevel::kError, std::string("deserialize ") + what + " failed: err=" + err.Text());
  }
}

}  // namespace

void ObjectMigrateTask::FilterStateDeserialize(std::string_view text) {
  decodeQuotedState(text, FilterState, FilterStateFromJson, "filter state");
}

std::string ObjectMigrateTask::FilterStateSerialize() const {
  return QuoteToASCII(DumpJson(FilterStateToJson(FilterState ? *FilterState : ObjectListFilterState{})));
}

void ObjectMigrateTask::ListStateDeserialize(std::string_view text) {
  decodeQuotedState(text, ListState, ListStateFromJson, "list state");
}

std::string ObjectMigrateTask::ListStateSerialize() const {
  return QuoteToASCII(DumpJson(ListStateToJson(ListState ? *ListState : ObjectListState{})));
}

void ObjectMigrateTask::SourceDeserialize(std::string_view text) { decodeEndpoint(text, Source, "source"); }
std::string ObjectMigrateTask::SourceSerialize() const { return MarshalEndpoint(Source); }
void ObjectMigrateTask::TargetDeserialize(std::string_view text) { decodeEndpoint(text, Target, "target"); }
std::string ObjectMigrateTask::TargetSerialize() const { return MarshalEndpoint(Target); }

void ObjectMigrateTask::TimeBandwidthDeserialize(std::string_view text) {
  if (text.empty()) return;
  auto v = UnmarshalRangeBandwidths(text);
  if (!v) {
    Log(LogLevel::kError, "deserialize time bands failed: err=" + v.error().Text());
    return;
  }
  RangeBandwidths = std::move(*v);
}

std::string ObjectMigrateTask::TimeBandwidthSerialize() const {
  if (RangeBandwidths.empty()) return "";
  return MarshalRangeBandwidths(RangeBandwidths);
}

std::string ObjectMigrateTask::GnrAccountTaskPathInInnerBKt() const {
  return "convoy/account" + std::to_string(AccountID) + "/" + TaskName + "-" + std::to_string(StartSeconds) + "/";
}

std::string ObjectMigrateTask::GnrInnerFailedObjPackName(int64_t stage, int64_t packIndex) const {
  return GnrAccountTaskPathInInnerBKt() + "failed/obj-list-" + std::to_string(stage) + "-" + std::to_string(packIndex);
}

std::string ObjectMigrateTask::GnrInnerTmpFailedObjName(int64_t stage) const {
  return GnrAccountTaskPathInInnerBKt() + "failed/tmp/obj-list-" + std::to_string(stage);
}

std::string ObjectMigrateTask::GnrInnerFailedObjPackPrefix() const {
  return GnrAccountTaskPathInInnerBKt() + "failed/obj-list";
}

std::string ObjectMigrateTask::GenInnerMigObjsPackName(int32_t round, int64_t index, bool filtered,
                                                       config::Edition edition) const {
  std::string file = "pack-" + std::to_string(round) + "-" + std::to_string(index);
  if (edition == config::Edition::kTool) {
    return config::JoinPath({TaskName + "-" + std::to_string(StartSeconds), file});
  }
  return GnrAccountTaskPathInInnerBKt() + (filtered ? "filtered" : "unfiltered") + "/" + file;
}

std::string ObjectMigrateTask::GenInnerMigObjsPackName(int32_t round, int64_t index, bool filtered) const {
  return GenInnerMigObjsPackName(round, index, filtered, config::BuildEdition());
}

std::string ReportBucketName(std::string_view bucket) {
  std::string out(bucket);
  for (char& c : out) {
    if (c == '.' || c == '/') c = '_';
  }
  return out;
}

std::string ObjectMigrateTask::GetSuccessListName(config::Edition edition) const {
  if (!ReportPathPrefix.empty()) return ReportPathPrefix + "_success_list";
  if (edition == config::Edition::kTool) return TaskName + "_" + std::to_string(StartSeconds) + "_success_list";
  return UniqueKey(edition) + "_" + ReportBucketName(Source.BucketName) + "_" + ReportBucketName(Target.BucketName) +
         "_success";
}

std::string ObjectMigrateTask::GetFailedListName(config::Edition edition) const {
  if (edition == config::Edition::kTool) return TaskName + "_" + std::to_string(StartSeconds) + "_failed_list";
  return UniqueKey(edition) + "_" + ReportBucketName(Source.BucketName) + "_" + ReportBucketName(Target.BucketName) +
         "_failed";
}

std::string ObjectMigrateTask::GetReportName(config::Edition edition) const {
  if (edition == config::Edition::kTool) return TaskName + "_" + std::to_string(StartSeconds) + "_report";
  return UniqueKey(edition) + "_" + ReportBucketName(Source.BucketName) + "_" + ReportBucketName(Target.BucketName) +
         "_report.pdf";
}

std::string ObjectMigrateTask::GetSumPath(const config::Config& cfg, config::Edition edition) const {
  if (edition == config::Edition::kTool) return config::JoinPath({cfg.WorkDir, "result", GetReportName(edition)});
  return config::GetServicePaths().ReportDir + GetReportName(edition);
}

std::shared_ptr<ObjectMigrateTask> NewObjectMigrateTask(std::string_view name, State state) {
  auto t = std::make_shared<ObjectMigrateTask>();
  t->TaskName = std::string(name);
  t->TaskState = state;
  t->TaskType = "object";
  t->LogType = 0;
  t->PackIndex = 0;
  t->LeftSeconds = -1;
  return t;
}

bool ChooseFilter(const ObjectEndpoint& source, config::Edition edition) {
  return edition == config::Edition::kService && (source.Policy == Policy::None || source.Policy == Policy::LastModify);
}

std::string GetVendorName(int64_t vendor) {
  switch (vendor) {
    case 0: return "星港";
    case 2: return "奥文云";
    case 3: return "华为云";
    case 4: return "腾讯云";
    case 5: return "阿里云";
    case 6: return "七牛";
    case 7: return "金山";
    case 8: return "谷歌云";
    default: return "s3";
  }
}

}  // namespace convoy::server::model
