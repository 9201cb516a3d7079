// The task and archive tables on both backends: opening, the query options,
// the PersistClient operations, the column-name checks and the sealed
// credential columns.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "server/db/endpoint_upgrade.h"
#include "server/db/orm_client.h"
#include "server/db/task_tables.h"
#include "tests/store/store_backend.h"

namespace convoy::tests {
namespace {

using server::db::OrmClient;
using server::db::WithFieldMatch;
using server::db::WithLimit;
using server::db::WithOffset;
using server::model::MigrateTask;
using server::model::State;

struct Ser : server::model::Serializable {
  std::string src = R"({"type":1,"ak":"AKID","sk":"very-secret-sk"})";
  void DetailsDeserialize(std::string_view) override {}
  std::string DetailsSerialize() const override { return "details"; }
  void ExtendsDeserialize(std::string_view) override {}
  std::string ExtendsSerialize() const override { return "extends"; }
  void FilterStateDeserialize(std::string_view) override {}
  std::string FilterStateSerialize() const override { return "filter-state"; }
  void ListStateDeserialize(std::string_view) override {}
  std::string ListStateSerialize() const override { return "list-state"; }
  void SourceDeserialize(std::string_view) override {}
  std::string SourceSerialize() const override { return src; }
  void TargetDeserialize(std::string_view) override {}
  std::string TargetSerialize() const override { return R"({"type":0,"sk":"target-secret"})"; }
  void TaskLogDeserialize(std::string_view) override {}
  std::string TaskLogSerialize() const override { return ""; }
  void TimeBandwidthDeserialize(std::string_view) override {}
  std::string TimeBandwidthSerialize() const override { return "[]"; }
};

class TaskStore : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    auto b = StoreBackend::Start(GetParam());
    ASSERT_TRUE(b) << b.error().Text();
    backend = std::move(*b);
    auto c = server::db::OpenDBOrm(backend->opts);
    ASSERT_TRUE(c) << c.error().Text();
    store = *c;
  }

  MigrateTask newTask(int64_t account, const std::string& name, State st = State::QUEUEING) {
    MigrateTask t = server::model::NewMigrateTask();
    t.AccountID = account;
    t.TaskName = name;
    t.TaskType = "object";
    t.TaskState = st;
    return t;
  }
  MigrateTask create(int64_t account, const std::string& name, State st = State::QUEUEING) {
    MigrateTask t = newTask(account, name, st);
    EXPECT_FALSE(store->CreateMigrateTask(&t, &ser));
    return t;
  }
  int64_t rawInt(const std::string& q) {
    auto rs = backend->Raw(q);
    EXPECT_TRUE(rs) << rs.error().Text();
    if (!rs || rs->rows.empty()) return -1;
    return sql::AsInt(rs->rows[0][0]);
  }
  std::string rawText(const std::string& q) {
    auto rs = backend->Raw(q);
    EXPECT_TRUE(rs) << rs.error().Text();
    if (!rs || rs->rows.empty()) return "<none>";
    return sql::AsString(rs->rows[0][0]);
  }

  Ser ser;
  std::unique_ptr<StoreBackend> backend;
  std::shared_ptr<OrmClient> store;
};

TEST_P(TaskStore, ReopeningKeepsRowsAndAddsMissingColumns) {
  MigrateTask t = create(1, "keep");
  // Opening again over existing tables changes nothing.
  ASSERT_TRUE(server::db::OpenDBOrm(backend->opts));
  ASSERT_FALSE(backend->Exec("ALTER TABLE migrator_task DROP COLUMN secret_algorithm"));
  ASSERT_FALSE(backend->Exec("ALTER TABLE archive_task DROP COLUMN dst_bucket"));
  auto again = server::db::OpenDBOrm(backend->opts);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(rawText("SELECT secret_algorithm FROM migrator_task"), "");
  auto got = (*again)->QueryTaskByName(1, "keep");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->ID, t.ID);
  EXPECT_EQ((*got)->Source, ser.src);
  EXPECT_EQ(rawInt("SELECT COUNT(*) FROM migrator_task"), 1);
}

TEST_P(TaskStore, CreationDefaultsAndDuplicates) {
  MigrateTask t = newTask(7, "defaults");
  t.Marker = "a\"b\nc\xc3\xa9";  // a quote, a newline and a non-ASCII letter
  ASSERT_FALSE(store->CreateMigrateTask(&t, &ser));
  EXPECT_GT(t.ID, 0);
  EXPECT_EQ(t.MaxWorkerNum, 0);  // the record keeps what it asked for
  EXPECT_EQ(rawInt("SELECT max_worker_num FROM migrator_task"), 3);
  EXPECT_EQ(rawInt("SELECT retry_count FROM migrator_task"), -1);
  EXPECT_EQ(rawInt("SELECT bytes_limit_per_subtask FROM migrator_task"), 5368709120);
  EXPECT_EQ(rawText("SELECT marker FROM migrator_task"), R"("a\"b\nc\u00e9")");
  auto got = store->QueryMigrateTask(t.ID, 7);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->Marker, t.Marker);
  EXPECT_EQ((*got)->CreateTime, t.CreateTime);

  // A stored marker that is not quoted reads back as it stands.
  ASSERT_FALSE(backend->Exec("UPDATE migrator_task SET marker = 'plain/key' WHERE id = " + std::to_string(t.ID)));
  EXPECT_EQ((*store->QueryMigrateTask(t.ID, 7))->Marker, "plain/key");
  // The operations list leaves markers as stored.
  auto ops = store->OpsListMigrateTask(Background(), {});
  ASSERT_TRUE(ops);
  EXPECT_EQ(ops->at(0).Marker, "plain/key");

  MigrateTask dup = newTask(7, "defaults");
  dup.TaskType = "url";
  EXPECT_TRUE(store->CreateMigrateTask(&dup, &ser));
  EXPECT_EQ(dup.ID, 0);
  EXPECT_EQ(rawText("SELECT task_type FROM migrator_task"), "object");
  EXPECT_EQ(rawInt("SELECT COUNT(*) FROM migrator_task"), 1);
}

TEST_P(TaskStore, ReadsAndDeletesStayWithinTheirAccountAndState) {
  MigrateTask t = create(1, "mine", State::STOPPED);
  auto other = store->QueryMigrateTask(t.ID, 2);
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);
  ASSERT_TRUE(*store->QueryMigrateTask(t.ID, 1));
  EXPECT_TRUE(*store->ExistMigrateTask(1, "mine"));
  EXPECT_FALSE(*store->ExistMigrateTask(2, "mine"));

  EXPECT_FALSE(store->DeleteStatedMigrateTask(t.ID, 1, State::FAILURE));
  EXPECT_EQ(*store->CountMigrateTask(1), 1);
  EXPECT_FALSE(store->DeleteStatedMigrateTask(t.ID, 2, State::STOPPED));
  EXPECT_EQ(*store->CountMigrateTask(1), 1);
  EXPECT_FALSE(store->DeleteStatedMigrateTask(t.ID, 1, State::STOPPED));
  EXPECT_EQ(*store->CountMigrateTask(1), 0);
  EXPECT_FALSE(*store->OpsQueryMigrateTask(Background(), t.ID));
}

TEST_P(TaskStore, ProgressOnlyGrowsThroughModify) {
  MigrateTask t = create(3, "grow");
  ASSERT_FALSE(store->ModifyMigrateTask(3, t.ID, "progress_obj_ok", int64_t{12}));
  ASSERT_FALSE(backend->Exec("UPDATE migrator_task SET update_time = 'before'"));
  EXPECT_FALSE(store->ModifyMigrateTask(3, t.ID, "progress_obj_ok", int64_t{10}));
  EXPECT_EQ(rawInt("SELECT progress_obj_ok FROM migrator_task"), 12);
  EXPECT_EQ(rawText("SELECT update_time FROM migrator_task"), "before");
  EXPECT_FALSE(store->ModifyMigrateTask(3, t.ID, "progress_obj_ok", int64_t{13}));
  EXPECT_EQ(rawInt("SELECT progress_obj_ok FROM migrator_task"), 13);
  EXPECT_NE(rawText("SELECT update_time FROM migrator_task"), "before");
}

TEST_P(TaskStore, CallerColumnNamesAreChecked) {
  MigrateTask t = create(3, "names");
  std::map<std::string, sql::Value> bad{{"task_log = 'x', task_name", std::string("y")}};
  EXPECT_TRUE(Is(store->UpdateMigrateTask(3, "names", &bad), server::db::ErrUnknownColumn));
  EXPECT_TRUE(Is(store->ModifyMigrateTask(3, t.ID, "id = 0 or 1", int64_t{1}), server::db::ErrUnknownColumn));
  auto st = store->StatisticArchiveTasks(Background(), {}, {}, 0, {"account_id", "1; drop table archive_task"});
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), server::db::ErrUnknownColumn));
  EXPECT_EQ(store->UpdateMigrateTask(3, "names", nullptr).Text(), "the kvMap can't be nil");

  std::map<std::string, sql::Value> good{{"task_log", std::string("hello")}};
  ASSERT_FALSE(store->UpdateMigrateTask(3, "names", &good));
  EXPECT_EQ(rawText("SELECT task_log FROM migrator_task"), "hello");
}

TEST_P(TaskStore, UpdatesWriteTheirColumns) {
  MigrateTask t = create(4, "upd");
  t.TransOK = 5;
  t.ProgressObjOK = 9;
  t.Marker = "next\tkey";
  t.UpdateTime = "";
  ASSERT_FALSE(store->UpdateTaskProgress(&t, nullptr));
  EXPECT_FALSE(t.UpdateTime.empty());
  EXPECT_EQ(rawText("SELECT list_state FROM migrator_task"), "list-state");  // kept without a serializer
  ASSERT_FALSE(store->UpdateTaskState(&t, &ser, State::STOPPED));
  EXPECT_EQ(t.TaskState, State::QUEUEING);
  auto got = *store->QueryTaskByName(4, "upd");
  EXPECT_EQ(got->TaskState, State::STOPPED);
  EXPECT_EQ(got->TransOK, 5);
  EXPECT_EQ(got->ProgressObjOK, 9);
  EXPECT_EQ(got->Marker, "next\tkey");
  EXPECT_EQ(got->FilterState, "filter-state");
  t.TransSkip = 2;
  ASSERT_FALSE(store->UpdateFilterState(&t, &ser));
  EXPECT_EQ((*store->QueryTaskByName(4, "upd"))->TransSkip, 2);
}

TEST_P(TaskStore, FieldMatchOffsetLimitAndPaging) {
  // 2100 tasks whose states cycle through QUEUEING, TRANSFERRING, STOPPED.
  const State states[] = {State::QUEUEING, State::TRANSFERRING, State::STOPPED};
  std::vector<int64_t> ids;
  for (int i = 0; i < 2100; ++i) {
    MigrateTask t = newTask(5, "t" + std::to_string(i), states[i % 3]);
    ASSERT_FALSE(store->CreateMigrateTask(&t, nullptr));
    ids.push_back(t.ID);
  }
  std::vector<int64_t> wanted;  // QUEUEING or STOPPED, newest first
  for (int i = 2099; i >= 0; --i)
    if (i % 3 != 1) wanted.push_back(ids[i]);
  auto page = store->ListMigrateTask(
      Background(), {WithFieldMatch("task_state in ?", {int64_t{0}, int64_t{9}}), WithOffset(100), WithLimit(50)});
  ASSERT_TRUE(page) << page.error().Text();
  ASSERT_EQ(page->size(), 50u);
  for (size_t i = 0; i < 50; ++i) EXPECT_EQ((*page)[i].ID, wanted[100 + i]);
  EXPECT_EQ(*store->CountTotalTask(Background(), {WithFieldMatch("task_state in ?", {int64_t{4}})}), 700);
  EXPECT_EQ(*store->CountTotalTask(Background(), {WithFieldMatch("task_state in ?", {})}), 0);
  EXPECT_EQ(*store->CountTotalTask(Background(), {WithFieldMatch("account_id", {int64_t{5}, int64_t{6}})}), 2100);

  std::vector<int64_t> seen;
  for (int64_t off = 0;; off += 1000) {
    auto p = store->ListMigrateTask(Background(), {WithOffset(off), WithLimit(1000)});
    ASSERT_TRUE(p);
    for (const auto& t : *p) seen.push_back(t.ID);
    if (p->size() < 1000) break;
  }
  std::vector<int64_t> newest(ids.rbegin(), ids.rend());
  EXPECT_EQ(seen, newest);
  auto accounts = store->ListAccount();
  ASSERT_TRUE(accounts);
  EXPECT_EQ(*accounts, std::vector<int64_t>{5});
}

TEST_P(TaskStore, ArchiveStatisticsCountEachTaskOnceWithItsNewestRow) {
  using server::model::ArchiveTask;
  using server::model::ArchiveType;
  auto at = [](int64_t task, int64_t objs, int64_t size, common::ProtoVersion src) {
    ArchiveTask a;
    a.ArchiveType = ArchiveType::Convoy;
    a.AccountID = 9;
    a.TaskID = task;
    a.TaskName = "t" + std::to_string(task);
    a.SrcType = src;
    a.DstRegion = "cn-beijing";
    a.CreateAt = RealClock().Now();
    a.EndAt = RealClock().Now();
    a.ObjNum = objs;
    a.Size = size;
    return a;
  };
  for (auto a : {at(1, 10, 100, common::ProtoVersion::S3), at(1, 20, 200, common::ProtoVersion::S3),
                 at(2, 1, 1000, common::ProtoVersion::Local)}) {
    ASSERT_FALSE(store->CreateArchiveTask(Background(), &a));
    EXPECT_GT(a.ArchiveID, 0);
  }
  EXPECT_FALSE(store->CreateArchiveTask(Background(), nullptr));
  auto rows = store->ListArchiveTask(Background(), {WithFieldMatch("task_id", {int64_t{2}})});
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].SrcType, common::ProtoVersion::Local);
  EXPECT_NE((*rows)[0].UpdateAt, TimePoint{});  // filled by the insert

  auto st = store->StatisticArchiveTasks(Background(), {}, {}, 0, {"src_type"});
  ASSERT_TRUE(st) << st.error().Text();
  ASSERT_EQ(st->size(), 2u);
  EXPECT_EQ((*st)[0].SrcType, common::ProtoVersion::Local);  // larger total size first
  EXPECT_EQ((*st)[1].SrcType, common::ProtoVersion::S3);
  EXPECT_EQ((*st)[1].ObjNum, 20);
  EXPECT_EQ((*st)[1].Size, 200);
  EXPECT_EQ((*st)[1].AccountID, 0);  // not selected
  auto all = store->StatisticArchiveTasks(Background(), {}, {}, 1, {"account_id", "archive_type"});
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].Size, 1200);
  EXPECT_EQ((*all)[0].ArchiveType, ArchiveType::Convoy);
  // The end-time window.
  auto hourAgo = RealClock().Now() - std::chrono::hours(1);
  EXPECT_TRUE(store->StatisticArchiveTasks(Background(), {}, hourAgo, 0, {"src_type"})->empty());
  EXPECT_EQ(store->StatisticArchiveTasks(Background(), hourAgo, {}, 0, {"src_type"})->size(), 2u);
}

TEST_P(TaskStore, CredentialColumnsAreSealedAtRest) {
  MigrateTask t = newTask(8, "secret");
  t.SecretKey = "task-key-123";
  ASSERT_FALSE(store->CreateMigrateTask(&t, &ser));
  for (const char* col : {"secret_key", "source", "target"}) {
    std::string raw = rawText(std::string("SELECT ") + col + " FROM migrator_task");
    EXPECT_EQ(raw.rfind("enc1:", 0), 0u) << col;
    EXPECT_EQ(raw.find("secret"), std::string::npos) << col;
  }
  auto got = *store->QueryTaskByName(8, "secret");
  EXPECT_EQ(got->SecretKey, "task-key-123");
  EXPECT_EQ(got->Source, ser.src);
  ASSERT_FALSE(store->ModifyMigrateTask(8, t.ID, "source", std::string("{\"new\":1}")));
  EXPECT_EQ((*store->QueryTaskByName(8, "secret"))->Source, "{\"new\":1}");
  // A value written before sealing reads back as it stands.
  ASSERT_FALSE(backend->Exec("UPDATE migrator_task SET secret_key = 'legacy-plain'"));
  EXPECT_EQ((*store->QueryTaskByName(8, "secret"))->SecretKey, "legacy-plain");
}

TEST_P(TaskStore, ConcurrentWritersEachKeepTheirRow) {
  constexpr int kWriters = 8;
  std::vector<MigrateTask> tasks;
  for (int w = 0; w < kWriters; ++w) tasks.push_back(create(6, "w" + std::to_string(w)));
  {
    std::vector<std::jthread> ts;
    for (int w = 0; w < kWriters; ++w)
      ts.emplace_back([&, w] {
        for (int i = 1; i <= 20; ++i) {
          tasks[w].TransOK = i * 100 + w;
          EXPECT_FALSE(store->UpdateTaskProgress(&tasks[w], nullptr));
          EXPECT_TRUE(store->ListMigrateTask(Background(), {WithLimit(3)}));
        }
      });
  }
  for (int w = 0; w < kWriters; ++w)
    EXPECT_EQ((*store->QueryTaskByName(6, "w" + std::to_string(w)))->TransOK, 2000 + w);
}

TEST_P(TaskStore, ListAccountReportsItsFailure) {
  ASSERT_FALSE(backend->Exec("DROP TABLE migrator_task"));
  EXPECT_FALSE(store->ListAccount());
}

TEST_P(TaskStore, SourceUpgradeFromTheOldScannerForm) {
  server::config::Config cfg;
  cfg.BktName = "inner-bkt";
  struct Case {
    const char* name;
    std::string source;
    bool changed;
    std::function<void(const server::model::ObjectEndpoint&)> check;
  };
  const std::string current =
      R"({"type":1,"scanner_info":{"type":1,"scanner_endpoint":{"type":0,"vendor":128,"bucket_name":""}}})";
  std::vector<Case> cases = {
      {"no scanner", R"({"type":1,"bucket_name":"b","sk":"s"})", false, nullptr},
      {"already current", current, false, nullptr},
      {"table scan", R"({"type":4,"bucket_name":"B","sk":"s","scanner_info":{"type":1,"region":"R","prefix":"P"}})",
       true,
       [](const server::model::ObjectEndpoint& ep) {
         ASSERT_TRUE(ep.ScannerInfo);
         EXPECT_EQ(ep.ScannerInfo->Type, common::ScannerType::TableScan);
         EXPECT_EQ(ep.ScannerInfo->Endpoint.Vendor, 128);
         EXPECT_EQ(ep.ScannerInfo->Endpoint.Region, "R");
         EXPECT_EQ(ep.ScannerInfo->Endpoint.BucketName, "B");
         EXPECT_EQ(ep.ScannerInfo->Endpoint.Prefix, "P");
         EXPECT_EQ(ep.ScannerInfo->Endpoint.Suffix, "P");
         EXPECT_EQ(ep.Sk, "s");
         EXPECT_EQ(ep.BucketName, "B");
       }},
      {"array scan without bucket", R"({"type":1,"scanner_info":{"type":2,"region":"R2","prefix":"fail/"}})", true,
       [](const server::model::ObjectEndpoint& ep) {
         ASSERT_TRUE(ep.ScannerInfo);
         EXPECT_EQ(ep.ScannerInfo->Endpoint.BucketName, "inner-bkt");
         EXPECT_EQ(ep.ScannerInfo->Endpoint.Prefix, "fail/");
         EXPECT_EQ(ep.ScannerInfo->Endpoint.Suffix, "");
       }},
      {"file scan", R"({"type":1,"scanner_info":{"type":3,"region":"R"}})", true,
       [](const server::model::ObjectEndpoint& ep) { EXPECT_FALSE(ep.ScannerInfo); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ser.src = c.source;
    MigrateTask t = **store->QueryMigrateTask(create(11, "up" + std::to_string(n++)).ID, 11);
    ASSERT_FALSE(backend->Exec("UPDATE migrator_task SET update_time = 'before'"));
    ASSERT_FALSE(server::db::UpgradeEndpointScannerInfo(store.get(), &t, cfg, server::config::Edition::kService));
    auto row = *store->QueryMigrateTask(t.ID, 11);
    EXPECT_EQ(row->Source, t.Source);
    EXPECT_EQ(row->UpdateTime == "before", !c.changed);
    if (!c.changed) {
      EXPECT_EQ(t.Source, c.source);
      continue;
    }
    server::model::ObjectEndpoint ep;
    ASSERT_FALSE(server::model::UnmarshalEndpoint(t.Source, ep));
    c.check(ep);
  }
  MigrateTask bad = create(11, "notjson");
  bad.Source = "{not json";
  EXPECT_TRUE(server::db::UpgradeEndpointScannerInfo(store.get(), &bad, cfg, server::config::Edition::kService));
  EXPECT_EQ(bad.Source, "{not json");
}

INSTANTIATE_TEST_SUITE_P(Backends, TaskStore, ::testing::Values("sqlite", "mysql"),
                         [](const auto& info) { return info.param; });

TEST(ToolStore, RelativeWorkDirAndPrivateFiles) {
  harness::TempDir dir;
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  server::db::StoreOptions o;
  o.edition = server::config::Edition::kTool;
  o.workDir = "work";
  auto c = server::db::OpenDBOrm(o);
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(c) << c.error().Text();
  std::string path = dir.path() + "/work/.inner/db";
  EXPECT_EQ(*server::db::ToolStorePath(dir.path() + "/work/./"), path);
  for (const std::string& f : {path, path + "-wal", dir.path() + "/work/.inner/store.key"}) {
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
}

}  // namespace
}  // namespace convoy::tests
