#include "lib/mysql/orm_proxy.h"

#include "lib/mysql/sql_logger.h"
#include "lib/mysql/stress.h"

namespace convoy::mysql {

const Error ErrOnlyMysqlDriver = Error::New("only support mysql driver");

namespace {
void applyDefaults(DBProxy& p) {
  p.SetConnMaxLifetime(kDefaultConnMaxLifetime).SetMaxIdleConns(kDefaultMaxIdleConns).SetMaxOpenConns(kDefaultMaxOpenConns);
}
}  // namespace

Result<std::shared_ptr<DBProxy>> POpen(const std::string& driverName, const std::string& dsn,
                                       const std::vector<std::string>& replicas) {
  return POpenWithConfig(driverName, dsn, replicas, {});
}

Result<std::shared_ptr<DBProxy>> POpenWithConfig(const std::string& driverName, const std::string& dsn,
                                                 const std::vector<std::string>& replicas, sql::OrmConfig cfg) {
  InitStressPatterns();
  if (!cfg.logger) cfg.logger = std::make_shared<Logger>(sql::LogError, false, nullptr);
  if (driverName.find("mysql") == std::string::npos) return Unexpected(ErrOnlyMysqlDriver);
  CONVOY_ASSIGN_OR_RETURN(auto db, sql::Orm::Open(sql::MysqlDialector(driverName, dsn), std::move(cfg)));
  auto proxy = std::make_shared<DBProxy>(std::move(db));
  if (!replicas.empty()) {
    std::vector<sql::Dialector> ds;
    for (const auto& r : replicas) ds.push_back(sql::MysqlDialector(driverName, r));
    auto resolver = std::make_shared<sql::Resolver>(std::move(ds));
    resolver->SetConnMaxLifetime(kDefaultConnMaxLifetime)
        .SetMaxIdleConns(kDefaultMaxIdleConns)
        .SetMaxOpenConns(kDefaultMaxOpenConns);
    CONVOY_TRY(proxy->UseDBResolver(std::move(resolver)));
  } else {
    applyDefaults(*proxy);
  }
  RegisterStressTestCallbacks(*proxy->db);
  return proxy;
}

std::shared_ptr<DBProxy> POpenWithConn(std::shared_ptr<sql::Orm> db) {
  InitStressPatterns();
  if (db->Logger() == sql::DefaultOrmLogger()) db->SetLogger(std::make_shared<Logger>(sql::LogError, false, nullptr));
  auto proxy = std::make_shared<DBProxy>(std::move(db));
  applyDefaults(*proxy);
  RegisterStressTestCallbacks(*proxy->db);
  return proxy;
}

DBProxy& DBProxy::SetConnMaxLifetime(Duration d) {
  if (dbResolver) dbResolver->SetConnMaxLifetime(d);
  else if (db && db->Pool()) db->Pool()->SetConnMaxLifetime(d);
  return *this;
}

DBProxy& DBProxy::SetMaxIdleConns(int n) {
  if (dbResolver) dbResolver->SetMaxIdleConns(n);
  else if (db && db->Pool()) db->Pool()->SetMaxIdleConns(n);
  return *this;
}

DBProxy& DBProxy::SetMaxOpenConns(int n) {
  if (dbResolver) dbResolver->SetMaxOpenConns(n);
  else if (db && db->Pool()) db->Pool()->SetMaxOpenConns(n);
  return *this;
}

Error DBProxy::UseDBResolver(std::shared_ptr<sql::Resolver> r) {
  dbResolver = r;
  return db->Use(std::move(r));
}

DBProxy& DBProxy::SingularTable() {
  if (!db->Config().customNaming) db->Config().naming.singularTable = true;
  return *this;
}

DBProxy& DBProxy::LogMode(bool verbose) {
  db->SetLogger(db->Logger()->LogMode(verbose ? sql::LogInfo : sql::LogError));
  return *this;
}

DBProxy& DBProxy::WithLogger(std::shared_ptr<logs::Logger> logger) {
  db->SetLogger(std::make_shared<Logger>(sql::LogInfo, false, std::move(logger)));
  return *this;
}

DBProxy& DBProxy::WithIgnoreNotFoundErrLogger(std::shared_ptr<logs::Logger> logger) {
  db->SetLogger(std::make_shared<Logger>(sql::LogInfo, true, std::move(logger)));
  return *this;
}

sql::Session DBProxy::NewRequest(const Context& ctx) const {
  if (isTestRequest(ctx) && ctx.StringValue(kStressSwitchKey) == "off") return db->DryRunSession(ctx);
  return db->WithContext(ctx);
}

sql::Session DBProxy::NewRequestWithTestReadRequestToOrigin(const Context& ctx) const {
  return NewRequest(WithValue(ctx, kSkipStressKey, std::any(true)));
}

}  // namespace convoy::mysql
