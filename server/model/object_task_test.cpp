#include <gtest/gtest.h>

#include "lib/platform/timefmt.h"
#include "server/model/model_log.h"
#include "server/model/object_task.h"
#include "server/model/progress.h"

namespace convoy::server::model {
namespace {

using config::Edition;

TimePoint at(const char* rfc3339) { return *ParseTime(kRFC3339Nano, rfc3339); }

// Captures the model's log lines for one test.
struct LogCapture {
  std::vector<std::string> lines;
  LogCapture() {
    SetLogSink([this](LogLevel, const std::string& l) { lines.push_back(l); });
  }
  ~LogCapture() { SetLogSink(nullptr); }
};

std::shared_ptr<ObjectMigrateTask> sampleTask() {
  auto t = NewObjectMigrateTask("mytask", State::TRANSFERRING);
  t->AccountID = 42;
  t->StartSeconds = 900;
  t->Source.Type = common::ProtoVersion::S3;
  t->Source.BucketName = "src.b/x";
  t->Source.Sk = "SRC-SECRET";
  t->Target.BucketName = "dst";
  t->Target.Region = "cn-a";
  t->RangeBandwidths = {{0, 6, 1048576}, {22, 24, 0}};
  t->ListState->ListCompleted = true;
  t->ListState->ListIndex = 4;
  t->ListState->ListObjectsCount = 40000;
  t->ListState->ListObjectsSize = 123456789;
  t->ListState->ListMarker = "dir/\xe4\xb8\xad\"x";
  t->FilterState->ListIndex = 2;
  t->FilterState->ListIndexUnfiltered = 3;
  t->MigrateTimes.Ranges = {{at("2024-05-01T02:00:00Z"), at("2024-05-01T03:30:00.5Z"), IncreasesProgress{1, 2, 3, 4, 5, 6}},
                            {at("2024-05-02T00:00:00Z"), std::nullopt, std::nullopt}};
  t->PrivateLinkMeta = PrivateLinkMeta{"vpc-1", "subnet-1", {"sg-1", "sg-2"}, "10.0.0.8", 9000, std::nullopt};
  return t;
}

TEST(ObjectMigrateTask, GoldenRowColumns) {
  auto t = sampleTask();
  EXPECT_EQ(t->TimeBandwidthSerialize(),
            R"([{"start":0,"end":6,"bandwidth":1048576},{"start":22,"end":24,"bandwidth":0}])");
  EXPECT_EQ(t->ListStateSerialize(),
            R"("{\"completed\":true,\"index\":4,\"list_counts\":40000,\"list_size\":123456789,)"
            R"(\"marker\":\"dir/\u4e2d\\\"x\",\"next_prefix\":\"\"}")");
  EXPECT_EQ(t->FilterStateSerialize(),
            R"("{\"completed\":false,\"index\":2,\"list_counts\":0,\"list_size\":0,\"marker\":\"\",)"
            R"(\"next_prefix\":\"\",\"index_unfiltered\":3}")");
  EXPECT_EQ(t->MigrateTimes.Serialize(),
            R"([{"start_time":"2024-05-01T02:00:00Z","end_time":"2024-05-01T03:30:00.5Z",)"
            R"("progress":{"obj_ok":1,"obj_failed":2,"obj_total":3,"byte_ok":4,"byte_failed":5,"byte_total":6}},)"
            R"({"start_time":"2024-05-02T00:00:00Z","end_time":"0001-01-01T00:00:00Z"}])");
  EXPECT_EQ(t->PrivateLinkMeta->Value(),
            R"({"VpcID":"vpc-1","SubnetID":"subnet-1","SecurityGroupIDs":["sg-1","sg-2"],"IdcIP":"10.0.0.8","IdcPort":9000})");
  EXPECT_EQ(t->ExtendsSerialize(), "");
  EXPECT_EQ(t->DetailsSerialize(), "");
  EXPECT_EQ(MarshalProgressSpeed({12, 3456}), R"({"ObjCountIncSpeed":12,"BytesIncSpeed":3456})");

  // What the store keeps reads back into an equal task.
  auto back = NewObjectMigrateTask("mytask", State::TRANSFERRING);
  back->SourceDeserialize(t->SourceSerialize());
  back->TargetDeserialize(t->TargetSerialize());
  back->TimeBandwidthDeserialize(t->TimeBandwidthSerialize());
  back->ListStateDeserialize(t->ListStateSerialize());
  back->FilterStateDeserialize(t->FilterStateSerialize());
  ASSERT_FALSE(back->MigrateTimes.Deserialize(t->MigrateTimes.Serialize()));
  PrivateLinkMeta meta;
  ASSERT_FALSE(meta.Scan(DbCell(t->PrivateLinkMeta->Value())));
  EXPECT_EQ(back->Source, t->Source);
  EXPECT_EQ(back->Target, t->Target);
  EXPECT_EQ(back->RangeBandwidths, t->RangeBandwidths);
  EXPECT_EQ(*back->ListState, *t->ListState);
  EXPECT_EQ(*back->FilterState, *t->FilterState);
  EXPECT_EQ(back->MigrateTimes, t->MigrateTimes);
  EXPECT_EQ(meta, *t->PrivateLinkMeta);
  EXPECT_EQ(*UnmarshalProgressSpeed(R"({"ObjCountIncSpeed":12,"BytesIncSpeed":3456})"), (ProgressSpeed{12, 3456}));
  EXPECT_EQ(*UnmarshalProgressSpeed(""), ProgressSpeed{});
}

TEST(ObjectMigrateTask, DecodingFailuresAreLoggedWithoutSecrets) {
  LogCapture logs;
  auto t = sampleTask();
  t->SourceDeserialize(R"({"bucket_name":"b2","sk":"NEW-SECRET","vendor":"x"})");
  EXPECT_EQ(t->Source.BucketName, "b2");  // decoded before and after the bad field
  EXPECT_EQ(t->Source.Sk, "NEW-SECRET");
  ASSERT_EQ(logs.lines.size(), 1u);
  EXPECT_EQ(logs.lines[0].rfind("deserialize source failed: err=", 0), 0u) << logs.lines[0];
  EXPECT_EQ(logs.lines[0].find("SECRET"), std::string::npos);

  auto windows = t->RangeBandwidths;
  t->TimeBandwidthDeserialize("");
  t->TimeBandwidthDeserialize("[{\"start\":\"x\"}]");
  EXPECT_EQ(t->RangeBandwidths, windows);
  ASSERT_EQ(logs.lines.size(), 2u);
  EXPECT_EQ(logs.lines[1].rfind("deserialize time bands failed: err=", 0), 0u) << logs.lines[1];

  t->ListStateDeserialize("");
  EXPECT_EQ(*t->ListState, ObjectListState{});
  // A state stored before quoting was introduced still reads.
  t->ListStateDeserialize(R"({"index":9,"marker":"m"})");
  EXPECT_EQ(t->ListState->ListIndex, 9);
  EXPECT_EQ(t->ListState->ListMarker, "m");

  TimeRanges ranges;
  EXPECT_FALSE(ranges.Deserialize(""));
  EXPECT_TRUE(ranges.Deserialize("{"));
  EXPECT_EQ(logs.lines.back().rfind("unmarshal time ranges failed, err = ", 0), 0u);
}

TEST(ObjectMigrateTask, NewTaskAndRules) {
  auto t = NewObjectMigrateTask("Photos", State::QUEUEING);
  EXPECT_EQ(t->TaskType, "object");
  EXPECT_EQ(t->LeftSeconds, -1);
  EXPECT_EQ(t->PackIndex, 0);
  EXPECT_EQ(*t->ListState, ObjectListState{});
  EXPECT_TRUE(t->MigrateTimes.Ranges.empty());
  EXPECT_EQ(t->RunNotifier().Cap(), 1u);
  EXPECT_EQ(t->StopNotifier().Cap(), 1u);
  EXPECT_EQ(t->InfoNotifier().Cap(), 10u);
  EXPECT_FALSE(t->DetailNotifier());
  EXPECT_FALSE(t->RunNotifier().TrySend(RunSignal{}));
  EXPECT_TRUE(t->RunNotifier().TrySend(RunSignal{}));  // room for one signal only

  t->AccountID = 7;
  EXPECT_EQ(t->UniqueKey(Edition::kService), "convoy-7-photos");
  EXPECT_EQ(t->UniqueKey(Edition::kTool), "Photos");

  EXPECT_TRUE(t->IsPrivateLinkMetaZero());
  t->PrivateLinkMeta = PrivateLinkMeta{};
  t->PrivateLinkMeta->SecurityGroupIDs = {"sg"};
  EXPECT_TRUE(t->IsPrivateLinkMetaZero());
  t->PrivateLinkMeta->IdcIP = "10.0.0.1";
  EXPECT_FALSE(t->IsPrivateLinkMetaZero());

  struct R {
    State state;
    bool flag;
    bool ready;
  };
  for (const R& r : {R{State::SUCCESS, false, true}, R{State::FAILURE, false, true}, R{State::STOPPED, false, false},
                     R{State::STOPPED, true, true}}) {
    t->TaskState = r.state;
    t->IsReportReady = r.flag;
    EXPECT_EQ(IsReportReady(*t), r.ready) << ToString(r.state);
  }

  ObjectEndpoint src;
  for (auto [policy, service] : {std::pair{Policy::Force, false}, {Policy::None, true}, {Policy::LastModify, true}}) {
    src.Policy = policy;
    EXPECT_EQ(ChooseFilter(src, Edition::kService), service);
    EXPECT_FALSE(ChooseFilter(src, Edition::kTool));
  }
}

TEST(ObjectMigrateTask, InnerStoreAndReportNames) {
  auto t = sampleTask();
  EXPECT_EQ(t->GnrAccountTaskPathInInnerBKt(), "convoy/account42/mytask-900/");
  EXPECT_EQ(t->GnrInnerFailedObjPackName(2, 7), "convoy/account42/mytask-900/failed/obj-list-2-7");
  EXPECT_EQ(t->GnrInnerTmpFailedObjName(2), "convoy/account42/mytask-900/failed/tmp/obj-list-2");
  EXPECT_EQ(t->GnrInnerFailedObjPackPrefix(), "convoy/account42/mytask-900/failed/obj-list");
  EXPECT_EQ(t->GenInnerMigObjsPackName(2, 7, true, Edition::kService), "convoy/account42/mytask-900/filtered/pack-2-7");
  EXPECT_EQ(t->GenInnerMigObjsPackName(0, 1, false, Edition::kService),
            "convoy/account42/mytask-900/unfiltered/pack-0-1");
  EXPECT_EQ(t->GenInnerMigObjsPackName(2, 7, true, Edition::kTool), "mytask-900/pack-2-7");

  EXPECT_EQ(t->GetSuccessListName(Edition::kService), "convoy-42-mytask_src_b_x_dst_success");
  EXPECT_EQ(t->GetFailedListName(Edition::kService), "convoy-42-mytask_src_b_x_dst_failed");
  EXPECT_EQ(t->GetReportName(Edition::kService), "convoy-42-mytask_src_b_x_dst_report.pdf");
  EXPECT_EQ(t->GetSuccessListName(Edition::kTool), "mytask_900_success_list");
  EXPECT_EQ(t->GetFailedListName(Edition::kTool), "mytask_900_failed_list");
  EXPECT_EQ(t->GetReportName(Edition::kTool), "mytask_900_report");
  config::Config cfg;
  cfg.WorkDir = "/w";
  EXPECT_EQ(t->GetSumPath(cfg, Edition::kService), "/opt/lynx/convoy/report/convoy-42-mytask_src_b_x_dst_report.pdf");
  EXPECT_EQ(t->GetSumPath(cfg, Edition::kTool), "/w/result/mytask_900_report");
  t->ReportPathPrefix = "reports/run1";
  EXPECT_EQ(t->GetSuccessListName(Edition::kService), "reports/run1_success_list");
  EXPECT_EQ(t->GetSuccessListName(Edition::kTool), "reports/run1_success_list");

  for (auto [vendor, name] : {std::pair<int64_t, const char*>{0, "星港"}, {5, "阿里云"}, {8, "谷歌云"}, {1, "s3"}, {128, "s3"}}) {
    EXPECT_EQ(GetVendorName(vendor), name);
  }
}

TEST(TimeRanges, OpenAndClose) {
  LogCapture logs;
  ManualClock clock(at("2024-05-01T00:00:00Z"));
  TimeRanges r;
  r.AddEndTime({}, clock);
  EXPECT_EQ(logs.lines, std::vector<std::string>{"time ranges add end time, without start time"});
  r.AddStartTime(clock);
  clock.Advance(std::chrono::minutes(5));
  r.AddStartTime(clock);  // still open: no second range
  ASSERT_EQ(r.Ranges.size(), 1u);
  r.AddEndTime({10, 0, 10, 100, 0, 100}, clock);
  EXPECT_EQ(r.Ranges[0].EndTime, at("2024-05-01T00:05:00Z"));
  EXPECT_EQ(r.Ranges[0].Progress->ByteOK, 100);
  clock.Advance(std::chrono::minutes(5));
  r.AddEndTime({}, clock);  // closed already: kept as it was
  EXPECT_EQ(logs.lines.back(), "try to overwrite end time 2024-05-01T00:05:00Z");
  EXPECT_EQ(r.Ranges[0].Progress->ByteOK, 100);
  r.AddStartTime(clock);
  EXPECT_EQ(r.Ranges.size(), 2u);
  EXPECT_EQ(r.Ranges[1].StartTime, at("2024-05-01T00:10:00Z"));
}

TEST(State, Names) {
  EXPECT_EQ(ToString(State::QUEUEING), "QUEUEING");
  EXPECT_EQ(ToString(State::TRANSFERRING), "TRANSFERRING");
  EXPECT_EQ(ToString(State::EDITABLE_FAILURE), "EDITABLE_FAILURE");
  EXPECT_EQ(ToString(static_cast<State>(14)), "INVALID_STATE");
  EXPECT_EQ(ToString(static_cast<State>(-1)), "INVALID_STATE");
}

}  // namespace
}  // namespace convoy::server::model
