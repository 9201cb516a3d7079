#include "lib/mysql/stress.h"

#include <gtest/gtest.h>

#include "lib/mysql/orm_proxy.h"
#include "lib/platform/sql/orm.h"
#include "tests/harness/process.h"

namespace convoy::mysql {
namespace {

TEST(ReplaceWithShadowTable, Examples) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"SELECT * FROM orders WHERE id = 1", "SELECT * FROM orders_stress AS orders WHERE id = 1"},
      {"SELECT count(*) FROM (SELECT * FROM orders) t", "SELECT count(*) FROM (SELECT * FROM orders_stress AS orders) t"},
      {"`orders` AS o", "`orders_stress` AS o"},
      {"SELECT * FROM x_stress WHERE a = 1", "SELECT * FROM x_stress WHERE a = 1"},
      // Backquoted FROM: quotes around the shadow name only.
      {"SELECT * FROM `orders` WHERE a = 1", "SELECT * FROM `orders_stress` AS orders WHERE a = 1"},
      {"select * from Orders where a = 1", "select * from Orders_stress AS Orders where a = 1"},
      // A whole backquoted name; no match at all.
      {"`orders`", "`orders_stress`"},
      {"INSERT INTO orders (a) VALUES (1)", "INSERT INTO orders (a) VALUES (1)"},
      {"orders_stress AS o", "orders_stress AS o"},
      // Pattern A wins; B is not tried on the result.
      {"orders o", "orders o"},
      {"a AS b FROM c ", "a_stress AS b FROM c "},
  };
  for (const auto& c : cases) EXPECT_EQ(replaceWithShadowTable(c.in), c.want) << c.in;
}

TEST(StressContext, KeysAndTypes) {
  Context bg = Background();
  EXPECT_FALSE(isTestRequest(bg));
  EXPECT_FALSE(isTestRequest(WithValue(bg, kStressKey, std::any(std::string()))));
  EXPECT_FALSE(isTestRequest(WithValue(bg, kStressKey, std::any(1))));
  EXPECT_TRUE(isTestRequest(WithValue(bg, kStressKey, std::any(std::string("1")))));
  EXPECT_FALSE(shouldSkipStressTestsForRead(WithValue(bg, kSkipStressKey, std::any(std::string("true")))));
  EXPECT_TRUE(shouldSkipStressTestsForRead(WithValue(bg, kSkipStressKey, std::any(true))));
  EXPECT_EQ(getPostfixedTableName("t"), "t_stress");
  EXPECT_EQ(getPostfixedTableName("t_stress"), "t_stress");
  EXPECT_FALSE(getPostfixedTableNameFromBytes("t_stress").second);
}

struct Order {
  uint64_t id = 0;
  std::string item{};
};
const sql::Model<Order> kOrder = sql::Model<Order>("order")
                                     .Table("orders")
                                     .Col("id", &Order::id, {.primary = true, .autoIncrement = true})
                                     .Col("item", &Order::item, {.size = 32});

// A proxy over an SQLite file with an origin and a shadow table holding different rows.
class ProxyOverSqlite : public ::testing::Test {
 protected:
  void SetUp() override {
    auto orm = sql::Orm::Open(sql::SqliteDialector(dir.file("t.db")));
    ASSERT_TRUE(orm) << orm.error().Text();
    proxy = POpenWithConn(*orm);
    auto s = proxy->NewRequest(Background());
    ASSERT_FALSE(s.AutoMigrate(kOrder));
    ASSERT_FALSE(s.Table("orders_stress").AutoMigrate(kOrder));
    Order o{.item = "origin"}, sh{.item = "shadow"};
    ASSERT_FALSE(s.Create(kOrder, &o));
    ASSERT_FALSE(s.Table("orders_stress").Create(kOrder, &sh));
  }
  std::string firstItem(const sql::Session& s) {
    Order o;
    Error e = s.First(kOrder, &o);
    return e ? "error: " + e.Text() : o.item;
  }
  Context stress(std::any v) { return WithValue(Background(), kStressKey, std::move(v)); }

  tests::harness::TempDir dir;
  std::shared_ptr<DBProxy> proxy;
};

TEST_F(ProxyOverSqlite, OrdinaryAndStressTraffic) {
  struct Case {
    const char* what;
    Context ctx;
    const char* want;
  } cases[] = {
      {"no key", Background(), "origin"},
      {"empty K_STRESS", stress(std::string()), "origin"},
      {"numeric K_STRESS", stress(1), "origin"},
      {"stress", stress(std::string("1")), "shadow"},
      {"switch OFF in capitals", WithValue(stress(std::string("1")), kStressSwitchKey, std::any(std::string("OFF"))),
       "shadow"},
      {"switch 0", WithValue(stress(std::string("1")), kStressSwitchKey, std::any(0)), "shadow"},
      {"switch off without stress", WithValue(Background(), kStressSwitchKey, std::any(std::string("off"))), "origin"},
  };
  for (auto& c : cases) {
    auto s = proxy->NewRequest(c.ctx);
    EXPECT_FALSE(s.IsDryRun()) << c.what;
    EXPECT_EQ(firstItem(s), c.want) << c.what;
  }
}

TEST_F(ProxyOverSqlite, DryRunBuildsButSendsNothing) {
  Context ctx = WithValue(stress(std::string("1")), kStressSwitchKey, std::any(std::string("off")));
  auto s = proxy->NewRequest(ctx);
  ASSERT_TRUE(s.IsDryRun());
  Order o{.item = "dry"};
  ASSERT_FALSE(s.Create(kOrder, &o));
  auto st = s.LastStatement();
  EXPECT_TRUE(st.dryRun);
  EXPECT_EQ(st.table, "orders");  // not renamed
  EXPECT_NE(st.sql.find("INSERT INTO `orders` "), std::string::npos) << st.sql;
  auto n = proxy->NewRequest(Background()).Count(&kOrder);
  EXPECT_EQ(*n, 1);
  auto shadow = proxy->NewRequest(Background()).Table("orders_stress").Count(&kOrder);
  EXPECT_EQ(*shadow, 1);
}

TEST_F(ProxyOverSqlite, SkipStressReadsOriginButWritesShadow) {
  auto s = proxy->NewRequestWithTestReadRequestToOrigin(stress(std::string("1")));
  EXPECT_EQ(firstItem(s), "origin");
  auto scan = s.Raw("SELECT item FROM orders WHERE id > ?", {0}).Scan();
  ASSERT_TRUE(scan);
  EXPECT_EQ(sql::AsString(scan->rows[0][0]), "origin");
  Order o{.item = "new"};
  ASSERT_FALSE(s.Create(kOrder, &o));
  EXPECT_EQ(s.LastStatement().table, "orders_stress");
  auto bg = proxy->NewRequest(Background());
  EXPECT_EQ(*bg.Table("orders_stress").Count(&kOrder), 2);
  EXPECT_EQ(*bg.Count(&kOrder), 1);
  // A table already named as a shadow gets no second suffix.
  auto named = proxy->NewRequest(stress(std::string("1"))).Table("orders_stress");
  EXPECT_EQ(*named.Count(&kOrder), 2);
  EXPECT_EQ(named.LastStatement().table, "orders_stress");
}

TEST_F(ProxyOverSqlite, RawTextsAndSelectExemption) {
  Context ctx = WithValue(stress(std::string("1")), kSkipStressKey, std::any(true));
  auto s = proxy->db->WithContext(ctx);
  // Exactly "select": not exempt, so rewritten (no table in it: unchanged but tried).
  auto r6 = s.Exec("select");
  EXPECT_EQ(s.LastStatement().sql, "select");
  (void)r6;
  // A longer raw text beginning with select is exempt from the rewrite.
  ASSERT_TRUE(s.Exec("SELECT * FROM orders WHERE id = 1"));
  EXPECT_EQ(s.LastStatement().sql, "SELECT * FROM orders WHERE id = 1");
  // Without the skip the raw text goes to the shadow table with the old name as alias.
  auto w = proxy->NewRequest(stress(std::string("1")));
  ASSERT_TRUE(w.Exec("DELETE FROM orders WHERE orders.id > 0"));
  EXPECT_EQ(w.LastStatement().sql, "DELETE FROM orders_stress AS orders WHERE orders.id > 0");
  EXPECT_EQ(*proxy->NewRequest(Background()).Table("orders_stress").Count(&kOrder), 0);
  EXPECT_EQ(*proxy->NewRequest(Background()).Count(&kOrder), 1);
}

TEST_F(ProxyOverSqlite, TableExpressionAndCallbacksRegistered) {
  auto s = proxy->NewRequest(stress(std::string("1")));
  auto rs = s.Table("`orders` AS o").Select("o.item").Scan();
  ASSERT_TRUE(rs) << rs.error().Text();
  EXPECT_EQ(sql::AsString(rs->rows[0][0]), "shadow");
  EXPECT_EQ(s.LastStatement().tableExpr, "`orders_stress` AS o");
  for (auto ch : {sql::Chain::Query, sql::Chain::Row, sql::Chain::Create, sql::Chain::Delete, sql::Chain::Update,
                  sql::Chain::Raw})
    EXPECT_EQ(proxy->db->Callback().Names(ch), std::vector<std::string>{kStressCallbackName});
}

TEST(POpen, OnlyMysqlDrivers) {
  auto p = POpen("sqlite3", "x.db", {});
  ASSERT_FALSE(p);
  EXPECT_TRUE(Is(p.error(), ErrOnlyMysqlDriver));
  EXPECT_EQ(p.error().Text(), "only support mysql driver");
}

}  // namespace
}  // namespace convoy::mysql
