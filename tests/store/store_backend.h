// The two backends the store tests run on: tool mode on an SQLite file under
// a temporary work directory, and service mode on a MariaDB test server
// shared by the tests of one binary (each test starts on a dropped database).
#pragma once

#include <memory>
#include <string>

#include "server/db/orm_client.h"
#include "tests/harness/mariadb.h"

namespace convoy::tests {

struct StoreBackend {
  std::string name;  // "sqlite" or "mysql"
  std::unique_ptr<harness::TempDir> dir;
  harness::MariaDBServer* server = nullptr;
  server::db::StoreOptions opts;

  // A fresh, empty store location of the backend.
  static Result<std::unique_ptr<StoreBackend>> Start(const std::string& name);
  // Runs a statement straight on the backend, outside the store.
  Result<sql::ResultSet> Raw(const std::string& query) const;
  Error Exec(const std::string& query) const;

 private:
  std::shared_ptr<sql::Orm> raw_;
};

}  // namespace convoy::tests
