// One table of cases on SQLite and on a MariaDB test server: the builder,
// the record mapper, create-and-extend, the pool limits and a lending-style
// transaction raced by two connections.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "lib/platform/clock.h"
#include "lib/platform/sql/orm.h"
#include "tests/sql/backend.h"

namespace convoy::tests {
namespace {

using sql::Kind;

struct Item {
  uint64_t id = 0;
  std::string createdAt{}, updatedAt{};
  std::optional<std::string> deletedAt{};
  std::string name{};
  std::string status{};
  int64_t size = 0;
  int64_t prio = 0;
  std::string owner{};
};

sql::Model<Item> itemModel(bool withOwner) {
  sql::Model<Item> m("item");
  m.Col("id", &Item::id, {.primary = true, .autoIncrement = true})
      .Col("created_at", &Item::createdAt, {.kind = Kind::Time, .autoCreateTime = true})
      .Col("updated_at", &Item::updatedAt, {.kind = Kind::Time, .autoUpdateTime = true})
      .Col("deleted_at", &Item::deletedAt, {.kind = Kind::Time})
      .Col("name", &Item::name, {.size = 64, .notNull = true})
      .Col("status", &Item::status, {.size = 16, .def = "'free'"})
      .Col("size", &Item::size)
      .Col("prio", &Item::prio, {.def = "7"})
      .Index("uniq_item_name", {"name"}, true)
      .Index("idx_item_deleted_at", {"deleted_at"});
  if (withOwner) m.Col("owner", &Item::owner, {.size = 32, .def = "''"}).Index("idx_item_owner", {"owner"});
  return m;
}

struct Tag {
  uint64_t id = 0;
  std::string itemName{}, tag{};
};
const sql::Model<Tag> kTag = sql::Model<Tag>("tag")
                                 .Col("id", &Tag::id, {.primary = true, .autoIncrement = true})
                                 .Col("item_name", &Tag::itemName, {.size = 64})
                                 .Col("tag", &Tag::tag, {.size = 64});

std::vector<std::string> names(const std::vector<Item>& v) {
  std::vector<std::string> out;
  for (const auto& i : v) out.push_back(i.name);
  return out;
}

class Backends : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    auto b = Backend::Start(GetParam());
    ASSERT_TRUE(b) << b.error().Text();
    backend_ = std::move(*b);
  }
  std::unique_ptr<Backend> backend_;
};

TEST_P(Backends, CaseTable) {
  auto orm = backend_->Open();
  ASSERT_TRUE(orm) << orm.error().Text();
  const auto kItem = itemModel(false);
  auto s = (*orm)->WithContext(Background());
  ASSERT_FALSE(s.TableOptions("ENGINE=InnoDB DEFAULT CHARSET=utf8").AutoMigrate(kItem));
  ASSERT_FALSE(s.AutoMigrate(kTag));

  // Generated ids, declared defaults for zero fields.
  std::vector<uint64_t> ids;
  for (std::string n : {"a", "b", "c", "d", "e"}) {
    Item it{.name = n, .size = static_cast<int64_t>(n[0] - 'a' + 1)};
    if (n == "c") it.status = "lent";
    ASSERT_FALSE(s.Create(kItem, &it)) << n;
    ASSERT_GT(it.id, 0u);
    if (!ids.empty()) {
      EXPECT_GT(it.id, ids.back());
    }
    ids.push_back(it.id);
  }
  Item a;
  ASSERT_FALSE(s.Where("name = ?", "a").First(kItem, &a));
  EXPECT_EQ(a.id, ids[0]);
  EXPECT_EQ(a.status, "free");
  EXPECT_EQ(a.prio, 7);
  EXPECT_GE(a.createdAt.size(), 19u) << a.createdAt;  // "YYYY-MM-DD HH:MM:SS" at least
  EXPECT_EQ(a.createdAt.substr(0, 2), "20") << a.createdAt;
  EXPECT_FALSE(a.deletedAt.has_value());

  // List binding, an empty list, a bare column name.
  struct ListCase {
    const char* what;
    sql::Session q;
    std::vector<std::string> want;
  };
  std::vector<ListCase> lists = {
      {"list", s.Where("name IN ?", std::vector<std::string>{"a", "c"}), {"a", "c"}},
      {"empty list", s.Where("name IN ?", std::vector<std::string>{}), {}},
      {"bare column list", s.Where("name", std::vector<std::string>{"b", "d"}), {"b", "d"}},
      {"bare column value", s.Where("name", "e"), {"e"}},
      {"two conditions", s.Where("size > ?", 1).Where("status = ?", "free"), {"b", "d", "e"}},
      {"map", s.WhereEq({{"status", "lent"}}), {"c"}},
      {"page", s.Order("id").Offset(1).Limit(2), {"b", "c"}},
      {"offset only", s.Order("id").Offset(3), {"d", "e"}},
      {"order desc", s.Order("size DESC").Limit(2), {"e", "d"}},
  };
  for (auto& c : lists) {
    std::vector<Item> got;
    ASSERT_FALSE(c.q.Order("id").Find(kItem, &got)) << c.what;
    EXPECT_EQ(names(got), c.want) << c.what;
  }
  auto n = s.Where("size >= ?", 2).Count(&kItem);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 4);
  auto distinct = s.Select("status").Distinct().Count(&kItem);
  ASSERT_TRUE(distinct);
  EXPECT_EQ(*distinct, 2);
  auto grouped = s.Table("items").Select("status, count(*) AS n").Group("status").Order("status").Scan();
  ASSERT_TRUE(grouped) << grouped.error().Text();
  ASSERT_EQ(grouped->rows.size(), 2u);
  EXPECT_EQ(sql::AsInt(grouped->rows[0][1]), 4);

  // Not found.
  Item none;
  EXPECT_TRUE(Is(s.Where("name = ?", "zz").First(kItem, &none), sql::ErrRecordNotFound));

  // Duplicate, classified by number; the value is not in the text.
  Item dup{.name = "a"};
  auto dupErr = s.Create(kItem, &dup);
  ASSERT_TRUE(dupErr);
  EXPECT_TRUE(sql::IsDuplicate(dupErr)) << dupErr.Text();
  EXPECT_EQ(sql::ServerErrorNumber(dupErr), GetParam() == "mysql" ? 1062 : 2067);
  Item secret{.name = "AKIAsecretvalue"};
  ASSERT_FALSE(s.Create(kItem, &secret));
  Item secret2{.name = "AKIAsecretvalue"};
  auto secretErr = s.Create(kItem, &secret2);
  ASSERT_TRUE(sql::IsDuplicate(secretErr));
  EXPECT_EQ(secretErr.Text().find("AKIAsecretvalue"), std::string::npos) << secretErr.Text();
  ASSERT_TRUE(s.Unscoped().Where("name = ?", "AKIAsecretvalue").Delete(kItem));

  // Upsert: a conflict updates the chosen columns.
  Item up{.name = "a", .status = "lent", .size = 100};
  ASSERT_FALSE(s.Upsert(kItem, &up, {"name"}, {"size", "status"}));
  ASSERT_FALSE(s.Where("name = ?", "a").First(kItem, &a));
  EXPECT_EQ(a.size, 100);
  EXPECT_EQ(a.status, "lent");
  EXPECT_EQ(a.id, ids[0]);
  EXPECT_EQ(*s.Count(&kItem), 5);

  // Update by column map; guarded against missing conditions and bad names.
  auto changed = s.Where("name = ?", "b").Updates(kItem, {{"status", "lent"}, {"size", 20}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 1);
  EXPECT_TRUE(Is(s.Updates(kItem, {{"status", "x"}}).error(), sql::ErrMissingWhereClause));
  EXPECT_TRUE(Is(s.Where("id = ?", 1).Updates(kItem, {{"status = 'x' --", "y"}}).error(), sql::ErrInvalidColumn));

  // Soft delete: left out of reads, counted when unscoped, hard-deleted on request.
  auto del = s.Where("name = ?", "e").Delete(kItem);
  ASSERT_TRUE(del);
  EXPECT_EQ(*del, 1);
  EXPECT_EQ(*s.Count(&kItem), 4);
  EXPECT_EQ(*s.Unscoped().Count(&kItem), 5);
  Item e;
  EXPECT_TRUE(Is(s.Where("name = ?", "e").First(kItem, &e), sql::ErrRecordNotFound));
  EXPECT_EQ(*s.Where("name = ?", "e").Delete(kItem), 0);  // already gone
  EXPECT_EQ(*s.Unscoped().Where("name = ?", "e").Delete(kItem), 1);
  EXPECT_EQ(*s.Unscoped().Count(&kItem), 4);

  // A raw RIGHT JOIN.
  Tag t1{.itemName = "a", .tag = "t1"}, t2{.itemName = "nobody", .tag = "t2"};
  ASSERT_FALSE(s.Create(kTag, &t1));
  ASSERT_FALSE(s.Create(kTag, &t2));
  auto joined = s.Raw("SELECT t.tag, i.name FROM items i RIGHT JOIN tags t ON t.item_name = i.name ORDER BY t.tag").Scan();
  ASSERT_TRUE(joined) << joined.error().Text();
  ASSERT_EQ(joined->rows.size(), 2u);
  EXPECT_EQ(sql::AsString(joined->rows[0][1]), "a");
  EXPECT_TRUE(sql::IsNull(joined->rows[1][1]));
  auto viaJoin = s.Table("items i").Select("i.name").Joins("JOIN tags t ON t.item_name = i.name AND t.tag IN ?", {std::vector<std::string>{"t1"}}).Scan();
  ASSERT_TRUE(viaJoin) << viaJoin.error().Text();
  ASSERT_EQ(viaJoin->rows.size(), 1u);

  // Raw exec with a list.
  auto raw = s.Exec("UPDATE items SET prio = ? WHERE name IN ?", {1, std::vector<std::string>{"a", "b"}});
  ASSERT_TRUE(raw) << raw.error().Text();
  EXPECT_EQ(raw->rowsAffected, 2);

  // The next open extends the table by a column and an index; rows stay.
  auto orm2 = backend_->Open();
  ASSERT_TRUE(orm2);
  const auto kItem2 = itemModel(true);
  auto s2 = (*orm2)->WithContext(Background());
  ASSERT_FALSE(s2.AutoMigrate(kItem2));
  ASSERT_FALSE(s2.AutoMigrate(kItem2));  // a second pass changes nothing
  EXPECT_EQ(*s2.Count(&kItem2), 4);
  std::vector<Item> owned;
  ASSERT_FALSE(s2.Where("owner = ?", "").Find(kItem2, &owned));
  EXPECT_EQ(owned.size(), 4u);
  auto idx = s2.Raw((*orm2)->GetDialect().IndexesSQL(), {"items"}).Scan();
  ASSERT_TRUE(idx);
  std::set<std::string> idxNames;
  for (auto& r : idx->rows) idxNames.insert(sql::AsString(r[0]));
  EXPECT_TRUE(idxNames.count("idx_item_owner"));
  EXPECT_TRUE(idxNames.count("uniq_item_name"));
}

TEST_P(Backends, PoolLimits) {
  ManualClock clock;
  auto db = sql::DB::Open(backend_->driver, backend_->dsn, &clock);
  ASSERT_TRUE(db);
  auto& pool = **db;
  ASSERT_TRUE(pool.Exec(Background(), "CREATE TABLE p (a int)", {}));

  // Max open reached: the next caller waits until its context ends.
  pool.SetMaxOpenConns(1);
  auto tx = pool.BeginTx(Background());
  ASSERT_TRUE(tx) << tx.error().Text();
  auto [ctx, cancel] = WithCancel(Background());
  std::atomic<bool> returned{false};
  Result<sql::ExecResult> waited;
  std::thread waiter([&, c = ctx] {
    waited = pool.Exec(c, "INSERT INTO p VALUES (1)", {});
    returned = true;
  });
  // The waiter is counted as waiting before it is cancelled.
  while (pool.Stats().waitCount == 0) std::this_thread::yield();
  EXPECT_FALSE(returned.load());
  cancel();
  waiter.join();
  ASSERT_FALSE(waited);
  EXPECT_TRUE(Is(waited.error(), ErrCanceled));
  ASSERT_FALSE((*tx)->Commit());
  EXPECT_TRUE(pool.Exec(Background(), "INSERT INTO p VALUES (2)", {}));

  // An expired connection is replaced.
  pool.SetConnMaxLifetime(std::chrono::minutes(1));
  auto before = pool.Stats();
  ASSERT_TRUE(pool.Query(Background(), "SELECT count(*) FROM p", {}));
  EXPECT_EQ(pool.Stats().opened, before.opened);
  clock.Advance(std::chrono::minutes(2));
  auto rs = pool.Query(Background(), "SELECT count(*) FROM p", {});
  ASSERT_TRUE(rs);
  EXPECT_EQ(sql::AsInt(rs->rows[0][0]), 1);
  auto after = pool.Stats();
  EXPECT_EQ(after.opened, before.opened + 1);
  EXPECT_EQ(after.maxLifetimeClosed, before.maxLifetimeClosed + 1);
  EXPECT_EQ(after.openConnections, 1);
}

struct Device {
  uint64_t id = 0;
  std::string status{};
  std::string owner{};
};
const sql::Model<Device> kDevice = sql::Model<Device>("device")
                                       .Col("id", &Device::id, {.primary = true, .autoIncrement = true})
                                       .Col("status", &Device::status, {.size = 16})
                                       .Col("owner", &Device::owner, {.size = 16});

TEST_P(Backends, LendingNeverTakesARowTwice) {
  auto orm = backend_->Open();
  ASSERT_TRUE(orm) << orm.error().Text();
  auto s = (*orm)->WithContext(Background());
  ASSERT_FALSE(s.AutoMigrate(kDevice));
  constexpr int kRows = 30;
  for (int i = 0; i < kRows; ++i) {
    Device d{.status = "free"};
    ASSERT_FALSE(s.Create(kDevice, &d));
  }
  const Error stop = Error::New("no free device");
  std::vector<uint64_t> taken[2];
  auto lender = [&](int who) {
    for (;;) {
      uint64_t id = 0;
      Error e = s.Transaction([&](sql::Session& tx) -> Error {
        Device d;
        CONVOY_TRY(tx.Where("status = ?", "free").Order("id").ForUpdate().Take(kDevice, &d));
        auto n = tx.Where("id = ?", d.id).Updates(kDevice, {{"status", "lent"}, {"owner", std::to_string(who)}});
        if (!n) return n.error();
        id = d.id;
        return {};
      });
      if (Is(e, sql::ErrRecordNotFound)) return;
      ASSERT_FALSE(e) << e.Text();
      taken[who].push_back(id);
    }
  };
  (void)stop;
  std::thread t0(lender, 0), t1(lender, 1);
  t0.join();
  t1.join();
  std::set<uint64_t> all(taken[0].begin(), taken[0].end());
  for (auto id : taken[1]) EXPECT_TRUE(all.insert(id).second) << "row " << id << " lent twice";
  EXPECT_EQ(all.size(), static_cast<size_t>(kRows));
  for (int who = 0; who < 2; ++who)
    for (auto id : taken[who]) {
      Device d;
      ASSERT_FALSE(s.Where("id = ?", id).First(kDevice, &d));
      EXPECT_EQ(d.owner, std::to_string(who));
    }
}

INSTANTIATE_TEST_SUITE_P(Sql, Backends, ::testing::Values("sqlite", "mysql"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace convoy::tests
