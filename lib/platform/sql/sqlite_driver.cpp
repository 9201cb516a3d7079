#include "lib/platform/sql/sqlite_driver.h"

#include <sqlite3.h>

#include <string>

namespace convoy::sql {
namespace {

Error sqliteError(sqlite3* db, int rc) {
  int ext = db ? sqlite3_extended_errcode(db) : rc;
  std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  bool dup = ext == SQLITE_CONSTRAINT_UNIQUE || ext == SQLITE_CONSTRAINT_PRIMARYKEY;
  return ServerError(ext, std::move(msg), dup);
}

Error bindAll(sqlite3* db, sqlite3_stmt* st, const std::vector<Value>& args) {
  int n = sqlite3_bind_parameter_count(st);
  if (n != static_cast<int>(args.size()))
    return Error::New("sql: expected " + std::to_string(n) + " arguments, got " + std::to_string(args.size()));
  for (int i = 0; i < n; ++i) {
    const Value& v = args[i];
    int rc = SQLITE_OK;
    switch (v.index()) {
      case 0: rc = sqlite3_bind_null(st, i + 1); break;
      case 1: rc = sqlite3_bind_int64(st, i + 1, std::get<int64_t>(v)); break;
      case 2: rc = sqlite3_bind_double(st, i + 1, std::get<double>(v)); break;
      default: {
        const auto& s = std::get<std::string>(v);
        rc = sqlite3_bind_text64(st, i + 1, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
    }
    if (rc != SQLITE_OK) return sqliteError(db, rc);
  }
  return {};
}

class SqliteRows final : public Rows {
 public:
  SqliteRows(sqlite3* db, sqlite3_stmt* st, bool owned) : db_(db), st_(st), owned_(owned) {
    int n = sqlite3_column_count(st);
    for (int i = 0; i < n; ++i) cols_.emplace_back(sqlite3_column_name(st, i));
  }
  ~SqliteRows() override { Close(); }
  const std::vector<std::string>& Columns() const override { return cols_; }
  Result<bool> Next(std::vector<Value>& row) override {
    if (!st_ || done_) return false;
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_DONE) {
      done_ = true;
      return false;
    }
    if (rc != SQLITE_ROW) return Unexpected(sqliteError(db_, rc));
    row.resize(cols_.size());
    for (size_t i = 0; i < cols_.size(); ++i) {
      int c = static_cast<int>(i);
      switch (sqlite3_column_type(st_, c)) {
        case SQLITE_INTEGER: row[i] = static_cast<int64_t>(sqlite3_column_int64(st_, c)); break;
        case SQLITE_FLOAT: row[i] = sqlite3_column_double(st_, c); break;
        case SQLITE_NULL: row[i] = Null{}; break;
        default: {
          auto* p = static_cast<const char*>(sqlite3_column_blob(st_, c));
          row[i] = std::string(p ? p : "", sqlite3_column_bytes(st_, c));
        }
      }
    }
    return true;
  }
  Error Close() override {
    if (!st_) return {};
    if (owned_) sqlite3_finalize(st_);
    else sqlite3_reset(st_);
    st_ = nullptr;
    return {};
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_;
  bool owned_;
  bool done_ = false;
  std::vector<std::string> cols_;
};

Result<ExecResult> stepExec(sqlite3* db, sqlite3_stmt* st) {
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return Unexpected(sqliteError(db, rc));
  return ExecResult{sqlite3_last_insert_rowid(db), sqlite3_changes64(db)};
}

class SqliteStmt final : public Stmt {
 public:
  SqliteStmt(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
  ~SqliteStmt() override { Close(); }
  int NumInput() const override { return sqlite3_bind_parameter_count(st_); }
  Result<ExecResult> Exec(const Context& ctx, const std::vector<Value>& args) override {
    if (ctx.Done()) return Unexpected(ctx.Err());
    sqlite3_reset(st_);
    CONVOY_TRY(bindAll(db_, st_, args));
    auto r = stepExec(db_, st_);
    sqlite3_reset(st_);
    return r;
  }
  Result<std::unique_ptr<Rows>> Query(const Context& ctx, const std::vector<Value>& args) override {
    if (ctx.Done()) return Unexpected(ctx.Err());
    sqlite3_reset(st_);
    CONVOY_TRY(bindAll(db_, st_, args));
    return std::unique_ptr<Rows>(new SqliteRows(db_, st_, false));
  }
  Error Close() override {
    if (st_) sqlite3_finalize(st_);
    st_ = nullptr;
    return {};
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_;
};

class SqliteConn;

class SqliteTx final : public Tx {
 public:
  explicit SqliteTx(sqlite3* db) : db_(db) {}
  Error Commit() override { return run("COMMIT"); }
  Error Rollback() override { return run("ROLLBACK"); }

 private:
  Error run(const char* sql) {
    if (done_) return Error::New("sql: transaction already ended");
    done_ = true;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return sqliteError(db_, rc);
    return {};
  }
  sqlite3* db_;
  bool done_ = false;
};

class SqliteConn final : public Conn {
 public:
  explicit SqliteConn(sqlite3* db) : db_(db) {}
  ~SqliteConn() override { Close(); }

  Result<std::unique_ptr<Tx>> BeginTx(const Context& ctx, const TxOptions& opts) override {
    if (ctx.Done()) return Unexpected(ctx.Err());
    // A writing transaction takes the write lock up front, so two of them
    // never both read and then fail to upgrade.
    const char* sql = opts.readOnly ? "BEGIN" : "BEGIN IMMEDIATE";
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return Unexpected(sqliteError(db_, rc));
    return std::unique_ptr<Tx>(new SqliteTx(db_));
  }
  Result<std::unique_ptr<Stmt>> Prepare(const Context& ctx, const std::string& query) override {
    if (ctx.Done()) return Unexpected(ctx.Err());
    CONVOY_ASSIGN_OR_RETURN(sqlite3_stmt * st, prepare(query));
    return std::unique_ptr<Stmt>(new SqliteStmt(db_, st));
  }
  // Statements with arguments are prepared by the caller (which keeps them).
  Result<ExecResult> Exec(const Context& ctx, const std::string& query, const std::vector<Value>& args) override {
    if (!args.empty()) return Unexpected(ErrSkip);
    if (ctx.Done()) return Unexpected(ctx.Err());
    if (args.empty() && query.find(';') != std::string::npos) {
      // Several statements in one text (schema scripts).
      int rc = sqlite3_exec(db_, query.c_str(), nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) return Unexpected(sqliteError(db_, rc));
      return ExecResult{sqlite3_last_insert_rowid(db_), sqlite3_changes64(db_)};
    }
    CONVOY_ASSIGN_OR_RETURN(sqlite3_stmt * st, prepare(query));
    Error e = bindAll(db_, st, args);
    Result<ExecResult> r = e ? Result<ExecResult>(Unexpected(e)) : stepExec(db_, st);
    sqlite3_finalize(st);
    return r;
  }
  Result<std::unique_ptr<Rows>> Query(const Context& ctx, const std::string& query,
                                      const std::vector<Value>& args) override {
    if (!args.empty()) return Unexpected(ErrSkip);
    if (ctx.Done()) return Unexpected(ctx.Err());
    CONVOY_ASSIGN_OR_RETURN(sqlite3_stmt * st, prepare(query));
    if (Error e = bindAll(db_, st, args)) {
      sqlite3_finalize(st);
      return Unexpected(e);
    }
    return std::unique_ptr<Rows>(new SqliteRows(db_, st, true));
  }
  Error Ping(const Context& ctx) override { return ctx.Done() ? ctx.Err() : Error{}; }
  Error ResetSession(const Context&) override {
    // A connection returned inside an open transaction is unusable for the next caller.
    if (!sqlite3_get_autocommit(db_)) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return {};
  }
  Error Close() override {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    return {};
  }

 private:
  Result<sqlite3_stmt*> prepare(const std::string& query) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, query.c_str(), static_cast<int>(query.size()), &st, nullptr);
    if (rc != SQLITE_OK) return Unexpected(sqliteError(db_, rc));
    if (!st) return Unexpected(Error::New("sql: empty statement"));
    return st;
  }
  sqlite3* db_;
};

class SqliteDriver final : public Driver {
 public:
  Result<std::unique_ptr<Conn>> Open(const std::string& dsn) override {
    std::string path = dsn;
    int busyMs = 5000;
    if (auto q = dsn.find("?_busy_timeout="); q != std::string::npos) {
      busyMs = std::atoi(dsn.c_str() + q + 15);
      path = dsn.substr(0, q);
    }
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
      Error e = sqliteError(db, rc);
      sqlite3_close_v2(db);
      return Unexpected(Wrap(e, "open sqlite database"));
    }
    sqlite3_busy_timeout(db, busyMs);
    sqlite3_extended_result_codes(db, 1);
    rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      Error e = sqliteError(db, rc);
      sqlite3_close_v2(db);
      return Unexpected(Wrap(e, "open sqlite database"));
    }
    return std::unique_ptr<Conn>(new SqliteConn(db));
  }
};

}  // namespace

std::shared_ptr<Driver> NewSqliteDriver() { return std::make_shared<SqliteDriver>(); }

}  // namespace convoy::sql
