#include "bee/progress.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "bee/migrate_types.h"
#include "bee/migrator.h"
#include "lib/platform/format.h"

namespace convoy::bee {
namespace {

TEST(Progress, RecordsGoToTheKeysSubTaskAndNowhereWhenItIsGone) {
  ResetSubTaskProgress();
  PutSubTaskProgress(7, 3);
  MigrateKey key{.SubtaskID = 7};
  key.RecordProgressObjBytes(100);
  key.RecordProgressObjCount(1);
  auto e = LookupSubTaskProgress(7);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->TransferBytes, 100);
  EXPECT_EQ(e->TransferObjCount, 1);
  EXPECT_EQ(e->TotalObjCount, 3);

  // A repeated identifier replaces the entry with fresh counters.
  PutSubTaskProgress(7, 5);
  auto fresh = LookupSubTaskProgress(7);
  EXPECT_EQ(fresh->TransferBytes, 0);
  EXPECT_EQ(fresh->TotalObjCount, 5);

  EXPECT_TRUE(RemoveSubTaskProgress(7));
  EXPECT_FALSE(RemoveSubTaskProgress(7));
  key.RecordProgressObjBytes(100);  // no entry: nothing happens
  EXPECT_FALSE(LookupSubTaskProgress(7));
}

TEST(Progress, ConcurrentCountsWhileEntriesComeAndGo) {
  ResetSubTaskProgress();
  PutSubTaskProgress(1, 0);
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([] {
      MigrateKey key{.SubtaskID = 1};
      for (int j = 0; j < 1000; ++j) key.RecordProgressObjBytes(1);
    });
  }
  ts.emplace_back([] {
    for (int j = 0; j < 200; ++j) {
      PutSubTaskProgress(2, 1);
      RemoveSubTaskProgress(2);
    }
  });
  for (auto& t : ts) t.join();
  EXPECT_EQ(LookupSubTaskProgress(1)->TransferBytes, 4000);
}

TEST(MigrateTypes, Md5HexAndStatusNames) {
  MigrateKey key;
  EXPECT_EQ(key.Md5Hex(), "");
  key.Md5 = std::string("\x00\xff\x10\xab", 4);
  EXPECT_EQ(key.Md5Hex(), "00ff10ab");
  EXPECT_EQ(MigStatusName(MigStatusSkip), "Skip");
  EXPECT_EQ(MigStatusName(static_cast<MigStatus>(9)), "9");
  key.Key = "a/b";
  EXPECT_NE(Sprintf("%+v", key).find("Key:a/b"), std::string::npos);
  MigratorInfo info{.LimiterToken = "tok-secret", .SecretKey = "key-secret"};
  std::string text = Sprintf("%+v", info);
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

class NoopMigrator : public Migrator {
 public:
  using Migrator::Migrator;
  void DoMigrate(MigrateKey& key, const Context&) override { key.Status = MigStatusSuccess; }
};

TEST(Migrator, NewMigratorBuildsTheInstalledEngine) {
  MigratorInfo info{.Tag = "w", .ProxyUrl = "http://p1"};
  auto old = SetMigratorFactory(nullptr);
  EXPECT_EQ(NewMigrator(&info), nullptr);  // no engine installed
  SetMigratorFactory([](const MigratorInfo& i) { return std::make_shared<NoopMigrator>(i); });
  EXPECT_EQ(NewMigrator(nullptr), nullptr);
  auto m = NewMigrator(&info);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Tag, "w");
  EXPECT_EQ(m->GetProxyUrl(), "http://p1");
  m->SetProxyUrl("http://p2");
  EXPECT_EQ(m->GetProxyUrl(), "http://p2");
  MigrateKey key;
  m->DoMigrate(key, Background());
  EXPECT_EQ(key.Status, MigStatusSuccess);
  SetMigratorFactory(old);
}

}  // namespace
}  // namespace convoy::bee
