#include "lib/platform/sql/mysql_driver.h"

#include <mysql.h>
#include <errmsg.h>

#include <cstring>
#include <mutex>

#include "lib/platform/duration.h"
#include "lib/platform/sql/dsn.h"

namespace convoy::sql {
namespace {

// Server messages quote the offending value for some errors ("Duplicate entry
// 'k' for key ...", "Incorrect integer value: 'x' ..."); values never reach an
// error text, so the quoted value is replaced by "?".
std::string withoutValue(std::string msg, unsigned number) {
  size_t at = std::string::npos;
  if (number == kMysqlDuplicateEntry) at = msg.find("entry '");
  if (at != std::string::npos) {
    at += 6;
  } else if ((at = msg.find("value: '")) != std::string::npos) {
    at += 7;
  } else {
    return msg;
  }
  // The value ends at the last "' for " (values may hold quotes).
  size_t end = msg.rfind("' for ");
  if (end == std::string::npos || end < at) end = msg.rfind('\'');
  if (end == std::string::npos || end <= at) return msg;
  return msg.substr(0, at + 1) + "?" + msg.substr(end);
}

Error makeError(unsigned number, const char* message) {
  std::string msg = withoutValue(message && *message ? message : "mysql error", number);
  if (number == CR_SERVER_GONE_ERROR || number == CR_SERVER_LOST)
    return Error::Make(msg, ErrBadConn).WithCode(static_cast<int>(number));
  return ServerError(static_cast<int>(number), msg, number == kMysqlDuplicateEntry);
}
Error connError(MYSQL* m) { return makeError(mysql_errno(m), mysql_error(m)); }
Error stmtError(MYSQL_STMT* s) { return makeError(mysql_stmt_errno(s), mysql_stmt_error(s)); }

bool isIntType(enum_field_types t) {
  switch (t) {
    case MYSQL_TYPE_TINY: case MYSQL_TYPE_SHORT: case MYSQL_TYPE_LONG: case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG: case MYSQL_TYPE_YEAR: case MYSQL_TYPE_BIT:
      return t != MYSQL_TYPE_BIT;
    default:
      return false;
  }
}
bool isFloatType(enum_field_types t) { return t == MYSQL_TYPE_FLOAT || t == MYSQL_TYPE_DOUBLE; }

Value textValue(const char* p, unsigned long len, enum_field_types t) {
  if (!p) return Null{};
  std::string s(p, len);
  if (isIntType(t)) {
    if (!s.empty() && s[0] == '-') return static_cast<int64_t>(std::strtoll(s.c_str(), nullptr, 10));
    return static_cast<int64_t>(std::strtoull(s.c_str(), nullptr, 10));
  }
  if (isFloatType(t)) return std::strtod(s.c_str(), nullptr);
  return s;
}

// Rows of a plain (unprepared) query, buffered on the client.
class TextRows final : public Rows {
 public:
  explicit TextRows(MYSQL_RES* res) : res_(res) {
    if (!res_) return;
    unsigned n = mysql_num_fields(res_);
    MYSQL_FIELD* f = mysql_fetch_fields(res_);
    for (unsigned i = 0; i < n; ++i) {
      cols_.emplace_back(f[i].name);
      types_.push_back(f[i].type);
    }
  }
  ~TextRows() override { Close(); }
  const std::vector<std::string>& Columns() const override { return cols_; }
  Result<bool> Next(std::vector<Value>& row) override {
    if (!res_) return false;
    MYSQL_ROW r = mysql_fetch_row(res_);
    if (!r) return false;
    unsigned long* lens = mysql_fetch_lengths(res_);
    row.resize(cols_.size());
    for (size_t i = 0; i < cols_.size(); ++i) row[i] = textValue(r[i], lens[i], types_[i]);
    return true;
  }
  Error Close() override {
    if (res_) mysql_free_result(res_);
    res_ = nullptr;
    return {};
  }

 private:
  MYSQL_RES* res_;
  std::vector<std::string> cols_;
  std::vector<enum_field_types> types_;
};

// Binds arguments to a prepared statement; the storage lives as long as the binder.
struct ParamBinder {
  std::vector<MYSQL_BIND> binds;
  std::vector<long long> ints;
  std::vector<double> dbls;
  std::vector<unsigned long> lens;

  void bind(const std::vector<Value>& args) {
    size_t n = args.size();
    binds.assign(n, MYSQL_BIND{});
    ints.assign(n, 0);
    dbls.assign(n, 0);
    lens.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
      MYSQL_BIND& b = binds[i];
      const Value& v = args[i];
      switch (v.index()) {
        case 0: b.buffer_type = MYSQL_TYPE_NULL; break;
        case 1:
          ints[i] = std::get<int64_t>(v);
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &ints[i];
          break;
        case 2:
          dbls[i] = std::get<double>(v);
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &dbls[i];
          break;
        default: {
          const auto& s = std::get<std::string>(v);
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = const_cast<char*>(s.data());
          b.buffer_length = s.size();
          lens[i] = s.size();
          b.length = &lens[i];
        }
      }
    }
  }
};

class StmtRows final : public Rows {
 public:
  StmtRows(MYSQL_STMT* st, MYSQL_RES* meta) : st_(st), meta_(meta) {
    unsigned n = mysql_num_fields(meta_);
    MYSQL_FIELD* f = mysql_fetch_fields(meta_);
    binds_.assign(n, MYSQL_BIND{});
    lens_.assign(n, 0);
    nulls_.assign(n, 0);
    ints_.assign(n, 0);
    dbls_.assign(n, 0);
    bufs_.resize(n);
    for (unsigned i = 0; i < n; ++i) {
      cols_.emplace_back(f[i].name);
      types_.push_back(f[i].type);
      MYSQL_BIND& b = binds_[i];
      b.length = &lens_[i];
      b.is_null = &nulls_[i];
      if (isIntType(f[i].type)) {
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &ints_[i];
        b.is_unsigned = (f[i].flags & UNSIGNED_FLAG) != 0;
      } else if (isFloatType(f[i].type)) {
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &dbls_[i];
      } else {
        bufs_[i].resize(std::max<unsigned long>(f[i].max_length, 1));
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = bufs_[i].data();
        b.buffer_length = bufs_[i].size();
      }
    }
    bindErr_ = mysql_stmt_bind_result(st_, binds_.data()) != 0;
  }
  ~StmtRows() override { Close(); }
  const std::vector<std::string>& Columns() const override { return cols_; }
  Result<bool> Next(std::vector<Value>& row) override {
    if (!st_) return false;
    if (bindErr_) return Unexpected(stmtError(st_));
    int rc = mysql_stmt_fetch(st_);
    if (rc == MYSQL_NO_DATA) return false;
    if (rc == 1) return Unexpected(stmtError(st_));
    row.resize(cols_.size());
    for (size_t i = 0; i < cols_.size(); ++i) {
      if (nulls_[i]) {
        row[i] = Null{};
      } else if (binds_[i].buffer_type == MYSQL_TYPE_LONGLONG) {
        row[i] = static_cast<int64_t>(ints_[i]);
      } else if (binds_[i].buffer_type == MYSQL_TYPE_DOUBLE) {
        row[i] = dbls_[i];
      } else {
        row[i] = std::string(bufs_[i].data(), std::min<unsigned long>(lens_[i], bufs_[i].size()));
      }
    }
    return true;
  }
  Error Close() override {
    if (!st_) return {};
    mysql_free_result(meta_);
    mysql_stmt_free_result(st_);
    st_ = nullptr;
    return {};
  }

 private:
  MYSQL_STMT* st_;
  MYSQL_RES* meta_;
  bool bindErr_ = false;
  std::vector<std::string> cols_;
  std::vector<enum_field_types> types_;
  std::vector<MYSQL_BIND> binds_;
  std::vector<unsigned long> lens_;
  std::vector<my_bool> nulls_;
  std::vector<long long> ints_;
  std::vector<double> dbls_;
  std::vector<std::vector<char>> bufs_;
};

class MysqlStmt final : public Stmt {
 public:
  explicit MysqlStmt(MYSQL_STMT* st) : st_(st) {}
  ~MysqlStmt() override { Close(); }
  int NumInput() const override { return static_cast<int>(mysql_stmt_param_count(st_)); }
  Result<ExecResult> Exec(const Context& ctx, const std::vector<Value>& args) override {
    CONVOY_TRY(run(ctx, args));
    ExecResult r{static_cast<int64_t>(mysql_stmt_insert_id(st_)),
                 static_cast<int64_t>(mysql_stmt_affected_rows(st_))};
    // A statement that returned rows (rare for Exec) is drained.
    mysql_stmt_free_result(st_);
    return r;
  }
  Result<std::unique_ptr<Rows>> Query(const Context& ctx, const std::vector<Value>& args) override {
    CONVOY_TRY(run(ctx, args));
    MYSQL_RES* meta = mysql_stmt_result_metadata(st_);
    if (!meta) return std::unique_ptr<Rows>(new TextRows(nullptr));
    my_bool on = 1;
    mysql_stmt_attr_set(st_, STMT_ATTR_UPDATE_MAX_LENGTH, &on);
    if (mysql_stmt_store_result(st_) != 0) {
      mysql_free_result(meta);
      return Unexpected(stmtError(st_));
    }
    // The field lengths are known only after storing; re-read the metadata.
    mysql_free_result(meta);
    meta = mysql_stmt_result_metadata(st_);
    return std::unique_ptr<Rows>(new StmtRows(st_, meta));
  }
  Error Close() override {
    if (st_) mysql_stmt_close(st_);
    st_ = nullptr;
    return {};
  }

 private:
  Error run(const Context& ctx, const std::vector<Value>& args) {
    if (ctx.Done()) return ctx.Err();
    if (args.size() != mysql_stmt_param_count(st_))
      return Error::New("sql: expected " + std::to_string(mysql_stmt_param_count(st_)) + " arguments, got " +
                        std::to_string(args.size()));
    ParamBinder pb;
    pb.bind(args);
    if (!args.empty() && mysql_stmt_bind_param(st_, pb.binds.data()) != 0) return stmtError(st_);
    if (mysql_stmt_execute(st_) != 0) return stmtError(st_);
    return {};
  }
  MYSQL_STMT* st_;
};

class MysqlTx final : public Tx {
 public:
  explicit MysqlTx(MYSQL* m) : m_(m) {}
  Error Commit() override { return run("COMMIT"); }
  Error Rollback() override { return run("ROLLBACK"); }

 private:
  Error run(const char* sql) {
    if (done_) return Error::New("sql: transaction already ended");
    done_ = true;
    if (mysql_query(m_, sql) != 0) return connError(m_);
    return {};
  }
  MYSQL* m_;
  bool done_ = false;
};

class MysqlConn final : public Conn {
 public:
  explicit MysqlConn(MYSQL* m) : m_(m) {}
  ~MysqlConn() override { Close(); }

  Result<std::unique_ptr<Tx>> BeginTx(const Context& ctx, const TxOptions& opts) override {
    if (ctx.Done()) return Unexpected(ctx.Err());
    const char* sql = opts.readOnly ? "START TRANSACTION READ ONLY" : "START TRANSACTION";
    if (mysql_query(m_, sql) != 0) return Unexpected(connError(m_));
    return std::unique_ptr<Tx>(new MysqlTx(m_));
  }
  Result<std::unique_ptr<Stmt>> Prepare(const Context& ctx, const std::string& query) override {
    if (ctx.Done()) return Unexpected(ctx.Err());
    MYSQL_STMT* st = mysql_stmt_init(m_);
    if (!st) return Unexpected(connError(m_));
    if (mysql_stmt_prepare(st, query.data(), query.size()) != 0) {
      Error e = stmtError(st);
      mysql_stmt_close(st);
      return Unexpected(e);
    }
    return std::unique_ptr<Stmt>(new MysqlStmt(st));
  }
  Result<ExecResult> Exec(const Context& ctx, const std::string& query, const std::vector<Value>& args) override {
    if (!args.empty()) return Unexpected(ErrSkip);
    if (ctx.Done()) return Unexpected(ctx.Err());
    if (mysql_real_query(m_, query.data(), query.size()) != 0) return Unexpected(connError(m_));
    if (MYSQL_RES* res = mysql_store_result(m_)) mysql_free_result(res);
    return ExecResult{static_cast<int64_t>(mysql_insert_id(m_)), static_cast<int64_t>(mysql_affected_rows(m_))};
  }
  Result<std::unique_ptr<Rows>> Query(const Context& ctx, const std::string& query,
                                      const std::vector<Value>& args) override {
    if (!args.empty()) return Unexpected(ErrSkip);
    if (ctx.Done()) return Unexpected(ctx.Err());
    if (mysql_real_query(m_, query.data(), query.size()) != 0) return Unexpected(connError(m_));
    MYSQL_RES* res = mysql_store_result(m_);
    if (!res && mysql_field_count(m_) != 0) return Unexpected(connError(m_));
    return std::unique_ptr<Rows>(new TextRows(res));
  }
  Error Ping(const Context& ctx) override {
    if (ctx.Done()) return ctx.Err();
    if (mysql_ping(m_) != 0) return connError(m_);
    return {};
  }
  Error ResetSession(const Context&) override { return {}; }
  Error Close() override {
    if (m_) mysql_close(m_);
    m_ = nullptr;
    return {};
  }

 private:
  MYSQL* m_;
};

unsigned timeoutSeconds(const DSNConfig& c, const char* key) {
  std::string v = c.Param(key);
  if (v.empty()) return 0;
  auto d = ParseDuration(v);
  if (!d) return 0;
  auto s = std::chrono::duration_cast<std::chrono::seconds>(*d).count();
  return s <= 0 ? 1 : static_cast<unsigned>(s);
}

class MysqlDriver final : public Driver {
 public:
  MysqlDriver() { mysql_library_init(0, nullptr, nullptr); }
  Result<std::unique_ptr<Conn>> Open(const std::string& dsn) override {
    CONVOY_ASSIGN_OR_RETURN(DSNConfig c, ParseDSN(dsn));
    MYSQL* m = mysql_init(nullptr);
    if (!m) return Unexpected(Error::New("mysql: out of memory"));
    std::string charset = c.Param("charset");
    // Three-byte utf8 cannot hold every character of object keys.
    if (charset.empty() || charset == "utf8" || charset == "utf8mb3") charset = "utf8mb4";
    mysql_options(m, MYSQL_SET_CHARSET_NAME, charset.c_str());
    my_bool off = 0;
    mysql_options(m, MYSQL_OPT_RECONNECT, &off);
    if (unsigned t = timeoutSeconds(c, "timeout")) mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &t);
    if (unsigned t = timeoutSeconds(c, "readTimeout")) mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &t);
    if (unsigned t = timeoutSeconds(c, "writeTimeout")) mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &t);
    std::string host = "127.0.0.1";
    unsigned port = 3306;
    const char* socket = nullptr;
    if (c.net == "unix") {
      host = "localhost";
      socket = c.addr.c_str();
    } else if (!c.addr.empty()) {
      auto colon = c.addr.rfind(':');
      host = c.addr.substr(0, colon);
      if (colon != std::string::npos) port = static_cast<unsigned>(std::atoi(c.addr.c_str() + colon + 1));
    }
    if (!mysql_real_connect(m, host.c_str(), c.user.c_str(), c.passwd.c_str(),
                            c.dbName.empty() ? nullptr : c.dbName.c_str(), port, socket, 0)) {
      Error e = connError(m);
      mysql_close(m);
      return Unexpected(e);
    }
    return std::unique_ptr<Conn>(new MysqlConn(m));
  }
};

}  // namespace

std::shared_ptr<Driver> NewMysqlDriver() { return std::make_shared<MysqlDriver>(); }

}  // namespace convoy::sql
