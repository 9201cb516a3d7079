#include "lib/mysql/orvt_conn.h"

#include "lib/mysql/orvt_hint.h"
#include "lib/mysql/orvt_middleware.h"
#include "lib/mysql/orvt_package.h"
#include "lib/platform/duration.h"

namespace convoy::mysql::orvtmysql {
namespace {

const Error ErrWrappedStmt = Error::New("[orvtmysql] wrapped stmt is not mysqlStmt");
const Error ErrWrappedRows = Error::New("[orvtmysql] wrapped rows is not mysqlRows");
const Error ErrWrappedConn = Error::New("[orvtmysql] wrapped connection is not mysqlConnection");

// Rows whose chain ends when they are closed; each row read (and each
// failed read) counts as one row affected.
class rows final : public sql::Rows {
 public:
  rows(std::unique_ptr<sql::Rows> wrapped, Connection* conn, std::function<void()> finishHook)
      : wrapped_(std::move(wrapped)), conn_(conn), finishHook_(std::move(finishHook)) {}
  ~rows() override { Close(); }

  const std::vector<std::string>& Columns() const override { return wrapped_->Columns(); }
  Result<bool> Next(std::vector<sql::Value>& row) override {
    auto r = wrapped_->Next(row);
    if (conn_ && !(r && !*r)) {
      if (!r) conn_->recordErr(r.error());
      conn_->incrRowsAffected(1);
    }
    return r;
  }
  Error Close() override {
    if (finishHook_) {
      auto hook = std::move(finishHook_);
      finishHook_ = nullptr;
      hook();
    }
    return wrapped_ ? wrapped_->Close() : Error{};
  }

 private:
  std::unique_ptr<sql::Rows> wrapped_;
  Connection* conn_;
  std::function<void()> finishHook_;
};

class stmt final : public sql::Stmt {
 public:
  stmt(Connection* conn, std::unique_ptr<sql::Stmt> wrapped, std::string sql)
      : wrapped_(std::move(wrapped)), conn_(conn), sql_(std::move(sql)) {}

  int NumInput() const override { return wrapped_->NumInput(); }
  Result<sql::ExecResult> Exec(const Context& ctx, const std::vector<sql::Value>& args) override {
    conn_->sqlBefore(&ctx, sql_, false);
    auto r = wrapped_->Exec(ctx, args);
    conn_->recordErr(r ? Error{} : r.error());
    if (r) conn_->incrRowsAffected(r->rowsAffected);
    conn_->sqlAfter();
    if (!r) return Unexpected(testConvertErr(r.error()));
    return r;
  }
  Result<std::unique_ptr<sql::Rows>> Query(const Context& ctx, const std::vector<sql::Value>& args) override {
    conn_->sqlBefore(&ctx, sql_, false);
    auto r = wrapped_->Query(ctx, args);
    Error err = r ? (*r ? Error{} : ErrWrappedRows) : r.error();
    conn_->recordErr(err);
    if (err) {
      conn_->sqlAfter();
      return Unexpected(testConvertErr(err));
    }
    Connection* c = conn_;
    return std::unique_ptr<sql::Rows>(new rows(std::move(*r), c, [c] { c->sqlAfter(); }));
  }
  Error Close() override { return wrapped_->Close(); }

 private:
  std::unique_ptr<sql::Stmt> wrapped_;
  Connection* conn_;
  std::string sql_;
};

}  // namespace

const std::vector<middleware*>& chain() {
  static traceCompatibleMiddleWare trace;
  static metricsMiddleWare metrics;
  static const std::vector<middleware*> list{&trace, &metrics};
  return list;
}

uint16_t getErrorCode(const Error& err) {
  if (!err) return 0;
  if (Is(err, sql::ErrSkip)) return 0;
  if (int n = sql::ServerErrorNumber(err)) return static_cast<uint16_t>(n);
  return 100;
}

bool isDuplicateEntryErrCode(uint16_t code) { return code == 1062; }

void Connection::sqlBefore(const Context* ctx, const std::string& sql, bool preparing) {
  if (!ctx || !Cfg || sql.empty()) return;
  const Package& p = Pkg();
  reqTrace = std::make_unique<orvtmysql::reqTrace>();
  reqTrace->start = p.clock->Now();
  reqTrace->sql = sql;
  auto [op, end] = getOperation(sql);
  reqTrace->operation = preparing ? "prepare" : op;
  reqTrace->tableName = getTableName(p, op, sql);
  for (middleware* m : chain()) m->doBefore(ctx, this);
}

void Connection::sqlAfter() {
  if (!reqTrace) return;
  const auto& list = chain();
  for (auto it = list.rbegin(); it != list.rend(); ++it) (*it)->doAfter(this);
  reqTrace.reset();
}

void Connection::recordErr(const Error& err) {
  if (!reqTrace) return;
  reqTrace->err = err;
  reqTrace->errCode = getErrorCode(err);
  reqTrace->isError = err && !isDuplicateEntryErrCode(reqTrace->errCode);
}

void Connection::incrRowsAffected(int64_t n) {
  if (reqTrace) reqTrace->rowsAffected += n;
}

std::pair<std::string, std::string> Connection::getToAddr() const {
  if (!Cfg) return {};
  if (Pkg().sidecar) return {"mysql.sock", ""};
  const std::string& a = Cfg->addr;
  auto colon = a.rfind(':');
  if (colon == std::string::npos) return {};
  std::string host = a.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  else if (host.find(':') != std::string::npos) return {};  // an IPv6 address needs brackets
  return {host, a.substr(colon + 1)};
}

Result<std::unique_ptr<sql::Tx>> Connection::Begin() {
  Context bg = Background();
  sqlBefore(&bg, "begin", false);
  auto r = WrappedConn->Begin();
  recordErr(r ? Error{} : r.error());
  sqlAfter();
  return r;
}

Result<std::unique_ptr<sql::Tx>> Connection::BeginTx(const Context& ctx, const sql::TxOptions& opts) {
  sqlBefore(&ctx, "begin", false);
  auto r = WrappedConn->BeginTx(ctx, opts);
  recordErr(r ? Error{} : r.error());
  sqlAfter();
  return r;
}

Result<std::unique_ptr<sql::Stmt>> Connection::Prepare(const Context& ctx, const std::string& query) {
  std::string q = interpolate(ctx, query);
  sqlBefore(&ctx, q, true);
  auto r = WrappedConn->Prepare(ctx, q);
  Error err = r ? (*r ? Error{} : ErrWrappedStmt) : r.error();
  recordErr(err);
  sqlAfter();
  if (err) return Unexpected(err);
  return std::unique_ptr<sql::Stmt>(new stmt(this, std::move(*r), std::move(q)));
}

Result<sql::ExecResult> Connection::Exec(const Context& ctx, const std::string& query,
                                         const std::vector<sql::Value>& args) {
  std::string q = interpolate(ctx, query);
  if (!chainRuns(args)) return WrappedConn->Exec(ctx, q, args);
  sqlBefore(&ctx, q, false);
  auto r = WrappedConn->Exec(ctx, q, args);
  recordErr(r ? Error{} : r.error());
  if (r) incrRowsAffected(r->rowsAffected);
  sqlAfter();
  return r;
}

Result<std::unique_ptr<sql::Rows>> Connection::Query(const Context& ctx, const std::string& query,
                                                     const std::vector<sql::Value>& args) {
  std::string q = interpolate(ctx, query);
  if (!chainRuns(args)) return WrappedConn->Query(ctx, q, args);
  sqlBefore(&ctx, q, false);
  auto r = WrappedConn->Query(ctx, q, args);
  Error err = r ? (*r ? Error{} : ErrWrappedRows) : r.error();
  recordErr(err);
  if (err) {
    sqlAfter();
    return Unexpected(err);
  }
  return std::unique_ptr<sql::Rows>(new rows(std::move(*r), this, [this] { sqlAfter(); }));
}

Error Connection::Ping(const Context& ctx) {
  Context bg = Background();
  sqlBefore(&bg, "ping", false);
  Error err = WrappedConn->Ping(ctx);
  recordErr(err);
  sqlAfter();
  return err;
}

Error Connection::ResetSession(const Context& ctx) { return WrappedConn->ResetSession(ctx); }
Error Connection::Close() { return WrappedConn ? WrappedConn->Close() : Error{}; }

namespace {
// Boolean texts: 1, t, T, TRUE, true, True and 0, f, F, FALSE, false, False.
std::optional<bool> parseBool(const std::string& s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}
}  // namespace

void parseOrvtTraceParams(Connection& c, const std::optional<std::map<std::string, std::string>>& params) {
  if (!params) return;
  auto get = [&](const char* k) -> const std::string* {
    auto it = params->find(k);
    return it == params->end() ? nullptr : &it->second;
  };
  if (auto* v = get("enableSpanLog"))
    if (auto b = parseBool(*v)) c.enableSpanLog = *b;
  if (auto* v = get("enableSpanMetrics"))
    if (auto b = parseBool(*v)) c.enableSpanMetrics = *b;
  if (auto* v = get("slowRequestThreshold"))
    if (auto d = ParseDuration(*v)) c.slowRequestThreshold = *d;
}

Result<std::unique_ptr<sql::Conn>> Wrap(std::unique_ptr<sql::Conn> conn, Config cfg) {
  if (!conn) return Unexpected(ErrWrappedConn);
  auto c = std::make_unique<Connection>(std::move(conn), std::move(cfg.cfg), std::move(cfg.To));
  parseOrvtTraceParams(*c, cfg.Params);
  return std::unique_ptr<sql::Conn>(std::move(c));
}

}  // namespace convoy::mysql::orvtmysql
