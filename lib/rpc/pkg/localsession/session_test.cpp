#include "lib/rpc/pkg/localsession/session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "lib/basekit/metainfo.h"
#include "lib/rpc/pkg/localsession/ctx_keys.h"
#include "lib/rpc/pkg/utils/task_starter.h"
#include "lib/rpc/pkg/utils/worker_local.h"

namespace brisk::localsession {
namespace {

using namespace std::chrono_literals;

std::function<std::string(const char*)> env(std::string value) {
  return [value](const char*) { return value; };
}

TEST(CheckEnvOptions, Table) {
  ManagerOptions base{false, 8, 0s};
  struct Case {
    std::string value;
    bool async;
    int shards;
    convoy::Duration gc;
  } cases[] = {
      {"", false, 8, 0s},
      {"TRUE", true, 8, 0s},
      {"false", false, 8, 0s},
      {"true,64,10m", true, 64, 10min},
      {"true, 32", true, 8, 0s},
      {"true,0", true, 8, 0s},
      {"true,-4", true, 8, 0s},
      {"true,+16", true, 16, 0s},
      {"true,16,1s", true, 16, 0s},
      {"true,16,2s", true, 16, 2s},
      {"true,16,1m30s,extra", true, 16, 90s},
      {"yes,16,bogus", false, 16, 0s},
  };
  for (const auto& c : cases) {
    ManagerOptions got = checkEnvOptions(base, env(c.value));
    EXPECT_EQ(got.EnableImplicitlyTransmitAsync, c.async) << c.value;
    EXPECT_EQ(got.ShardNumber, c.shards) << c.value;
    EXPECT_EQ(got.GCInterval, c.gc) << c.value;
  }
  // The variable turns hand-over on, never off.
  EXPECT_TRUE(checkEnvOptions({true, 8, 0s}, env("false")).EnableImplicitlyTransmitAsync);
}

TEST(SessionManager, RefusesBadOptions) {
  EXPECT_EQ(SessionManager::New({false, 0, 0s}).error().Text(), "ShardNumber must be larger than zero");
  EXPECT_EQ(SessionManager::New({false, 4, 500ms}).error().Text(), "GCInterval must be larger than 1 second");
  EXPECT_TRUE(SessionManager::New({false, 4, -1s}).has_value());
}

TEST(SessionManager, ShardsKeepIDsApart) {
  auto m = std::move(*SessionManager::New({false, 4, 0s}));
  auto a = NewSessionCtx(convoy::Background());
  auto b = NewSessionCtx(convoy::Background());
  m->BindSession(3, a);
  m->BindSession(3 + 4, b);
  EXPECT_EQ(m->GetSession(3).first, a);
  EXPECT_EQ(m->GetSession(7).first, b);
  m->UnbindSession(3);
  EXPECT_FALSE(m->GetSession(3).second);
  EXPECT_EQ(m->GetSession(7).first, b);
}

TEST(SessionManager, CollectionDropsDisabledSessions) {
  convoy::ManualClock clock;
  auto m = std::move(*SessionManager::New({false, 2, 2s}, &clock));
  auto keep = NewSessionCtx(convoy::Background());
  auto drop = NewSessionCtx(convoy::Background());
  auto derived = drop->WithValue("k", std::any(1));
  m->BindSession(1, keep);
  m->BindSession(2, drop);
  m->BindSession(3, derived);
  drop->Disable();  // disables the derived session too: they share the flag
  EXPECT_FALSE(derived->IsValid());
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(2s);
  for (int i = 0; i < 400 && m->GetSession(2).second; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(m->GetSession(2).second);
  EXPECT_FALSE(m->GetSession(3).second);
  EXPECT_TRUE(m->GetSession(1).second);
  m->Close();
  auto late = NewSessionCtx(convoy::Background());
  m->BindSession(4, late);
  late->Disable();
  clock.Advance(10s);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(m->GetSession(4).second);  // no pass after Close
}

// Fixture for the process-wide default manager.
class DefaultManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    internal::resetDefaultManager();
    unsetenv(kSessionConfigKey);
    utils::SetCurrentLabels(nullptr);
  }
  void TearDown() override {
    internal::resetDefaultManager();
    unsetenv(kSessionConfigKey);
    utils::SetCurrentLabels(nullptr);
  }
};

// What a worker started through the framework's task start sees.
std::pair<std::shared_ptr<Session>, bool> fromStartedWorker() {
  std::promise<std::pair<std::shared_ptr<Session>, bool>> seen;
  utils::TaskStarter(convoy::Background(), [&] { seen.set_value(CurSession()); });
  return seen.get_future().get();
}

TEST_F(DefaultManagerTest, NothingWithoutAManager) {
  setenv(kSessionConfigKey, "true,4", 1);
  EXPECT_FALSE(Init({false, {true, 4, 0s}}));
  EXPECT_EQ(DefaultManager(), nullptr);
  BackupCtx(convoy::Background());
  BindSession(NewSessionCtx(convoy::Background()));
  EXPECT_FALSE(CurSession().second);
  UnbindSession();
  ClearCtx();
  EXPECT_EQ(utils::CurrentLabels(), nullptr);
}

TEST_F(DefaultManagerTest, CreatedOnce) {
  ASSERT_FALSE(Init({true, {false, 4, 0s}}));
  ASSERT_NE(DefaultManager(), nullptr);
  EXPECT_FALSE(InitDefaultManager({true, 16, 0s}));
  EXPECT_EQ(DefaultManager()->Opts().ShardNumber, 4);
  EXPECT_FALSE(DefaultManager()->Opts().EnableImplicitlyTransmitAsync);
}

TEST_F(DefaultManagerTest, EnvTurnsHandOverOn) {
  setenv(kSessionConfigKey, "TRUE", 1);
  ASSERT_FALSE(InitDefaultManager({false, 4, 0s}));
  EXPECT_TRUE(DefaultManager()->Opts().EnableImplicitlyTransmitAsync);
}

TEST_F(DefaultManagerTest, WithoutHandOverStartedWorkersFindNothing) {
  ASSERT_FALSE(InitDefaultManager({false, 4, 0s}));
  BackupCtx(convoy::WithValue(convoy::Background(), std::string("k"), std::any(std::string("v"))));
  auto [own, ok] = CurSession();
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::any_cast<std::string>(*own->Get("k")), "v");
  EXPECT_FALSE(fromStartedWorker().second);
  ClearCtx();
  EXPECT_FALSE(CurSession().second);
}

TEST_F(DefaultManagerTest, HandOverBindUnbind) {
  ASSERT_FALSE(InitDefaultManager({true, 4, 0s}));
  BackupCtx(convoy::Background());
  auto [own, ok] = CurSession();
  ASSERT_TRUE(ok);
  auto [inherited, found] = fromStartedWorker();
  EXPECT_TRUE(found);
  EXPECT_EQ(inherited, own);  // the same session

  // Started before the unbind, but its session is gone by the time it looks.
  std::promise<void> go;
  std::promise<bool> seenLater;
  utils::TaskStarter(convoy::Background(), [&] {
    go.get_future().wait();
    seenLater.set_value(CurSession().second);
  });
  ClearCtx();
  go.set_value();
  EXPECT_FALSE(seenLater.get_future().get());
  EXPECT_FALSE(fromStartedWorker().second);  // started after the unbind
  ASSERT_NE(utils::CurrentLabels(), nullptr);
  EXPECT_FALSE(utils::CurrentLabels()->contains(kSessionLabelKey));

  // Unbinding without a binding still clears an inherited id.
  internal::transmitSessionID(12345);
  EXPECT_EQ(internal::getSessionID(), 12345u);
  UnbindSession();
  EXPECT_FALSE(internal::getSessionID().has_value());
}

TEST_F(DefaultManagerTest, RecoverCtxOnDemands) {
  ASSERT_FALSE(InitDefaultManager({false, 4, 0s}));
  convoy::Context call = basekit::metainfo::WithPersistentValue(convoy::Background(), "a", "1");
  BackupHandler takeCurrent = [](const convoy::Context&, const convoy::Context& cur) {
    return std::make_pair(cur, true);
  };
  // No session bound: unchanged.
  EXPECT_EQ(basekit::metainfo::CountPersistentValues(RecoverCtxOnDemands(call, takeCurrent)), 1);

  convoy::Context backup = basekit::metainfo::WithPersistentValues(convoy::Background(), {"a", "2", "b", "3"});
  BackupCtx(backup);
  EXPECT_EQ(basekit::metainfo::CountPersistentValues(RecoverCtxOnDemands(call, nullptr)), 1);
  BackupHandler refuse = [](const convoy::Context& prev, const convoy::Context&) { return std::make_pair(prev, false); };
  convoy::Context same = RecoverCtxOnDemands(call, refuse);
  EXPECT_EQ(basekit::metainfo::CountPersistentValues(same), 1);

  convoy::Context merged = RecoverCtxOnDemands(call, takeCurrent);
  auto all = basekit::metainfo::GetAllPersistentValues(merged);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(*all, (basekit::metainfo::Map{{"a", "1"}, {"b", "3"}}));

  // A session that is no SessionCtx is not used.
  struct Other : Session {
    const std::any* Get(std::string_view) const override { return nullptr; }
    bool IsValid() const override { return true; }
    std::shared_ptr<Session> WithValue(std::string, std::any) const override { return nullptr; }
  };
  BindSession(std::make_shared<Other>());
  EXPECT_EQ(basekit::metainfo::CountPersistentValues(RecoverCtxOnDemands(call, takeCurrent)), 1);
  ClearCtx();
}

TEST(CtxKeys, LogIDEnvAndTraceInfo) {
  convoy::Context ctx = convoy::Background();
  EXPECT_FALSE(HasLogIDInCtx(ctx));
  EXPECT_FALSE(HasLogIDInCtx(convoy::WithValue(ctx, std::string(kLogIDKey), std::any(std::string()))));
  EXPECT_TRUE(HasLogIDInCtx(convoy::WithValue(ctx, std::string(kLogIDKey), std::any(std::string("0a1b")))));

  EXPECT_EQ(GetEnvFromCtx(ctx, "prod"), "prod");
  EXPECT_EQ(GetEnvFromCtx(NewCtxWithEnv(ctx, ""), "prod"), "prod");
  EXPECT_EQ(GetEnvFromCtx(NewCtxWithEnv(ctx, "ppe_x"), "prod"), "ppe_x");
  EXPECT_EQ(GetEnvFromCtx(convoy::WithValue(ctx, std::string(kEnvKey), std::any(42)), "prod"), "prod");

  SetCtxLogIDPointer(ctx, "ignored");  // no trace record: nothing
  EXPECT_EQ(GetTraceInfo(ctx), nullptr);
  auto ti = std::make_shared<TraceInfo>();
  SetCtxLogIDPointer(WithTraceInfo(ctx, ti), "id-1");
  EXPECT_EQ(ti->LogID(), "id-1");
}

}  // namespace
}  // namespace brisk::localsession
