// The ORM proxy: one pool per opened database with the service's pool
// defaults and SQL logger, and one fresh ORM handle per request, bound to
// the request's context, with stress-test traffic sent to shadow tables.
//
//   CONVOY_ASSIGN_OR_RETURN(auto proxy, mysql::POpen("mysql", dsn, {}));
//   proxy->SetConnMaxLifetime(std::chrono::hours(7)).SetMaxIdleConns(100).SetMaxOpenConns(100);
//   std::vector<Task> tasks;
//   CONVOY_TRY(proxy->NewRequest(ctx).Where("account = ?", account).Find(kTask, &tasks));
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/logging/logs/logger.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/platform/sql/orm.h"

namespace convoy::mysql {

// Pool defaults of a proxy.
inline constexpr Duration kDefaultConnMaxLifetime = std::chrono::seconds(300);
inline constexpr int kDefaultMaxIdleConns = 100;
inline constexpr int kDefaultMaxOpenConns = 200;

extern const Error ErrOnlyMysqlDriver;  // "only support mysql driver"

class DBProxy {
 public:
  explicit DBProxy(std::shared_ptr<sql::Orm> db) : db(std::move(db)) {}

  std::shared_ptr<sql::Orm> db;
  std::shared_ptr<sql::Resolver> dbResolver;

  DBProxy& SetConnMaxLifetime(Duration d);
  DBProxy& SetMaxIdleConns(int n);
  DBProxy& SetMaxOpenConns(int n);
  // Records a read/write splitting plug-in and installs it on the handle.
  Error UseDBResolver(std::shared_ptr<sql::Resolver> r);
  // Singular table names, when the handle uses the standard naming strategy.
  DBProxy& SingularTable();

  // The installed logger at info level (true) or error level (false).
  DBProxy& LogMode(bool verbose);
  DBProxy& WithLogger(std::shared_ptr<logs::Logger> logger);
  DBProxy& WithIgnoreNotFoundErrLogger(std::shared_ptr<logs::Logger> logger);

  // A fresh handle bound to the request; a dry-run handle for stress-test
  // requests whose "K_STRESS_SWITCH" is "off".
  sql::Session NewRequest(const Context& ctx) const;
  // NewRequest with reads of a stress-test request sent to the origin tables.
  sql::Session NewRequestWithTestReadRequestToOrigin(const Context& ctx) const;
};

Result<std::shared_ptr<DBProxy>> POpen(const std::string& driverName, const std::string& dsn,
                                       const std::vector<std::string>& replicas);
Result<std::shared_ptr<DBProxy>> POpenWithConfig(const std::string& driverName, const std::string& dsn,
                                                 const std::vector<std::string>& replicas, sql::OrmConfig cfg);
// Wraps a handle the caller opened (the tool-mode SQLite store); never fails.
std::shared_ptr<DBProxy> POpenWithConn(std::shared_ptr<sql::Orm> db);

}  // namespace convoy::mysql
