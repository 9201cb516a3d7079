#include "lib/platform/sql/dsn.h"

#include <gtest/gtest.h>

#include "lib/platform/sql/orm.h"

namespace convoy::sql {
namespace {

TEST(DSN, ParseAndFormatBack) {
  struct Case {
    const char* in;
    const char* user;
    const char* pw;
    const char* net;
    const char* addr;
    const char* db;
    const char* redacted;
  } cases[] = {
      {"app:pw@tcp(127.0.0.1:3306)/tasks?charset=utf8mb4&parseTime=true", "app", "pw", "tcp", "127.0.0.1:3306",
       "tasks", "app@tcp(127.0.0.1:3306)/tasks?charset=utf8mb4&parseTime=true"},
      {"app:p@ss:w/rd@tcp(db:3306)/", "app", "p@ss:w/rd", "tcp", "db:3306", "", "app@tcp(db:3306)/"},
      {"root@unix(/tmp/my.sock)/x", "root", "", "unix", "/tmp/my.sock", "x", "root@unix(/tmp/my.sock)/x"},
      {"/onlydb", "", "", "", "", "onlydb", "/onlydb"},
  };
  for (const auto& c : cases) {
    auto cfg = ParseDSN(c.in);
    ASSERT_TRUE(cfg) << c.in << ": " << cfg.error().Text();
    EXPECT_EQ(cfg->user, c.user) << c.in;
    EXPECT_EQ(cfg->passwd, c.pw) << c.in;
    EXPECT_EQ(cfg->net, c.net) << c.in;
    EXPECT_EQ(cfg->addr, c.addr) << c.in;
    EXPECT_EQ(cfg->dbName, c.db) << c.in;
    EXPECT_EQ(cfg->FormatDSN(), c.in);
    EXPECT_EQ(cfg->Redacted(), c.redacted);
  }
  auto cfg = ParseDSN("u:secret@tcp(h:1)/db?a=1");
  cfg->dbName = "";
  cfg->SetParam("a", "2");
  cfg->SetParam("b", "3");
  EXPECT_EQ(cfg->FormatDSN(), "u:secret@tcp(h:1)/?a=2&b=3");
  for (const char* bad : {"u:p@tcp(h:1", "u:p@tcp(h:1)db", "u@sctp(h)/d", "u@tcp(h)/d?x"}) {
    auto r = ParseDSN(bad);
    EXPECT_FALSE(r) << bad;
    if (!r) {
      EXPECT_EQ(r.error().Text().find("p@"), std::string::npos);
    }
  }
  EXPECT_EQ(RedactDSN("u:topsecret@tcp(h:1)/d"), "u@tcp(h:1)/d");
}

TEST(Placeholders, ListsExpandAndCountsMustMatch) {
  std::vector<Value> vars;
  auto s = ExpandPlaceholders("a = ? AND b IN ? AND c IN ? AND d = '?'",
                              {1, std::vector<int>{2, 3}, std::vector<int>{}}, vars);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, "a = ? AND b IN (?,?) AND c IN (NULL) AND d = '?'");
  EXPECT_EQ(vars.size(), 3u);
  std::vector<Value> v2;
  EXPECT_FALSE(ExpandPlaceholders("a = ? AND b = ?", {1}, v2));
  EXPECT_FALSE(ExpandPlaceholders("a = 1", {1}, v2));
}

TEST(Naming, TableNames) {
  NamingStrategy plural, singular{.singularTable = true, .tablePrefix = ""};
  EXPECT_EQ(plural.TableName("migrator_task"), "migrator_tasks");
  EXPECT_EQ(plural.TableName("device_dimension"), "device_dimensions");
  EXPECT_EQ(plural.TableName("user_dev_bind"), "user_dev_binds");
  EXPECT_EQ(plural.TableName("category"), "categories");
  EXPECT_EQ(plural.TableName("box"), "boxes");
  EXPECT_EQ(singular.TableName("migrator_task"), "migrator_task");
}

TEST(MysqlDialect, Utf8TablesBecomeUtf8mb4) {
  auto d = NewMysqlDialect();
  EXPECT_EQ(d->TableOptions("ENGINE=InnoDB DEFAULT CHARSET=utf8"), "ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
  EXPECT_EQ(d->TableOptions("ENGINE=InnoDB DEFAULT CHARSET=utf8mb4"), "ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
  EXPECT_EQ(NewSqliteDialect()->TableOptions("ENGINE=InnoDB"), "");
}

}  // namespace
}  // namespace convoy::sql
