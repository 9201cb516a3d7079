// The ORM proxy against a MariaDB test server: opening by the wire driver's
// name, read replicas, shadow tables of stress-test traffic, and the
// connection string's password kept out of errors.
#include <gtest/gtest.h>

#include "lib/mysql/orm_proxy.h"
#include "lib/mysql/stress.h"
#include "lib/platform/sql/dsn.h"
#include "tests/harness/mariadb.h"

namespace convoy::tests {
namespace {

struct Order {
  uint64_t id = 0;
  std::string item{};
};
const sql::Model<Order> kOrder = sql::Model<Order>("order")
                                     .Col("id", &Order::id, {.primary = true, .autoIncrement = true})
                                     .Col("item", &Order::item, {.size = 32});

class ProxyOnMariaDB : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = harness::MariaDBServer::Start();
    ASSERT_TRUE(s) << s.error().Text();
    server = std::move(*s);
    for (const char* db : {"primary_db", "replica_db"}) ASSERT_FALSE(server->CreateDatabase(db));
  }
  std::unique_ptr<harness::MariaDBServer> server;
};

TEST_F(ProxyOnMariaDB, ReplicasServeReadsAndThePrimaryTakesWrites) {
  // Each database gets the table with a row of its own.
  for (const char* db : {"primary_db", "replica_db"}) {
    auto p = mysql::POpen("mysql", server->DSN(db), {});
    ASSERT_TRUE(p) << p.error().Text();
    auto s = (*p)->SingularTable().NewRequest(Background());
    ASSERT_FALSE(s.TableOptions("ENGINE=InnoDB DEFAULT CHARSET=utf8").AutoMigrate(kOrder));
    Order o{.item = db};
    ASSERT_FALSE(s.Create(kOrder, &o));
  }
  auto proxy = mysql::POpen("mysql", server->DSN("primary_db"), {server->DSN("replica_db")});
  ASSERT_TRUE(proxy) << proxy.error().Text();
  ASSERT_TRUE((*proxy)->dbResolver);
  (*proxy)->SingularTable().SetMaxOpenConns(5).SetMaxIdleConns(2);
  EXPECT_EQ((*proxy)->db->Pool()->Stats().maxOpenConnections, 5);

  auto s = (*proxy)->NewRequest(Background());
  std::vector<Order> got;
  ASSERT_FALSE(s.Find(kOrder, &got));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].item, "replica_db");
  Order w{.item = "written"};
  ASSERT_FALSE(s.Create(kOrder, &w));
  auto primary = mysql::POpen("mysql", server->DSN("primary_db"), {});
  ASSERT_TRUE(primary);
  EXPECT_EQ(*(*primary)->SingularTable().NewRequest(Background()).Count(&kOrder), 2);
  EXPECT_EQ(*s.Count(&kOrder), 1);  // still the replica
  // A transaction reads the primary.
  int64_t inTx = 0;
  ASSERT_FALSE(s.Transaction([&](sql::Session& tx) -> Error {
    CONVOY_ASSIGN_OR_RETURN(inTx, tx.Count(&kOrder));
    return {};
  }));
  EXPECT_EQ(inTx, 2);
  // The table was created utf8mb4 though declared utf8: a 4-byte character fits.
  Order emoji{.item = "key-\xF0\x9F\x98\x80"};
  ASSERT_FALSE((*primary)->SingularTable().NewRequest(Background()).Create(kOrder, &emoji));
}

TEST_F(ProxyOnMariaDB, StressTrafficUsesShadowTables) {
  auto proxy = mysql::POpen("mysql", server->DSN("primary_db"), {});
  ASSERT_TRUE(proxy) << proxy.error().Text();
  auto bg = (*proxy)->NewRequest(Background());
  ASSERT_FALSE(bg.AutoMigrate(kOrder));
  ASSERT_FALSE(bg.Table("orders_stress").AutoMigrate(kOrder));
  Order o{.item = "origin"}, sh{.item = "shadow"};
  ASSERT_FALSE(bg.Create(kOrder, &o));
  ASSERT_FALSE(bg.Table("orders_stress").Create(kOrder, &sh));

  Context stress = WithValue(Background(), mysql::kStressKey, std::any(std::string("1")));
  auto s = (*proxy)->NewRequest(stress);
  auto rs = s.Raw("SELECT orders.item FROM orders WHERE orders.id > ?", {0}).Scan();
  ASSERT_TRUE(rs) << rs.error().Text();
  EXPECT_EQ(sql::AsString(rs->rows.at(0)[0]), "shadow");
  Order first;
  ASSERT_FALSE(s.First(kOrder, &first));
  EXPECT_EQ(first.item, "shadow");
  ASSERT_TRUE(s.Where("item = ?", "shadow").Updates(kOrder, {{"item", "shadow2"}}));
  auto origin = (*proxy)->NewRequestWithTestReadRequestToOrigin(stress);
  ASSERT_FALSE(origin.First(kOrder, &first));
  EXPECT_EQ(first.item, "origin");
}

TEST_F(ProxyOnMariaDB, OpenErrorsCarryNoPassword) {
  std::string dsn = std::string(harness::MariaDBServer::kUser) + ":wrong-Pa55word@tcp(127.0.0.1:" +
                    std::to_string(server->port()) + ")/primary_db";
  auto p = mysql::POpen("mysql", dsn, {});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Text().find("wrong-Pa55word"), std::string::npos) << p.error().Text();
  EXPECT_EQ(sql::RedactDSN(dsn).find("wrong-Pa55word"), std::string::npos);
  // The socket form opens too.
  auto viaSocket = mysql::POpen("mysql", server->SocketDSN("primary_db"), {});
  ASSERT_TRUE(viaSocket) << viaSocket.error().Text();
}

}  // namespace
}  // namespace convoy::tests
