#include "tests/store/store_backend.h"

namespace convoy::tests {

namespace {
Result<harness::MariaDBServer*> sharedServer() {
  static std::unique_ptr<harness::MariaDBServer> server;
  static Error startErr;
  static std::once_flag once;
  std::call_once(once, [] {
    auto s = harness::MariaDBServer::Start();
    if (s) server = std::move(*s);
    else startErr = s.error();
  });
  if (!server) return Unexpected(startErr);
  return server.get();
}
}  // namespace

Result<std::unique_ptr<StoreBackend>> StoreBackend::Start(const std::string& name) {
  auto b = std::make_unique<StoreBackend>();
  b->name = name;
  b->dir = std::make_unique<harness::TempDir>();
  if (name == "sqlite") {
    b->opts.edition = server::config::Edition::kTool;
    b->opts.workDir = b->dir->path();
  } else {
    CONVOY_ASSIGN_OR_RETURN(b->server, sharedServer());
    CONVOY_TRY(b->server->RunSQL("drop database if exists convoy"));
    b->opts.edition = server::config::Edition::kService;
    b->opts.dsn = b->server->DSN("convoy");
    b->opts.dsnWithoutDB = b->server->DSN("");
    b->opts.storeKeyFile = b->dir->file("store.key");
  }
  return b;
}

Result<sql::ResultSet> StoreBackend::Raw(const std::string& query) const {
  auto self = const_cast<StoreBackend*>(this);
  if (!raw_) {
    sql::Dialector d = name == "sqlite" ? sql::SqliteDialector(*server::db::ToolStorePath(opts.workDir))
                                        : sql::MysqlDialector("mysql", opts.dsn);
    CONVOY_ASSIGN_OR_RETURN(self->raw_, sql::Orm::Open(d));
  }
  return raw_->WithContext(Background()).Raw(query).Scan();
}

Error StoreBackend::Exec(const std::string& query) const {
  CONVOY_TRY(Raw("select 1"));
  auto r = raw_->WithContext(Background()).Exec(query);
  return r ? Error{} : r.error();
}

}  // namespace convoy::tests
