// The two backends the SQL tests run on: an SQLite file in a temporary
// directory and a database on a MariaDB test server of the test's own.
#pragma once

#include <memory>
#include <string>

#include "lib/platform/sql/orm.h"
#include "tests/harness/mariadb.h"

namespace convoy::tests {

struct Backend {
  std::string name;  // "sqlite" or "mysql"
  std::unique_ptr<harness::TempDir> dir;
  std::unique_ptr<harness::MariaDBServer> server;
  std::string driver;
  std::string dsn;

  static Result<std::unique_ptr<Backend>> Start(const std::string& name) {
    auto b = std::make_unique<Backend>();
    b->name = name;
    if (name == "sqlite") {
      b->dir = std::make_unique<harness::TempDir>();
      b->driver = "sqlite3";
      b->dsn = b->dir->file("test.db");
      return b;
    }
    CONVOY_ASSIGN_OR_RETURN(b->server, harness::MariaDBServer::Start());
    CONVOY_TRY(b->server->CreateDatabase("convoy_test"));
    b->driver = "mysql";
    b->dsn = b->server->DSN("convoy_test");
    return b;
  }

  sql::Dialector dialector() const {
    return name == "sqlite" ? sql::SqliteDialector(dsn) : sql::MysqlDialector(driver, dsn);
  }
  Result<std::shared_ptr<sql::Orm>> Open(sql::OrmConfig cfg = {}) const { return sql::Orm::Open(dialector(), cfg); }
};

}  // namespace convoy::tests
