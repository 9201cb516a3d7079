// The private-link tables on both backends: add, list and delete of the four
// tables, the two JSON columns, and the order in which the tables are made.
#include <gtest/gtest.h>

#include <filesystem>

#include "server/db/shuttle_store.h"
#include "tests/store/store_backend.h"

namespace convoy::tests {
namespace {

using namespace server::model;
using server::db::WithFieldMatch;

class ShuttleTables : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    auto b = StoreBackend::Start(GetParam());
    ASSERT_TRUE(b) << b.error().Text();
    backend = std::move(*b);
  }
  // The task store, opened first at start-up, has made the database.
  void open() {
    prepare();
    ASSERT_FALSE(server::db::OpenShuttleDBOrm(backend->opts));
    store = server::db::ShuttleStore();
    ASSERT_NE(store, nullptr);
  }
  // Makes the store's database exist before the store does.
  void prepare() {
    if (backend->server) {
      ASSERT_FALSE(backend->server->CreateDatabase("convoy"));
    } else {
      std::filesystem::create_directories(backend->opts.workDir + "/.inner");
    }
  }
  std::unique_ptr<StoreBackend> backend;
  server::db::ShuttleOrmClient* store = nullptr;
};

TEST_P(ShuttleTables, AddListDelete) {
  open();
  Context ctx = Background();
  TaskHolder h{"task-a", "42", RealClock().Now()};
  ShuttleInstance inst{"shuttle-1", 100, NewTaskHolders({std::nullopt, h}), false};
  ASSERT_FALSE(store->AddShuttleInstance(ctx, &inst));
  ASSERT_FALSE(store->AddShuttleInstance(ctx, nullptr));
  EXPECT_TRUE(store->AddShuttleInstance(ctx, &inst));  // duplicate primary key
  ShuttleServer srv{"server-1", "shuttle-1", "vpc-1", "10.0.0.5", 9000, "100.64.0.1", 19000};
  ASSERT_FALSE(store->AddShuttleServer(ctx, &srv));
  for (const char* id : {"client-1", "client-2"}) {
    ShuttleClient c{id, "shuttle-1", "192.168.1.1", "eni-1"};
    ASSERT_FALSE(store->AddShuttleClient(ctx, &c));
  }
  NetworkInterface eni{"eni-1", "42", "subnet-1", NewSecurityGroups({"sg-1", "", "sg-2"}), "perm-1"};
  ASSERT_FALSE(store->AddEni(ctx, &eni));

  auto all = store->ListShuttleInstances(ctx, {});
  ASSERT_TRUE(all) << all.error().Text();
  ASSERT_EQ(all->size(), 1u);
  ASSERT_EQ((*all)[0].TaskHolders.Items.size(), 1u);
  EXPECT_EQ((*all)[0].TaskHolders.Items[0].TaskName, "task-a");
  EXPECT_EQ((*all)[0].TaskHolders.Items[0].AccountID, "42");
  EXPECT_EQ(*store->ListShuttleServers(ctx, {WithFieldMatch("instance_id", {std::string("shuttle-1")})}),
            std::vector<ShuttleServer>{srv});
  EXPECT_EQ(store->ListShuttleClients(ctx, {WithFieldMatch("instance_id", {std::string("shuttle-1")})})->size(), 2u);
  EXPECT_TRUE(store->ListShuttleClients(ctx, {WithFieldMatch("instance_id", {std::string("none")})})->empty());
  auto enis = store->ListEnis(ctx, {WithFieldMatch("network_interface_id", {std::string("eni-1")})});
  ASSERT_TRUE(enis);
  ASSERT_EQ(enis->size(), 1u);
  EXPECT_EQ((*enis)[0].SecurityGroupIds.Items, (std::vector<std::string>{"sg-1", "sg-2"}));

  // Values written by others: a null holder and an empty group are dropped on reading.
  ASSERT_FALSE(backend->Exec(
      R"(UPDATE shuttle SET task_holders = '[null,{"task_name":"t","account_id":"1","mtime":"2024-01-02T03:04:05Z"}]')"));
  ASSERT_FALSE(backend->Exec(R"(UPDATE network_interface SET security_group_id = '["", "sg-9"]')"));
  EXPECT_EQ(store->ListShuttleInstances(ctx, {})->at(0).TaskHolders.Items.size(), 1u);
  EXPECT_EQ(store->ListEnis(ctx, {})->at(0).SecurityGroupIds.Items, std::vector<std::string>{"sg-9"});

  EXPECT_FALSE(store->DelShuttleClient(ctx, {WithFieldMatch("client_id", {std::string("nothing")})}));
  EXPECT_FALSE(store->DelShuttleClient(ctx, {WithFieldMatch("client_id", {std::string("client-1")})}));
  EXPECT_EQ(store->ListShuttleClients(ctx, {})->size(), 1u);
  EXPECT_FALSE(store->DelShuttleInstance(ctx, {WithFieldMatch("instance_id", {std::string("shuttle-1")})}));
  EXPECT_FALSE(store->DelShuttleServer(ctx, {WithFieldMatch("server_id", {std::string("server-1")})}));
  EXPECT_FALSE(store->DelEni(ctx, {WithFieldMatch("network_interface_id", {std::string("eni-1")})}));
  EXPECT_TRUE(store->ListShuttleInstances(ctx, {})->empty());
  EXPECT_TRUE(store->ListEnis(ctx, {})->empty());
}

TEST_P(ShuttleTables, AFailingTableStopsTheLaterOnes) {
  prepare();
  // A view in the way of shuttle_client.
  ASSERT_FALSE(backend->Exec("CREATE VIEW shuttle_client AS SELECT 1 AS x"));
  EXPECT_TRUE(server::db::OpenShuttleDBOrm(backend->opts));
  auto has = [&](const std::string& t) {
    auto rs = backend->Raw("SELECT COUNT(*) FROM " + t);
    return static_cast<bool>(rs);
  };
  EXPECT_TRUE(has("shuttle_server"));
  EXPECT_FALSE(has("shuttle"));
  EXPECT_FALSE(has("network_interface"));
}

INSTANTIATE_TEST_SUITE_P(Backends, ShuttleTables, ::testing::Values("sqlite", "mysql"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace convoy::tests
