#include "lib/platform/sql/orm.h"

#include <ctime>

#include "lib/logging/logs/default_logger.h"
#include "lib/platform/format.h"

namespace convoy::sql {

const Error ErrRecordNotFound = Error::New("record not found");
const Error ErrMissingWhereClause = Error::New("update or delete without conditions");
const Error ErrInvalidColumn = Error::New("invalid column name");

// ---- default logger ----------------------------------------------------------

namespace {

class BuiltinLogger final : public OrmLogger {
 public:
  explicit BuiltinLogger(int level) : level_(level) {}
  std::shared_ptr<OrmLogger> LogMode(int level) const override { return std::make_shared<BuiltinLogger>(level); }
  void Info(const Context& ctx, std::string_view msg) const override {
    if (level_ >= LogInfo) logs::CtxInfo(ctx, "%s", std::string(msg));
  }
  void Warn(const Context& ctx, std::string_view msg) const override {
    if (level_ >= LogWarn) logs::CtxWarn(ctx, "%s", std::string(msg));
  }
  void Error(const Context& ctx, std::string_view msg) const override {
    if (level_ >= LogError) logs::CtxError(ctx, "%s", std::string(msg));
  }
  void Trace(const Context& ctx, TimePoint begin, const std::function<std::pair<std::string, int64_t>()>& fc,
             const convoy::Error& err) const override {
    if (level_ <= LogSilent) return;
    if (err && !Is(err, ErrRecordNotFound)) {
      auto [sql, rows] = fc();
      double ms = std::chrono::duration<double, std::milli>(RealClock().Now() - begin).count();
      logs::CtxError(ctx, "statement %s failed after %.3f ms (%d rows): %s", sql, ms, rows, err.Text());
    } else if (level_ >= LogInfo) {
      auto [sql, rows] = fc();
      double ms = std::chrono::duration<double, std::milli>(RealClock().Now() - begin).count();
      logs::CtxInfo(ctx, "statement %s took %.3f ms (%d rows)", sql, ms, rows);
    }
  }

 private:
  int level_;
};

bool isBareColumn(const std::string& s) { return IsIdentifier(s); }

}  // namespace

std::shared_ptr<OrmLogger> DefaultOrmLogger() {
  static const std::shared_ptr<OrmLogger> l = std::make_shared<BuiltinLogger>(LogWarn);
  return l;
}

// ---- callbacks -------------------------------------------------------------------

void Callbacks::Register(Chain chain, const std::string& name, Callback fn) {
  std::lock_guard lk(mu_);
  auto& slot = chains_[static_cast<int>(chain)];
  auto next = std::make_shared<List>(slot ? *slot : List{});
  bool replaced = false;
  for (auto& [n, f] : *next)
    if (n == name) {
      f = fn;
      replaced = true;
    }
  if (!replaced) next->emplace_back(name, std::move(fn));
  slot = std::move(next);
}

void Callbacks::Remove(Chain chain, const std::string& name) {
  std::lock_guard lk(mu_);
  auto& slot = chains_[static_cast<int>(chain)];
  if (!slot) return;
  auto next = std::make_shared<List>(*slot);
  std::erase_if(*next, [&](auto& p) { return p.first == name; });
  slot = std::move(next);
}

void Callbacks::Run(Chain chain, Statement& st) const {
  std::shared_ptr<const List> list;
  {
    std::lock_guard lk(mu_);
    list = chains_[static_cast<int>(chain)];
  }
  if (!list) return;
  for (const auto& [n, f] : *list) {
    f(st);
    if (st.error) return;
  }
}

std::vector<std::string> Callbacks::Names(Chain chain) const {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  if (auto& list = chains_[static_cast<int>(chain)])
    for (const auto& [n, f] : *list) out.push_back(n);
  return out;
}

// ---- opening -----------------------------------------------------------------------

Dialector MysqlDialector(std::string driverName, std::string dsn) {
  return {"mysql", std::move(driverName), std::move(dsn), nullptr};
}
Dialector SqliteDialector(std::string path) { return {"sqlite", "sqlite3", std::move(path), nullptr}; }

std::string NamingStrategy::TableName(const std::string& name) const {
  if (singularTable || name.empty()) return tablePrefix + name;
  std::string s = name;
  char last = s.back();
  auto ends = [&](std::string_view suf) { return s.size() >= suf.size() && s.ends_with(suf); };
  if (last == 'y' && s.size() > 1 && std::string_view("aeiou").find(s[s.size() - 2]) == std::string_view::npos) {
    s.pop_back();
    s += "ies";
  } else if (last == 's' || last == 'x' || ends("ch") || ends("sh")) {
    s += "es";
  } else {
    s += "s";
  }
  return tablePrefix + s;
}

Result<std::shared_ptr<Orm>> Orm::Open(Dialector d, OrmConfig cfg) {
  std::shared_ptr<Orm> o(new Orm());
  if (d.dialect == "mysql") o->dialect_ = NewMysqlDialect();
  else if (d.dialect == "sqlite") o->dialect_ = NewSqliteDialect();
  else return Unexpected(Error::New("unknown dialect " + d.dialect));
  if (!cfg.logger) cfg.logger = DefaultOrmLogger();
  if (!cfg.clock) cfg.clock = &RealClock();
  o->cfg_ = std::move(cfg);
  if (d.conn) {
    o->pool_ = d.conn;
  } else {
    CONVOY_ASSIGN_OR_RETURN(o->pool_, DB::Open(d.driverName, d.dsn, o->cfg_.clock));
    // Opening checks that the server answers, as callers expect a bad DSN to fail here.
    if (Error e = o->pool_->Ping(Background())) {
      o->pool_->Close();
      return Unexpected(e);
    }
  }
  return o;
}

std::shared_ptr<OrmLogger> Orm::Logger() const {
  std::lock_guard lk(loggerMu_);
  return cfg_.logger;
}

void Orm::SetLogger(std::shared_ptr<OrmLogger> l) {
  std::lock_guard lk(loggerMu_);
  cfg_.logger = std::move(l);
}

std::string Orm::TableName(const ModelBase& m) const {
  if (!m.FixedTable().empty()) return m.FixedTable();
  if (cfg_.customNaming) return cfg_.customNaming(m.Name());
  return cfg_.naming.TableName(m.Name());
}

Session Orm::WithContext(const Context& ctx) { return Session(shared_from_this(), ctx, cfg_.dryRun); }
Session Orm::DryRunSession(const Context& ctx) { return Session(shared_from_this(), ctx, true); }

Error Orm::Use(std::shared_ptr<Resolver> r) {
  CONVOY_TRY(r->install(*this));
  resolver_ = std::move(r);
  return {};
}

// ---- resolver --------------------------------------------------------------------

Error Resolver::install(Orm& orm) {
  std::lock_guard lk(mu_);
  primary_ = orm.pool_;
  pools_.clear();
  for (const auto& d : replicas_) {
    std::shared_ptr<DB> db = d.conn;
    if (!db) {
      CONVOY_ASSIGN_OR_RETURN(db, DB::Open(d.driverName, d.dsn, orm.cfg_.clock));
    }
    pools_.push_back(std::move(db));
  }
  apply();
  return {};
}

void Resolver::apply() {
  std::vector<std::shared_ptr<DB>> all = pools_;
  if (primary_) all.push_back(primary_);
  for (auto& db : all) {
    if (lifetime_) db->SetConnMaxLifetime(*lifetime_);
    if (open_) db->SetMaxOpenConns(*open_);
    if (idle_) db->SetMaxIdleConns(*idle_);
  }
}

Resolver& Resolver::SetConnMaxLifetime(Duration d) {
  std::lock_guard lk(mu_);
  lifetime_ = d;
  apply();
  return *this;
}
Resolver& Resolver::SetMaxIdleConns(int n) {
  std::lock_guard lk(mu_);
  idle_ = n;
  apply();
  return *this;
}
Resolver& Resolver::SetMaxOpenConns(int n) {
  std::lock_guard lk(mu_);
  open_ = n;
  apply();
  return *this;
}

std::shared_ptr<DB> Resolver::pickReplica() {
  std::lock_guard lk(mu_);
  if (pools_.empty()) return primary_;
  return pools_[next_.fetch_add(1) % pools_.size()];
}

// ---- placeholders ------------------------------------------------------------------

Result<std::string> ExpandPlaceholders(const std::string& text, const std::vector<Arg>& args,
                                       std::vector<Value>& vars) {
  std::string out;
  out.reserve(text.size() + 8);
  size_t next = 0;
  char quote = 0;
  for (char c : text) {
    if (quote) {
      out += c;
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      quote = c;
      out += c;
      continue;
    }
    if (c != '?') {
      out += c;
      continue;
    }
    if (next >= args.size()) return Unexpected(Error::New("sql: more placeholders than arguments"));
    const Arg& a = args[next++];
    if (!a.isList) {
      out += '?';
      vars.push_back(a.value);
    } else if (a.list.empty()) {
      out += "(NULL)";
    } else {
      out += '(';
      for (size_t i = 0; i < a.list.size(); ++i) {
        out += i ? ",?" : "?";
        vars.push_back(a.list[i]);
      }
      out += ')';
    }
  }
  if (next != args.size()) return Unexpected(Error::New("sql: more arguments than placeholders"));
  return out;
}

// ---- session builders --------------------------------------------------------------

Session::Session(std::shared_ptr<Orm> orm, Context ctx, bool dryRun)
    : orm_(std::move(orm)), ctx_(std::move(ctx)), dryRun_(dryRun), shared_(std::make_shared<Shared>()) {}

Session Session::Table(const std::string& nameOrExpr) const {
  Session s = *this;
  if (isBareColumn(nameOrExpr) && nameOrExpr.find('.') == std::string::npos) {
    s.table_ = nameOrExpr;
    s.tableExpr_.clear();
  } else {
    s.tableExpr_ = nameOrExpr;
    s.table_.clear();
  }
  return s;
}

Session Session::Where(const std::string& cond, std::vector<Arg> args) const {
  Session s = *this;
  if (isBareColumn(cond) && args.size() == 1) {
    // A bare column name: equality, or IN for a list.
    std::string text = cond + (args[0].isList ? " IN ?" : " = ?");
    s.where_.push_back({std::move(text), std::move(args)});
  } else {
    s.where_.push_back({cond, std::move(args)});
  }
  return s;
}

Session Session::WhereEq(const std::map<std::string, Arg>& eq) const {
  Session s = *this;
  for (const auto& [k, v] : eq) {
    if (!IsIdentifier(k)) {
      // An invalid name makes every statement of this handle fail.
      s.where_.push_back({"\x01" + std::string("invalid"), {}});
      continue;
    }
    s.where_.push_back({orm_->GetDialect().Quote(k) + (v.isList ? " IN ?" : " = ?"), {v}});
  }
  return s;
}

Session Session::Select(const std::string& cols) const {
  Session s = *this;
  s.select_ = cols;
  return s;
}
Session Session::Order(const std::string& order) const {
  Session s = *this;
  s.order_ = s.order_.empty() ? order : s.order_ + "," + order;
  return s;
}
Session Session::Group(const std::string& group) const {
  Session s = *this;
  s.group_ = group;
  return s;
}
Session Session::Joins(const std::string& join, std::vector<Arg> args) const {
  Session s = *this;
  s.joins_.push_back({join, std::move(args)});
  return s;
}
Session Session::Offset(int64_t n) const {
  Session s = *this;
  s.offset_ = n;
  return s;
}
Session Session::Limit(int64_t n) const {
  Session s = *this;
  s.limit_ = n;
  return s;
}
Session Session::Distinct() const {
  Session s = *this;
  s.distinct_ = true;
  return s;
}
Session Session::Unscoped() const {
  Session s = *this;
  s.unscoped_ = true;
  return s;
}
Session Session::ForUpdate() const {
  Session s = *this;
  s.forUpdate_ = true;
  return s;
}
Session Session::TableOptions(const std::string& opts) const {
  Session s = *this;
  s.tableOptions_ = opts;
  return s;
}
Session Session::Raw(const std::string& sql, std::vector<Arg> args) const {
  Session s = *this;
  s.hasRaw_ = true;
  s.raw_ = {sql, std::move(args)};
  return s;
}

Statement Session::LastStatement() const {
  std::lock_guard lk(shared_->mu);
  return shared_->last;
}

void Session::remember(const Statement& st) const {
  std::lock_guard lk(shared_->mu);
  shared_->last = st;
}

std::string Session::now() const {
  auto t = orm_->cfg_.clock->Now();
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(t);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - secs).count();
  std::time_t tt = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return Sprintf("%s.%03d", buf, static_cast<int>(ms));
}

// ---- building ------------------------------------------------------------------------

Statement Session::newStatement(const ModelBase* m) const {
  Statement st;
  st.ctx = ctx_;
  st.dryRun = dryRun_;
  st.model = m;
  st.tableExpr = tableExpr_;
  st.table = table_;
  if (st.table.empty() && st.tableExpr.empty() && m) st.table = orm_->TableName(*m);
  return st;
}

std::string Session::from(const Statement& st) const {
  return st.tableExpr.empty() ? orm_->GetDialect().Quote(st.table) : st.tableExpr;
}

Result<std::string> Session::whereSQL(const ModelBase* m, std::vector<Value>& vars, bool soft) const {
  std::string out;
  for (const auto& c : where_) {
    if (!c.text.empty() && c.text[0] == '\x01') return Unexpected(ErrInvalidColumn);
    CONVOY_ASSIGN_OR_RETURN(std::string t, ExpandPlaceholders(c.text, c.args, vars));
    out += out.empty() ? " WHERE (" : " AND (";
    out += t + ")";
  }
  if (soft && m && m->SoftDelete() && !unscoped_) {
    out += out.empty() ? " WHERE " : " AND ";
    out += orm_->GetDialect().Quote("deleted_at") + " IS NULL";
  }
  return out;
}

Result<std::string> Session::buildSelect(const Statement& st, std::vector<Value>& vars, bool count, int64_t limit,
                                         bool orderByPrimary) const {
  if (limit == -2) limit = limit_;
  const Dialect& d = orm_->GetDialect();
  std::string s = "SELECT ";
  if (count) {
    if (distinct_ && !select_.empty()) s += "count(DISTINCT " + select_ + ")";
    else s += "count(*)";
  } else {
    if (distinct_) s += "DISTINCT ";
    s += select_.empty() ? "*" : select_;
  }
  s += " FROM " + from(st);
  for (const auto& j : joins_) {
    CONVOY_ASSIGN_OR_RETURN(std::string t, ExpandPlaceholders(j.text, j.args, vars));
    s += " " + t;
  }
  CONVOY_ASSIGN_OR_RETURN(std::string w, whereSQL(st.model, vars, true));
  s += w;
  if (!group_.empty()) s += " GROUP BY " + group_;
  if (count) return s;
  if (!order_.empty()) {
    s += " ORDER BY " + order_;
  } else if (orderByPrimary && st.model && st.model->Primary()) {
    // Qualified by the table as the callbacks left it.
    s += " ORDER BY " + (st.tableExpr.empty() ? d.Quote(st.table) + "." : std::string()) +
         d.Quote(st.model->Primary()->name);
  }
  s += d.LimitSQL(limit, offset_);
  if (forUpdate_ && tx_) s += d.ForUpdateSQL();
  return s;
}

// ---- running ---------------------------------------------------------------------------

Queryer& Session::target(bool read) const {
  if (tx_) return *tx_;
  if (read && orm_->resolver_) return *orm_->resolver_->pickReplica();
  return *orm_->pool_;
}

void Session::trace(const Statement& st, TimePoint begin, int64_t rows, const convoy::Error& err) const {
  auto logger = orm_->Logger();
  if (!logger) return;
  logger->Trace(st.ctx, begin, [&] { return std::make_pair(st.sql, rows); }, err);
}

Result<ResultSet> Session::runQuery(Chain, Statement& st, bool read) const {
  TimePoint begin = orm_->cfg_.clock->Now();
  if (st.dryRun) {
    remember(st);
    return ResultSet{};
  }
  auto r = target(read).Query(st.ctx, st.sql, st.vars);
  int64_t rows = r ? static_cast<int64_t>(r->rows.size()) : 0;
  trace(st, begin, rows, r ? convoy::Error{} : r.error());
  remember(st);
  return r;
}

Result<ExecResult> Session::runExec(Chain, Statement& st) const {
  TimePoint begin = orm_->cfg_.clock->Now();
  if (st.dryRun) {
    remember(st);
    return ExecResult{};
  }
  auto r = target(false).Exec(st.ctx, st.sql, st.vars);
  if (r) st.rowsAffected = r->rowsAffected;
  trace(st, begin, st.rowsAffected, r ? convoy::Error{} : r.error());
  remember(st);
  return r;
}

Result<ResultSet> Session::selectRows(const ModelBase& m, int64_t limit, bool byPrimary, Statement& st) const {
  st = newStatement(&m);
  orm_->Callback().Run(Chain::Query, st);
  if (st.error) return Unexpected(st.error);
  CONVOY_ASSIGN_OR_RETURN(st.sql, buildSelect(st, st.vars, false, limit >= 0 ? limit : limit_, byPrimary));
  return runQuery(Chain::Query, st, true);
}

Result<ResultSet> Session::Scan(const ModelBase* m) const {
  Statement st = newStatement(m);
  if (hasRaw_) {
    CONVOY_ASSIGN_OR_RETURN(st.sql, ExpandPlaceholders(raw_.text, raw_.args, st.vars));
    orm_->Callback().Run(Chain::Row, st);
    if (st.error) return Unexpected(st.error);
    return runQuery(Chain::Row, st, true);
  }
  orm_->Callback().Run(Chain::Query, st);
  if (st.error) return Unexpected(st.error);
  CONVOY_ASSIGN_OR_RETURN(st.sql, buildSelect(st, st.vars, false));
  return runQuery(Chain::Query, st, true);
}

Result<int64_t> Session::Count(const ModelBase* m) const {
  Statement st = newStatement(m);
  orm_->Callback().Run(Chain::Query, st);
  if (st.error) return Unexpected(st.error);
  CONVOY_ASSIGN_OR_RETURN(st.sql, buildSelect(st, st.vars, true));
  CONVOY_ASSIGN_OR_RETURN(auto rs, runQuery(Chain::Query, st, true));
  if (rs.rows.empty() || rs.rows[0].empty()) return int64_t{0};
  return AsInt(rs.rows[0][0]);
}

Error Session::insert(const ModelBase& m, std::vector<std::pair<std::string, Value>> cols, int,
                      const std::vector<std::string>* conflict, const std::vector<std::string>* update,
                      int64_t* newId) const {
  const Dialect& d = orm_->GetDialect();
  Statement st = newStatement(&m);
  orm_->Callback().Run(Chain::Create, st);
  if (st.error) return st.error;
  std::string names, marks;
  for (auto& [n, v] : cols) {
    if (!names.empty()) {
      names += ",";
      marks += ",";
    }
    names += d.Quote(n);
    marks += "?";
    st.vars.push_back(std::move(v));
  }
  st.sql = "INSERT INTO " + from(st) + " (" + names + ") VALUES (" + marks + ")";
  if (conflict && update) {
    for (const auto& c : *conflict)
      if (!IsIdentifier(c)) return ErrInvalidColumn;
    for (const auto& c : *update)
      if (!IsIdentifier(c)) return ErrInvalidColumn;
    st.sql += d.UpsertSQL(*conflict, *update);
  }
  CONVOY_ASSIGN_OR_RETURN(auto r, runExec(Chain::Create, st));
  *newId = r.lastInsertId;
  return {};
}

Result<int64_t> Session::Updates(const ModelBase& m, const std::map<std::string, Arg>& cols) const {
  const Dialect& d = orm_->GetDialect();
  Statement st = newStatement(&m);
  orm_->Callback().Run(Chain::Update, st);
  if (st.error) return Unexpected(st.error);
  std::string set;
  std::vector<Value> setVars;
  bool hasUpdatedAt = false;
  for (const auto& [k, v] : cols) {
    if (!IsIdentifier(k) || v.isList) return Unexpected(ErrInvalidColumn);
    const ColumnDef* c = m.Find(k);
    if (c && c->opts.autoUpdateTime) hasUpdatedAt = true;
    set += (set.empty() ? "" : ",") + d.Quote(k) + "=?";
    setVars.push_back(v.value);
  }
  for (const auto& c : m.Columns())
    if (c.opts.autoUpdateTime && !hasUpdatedAt && !cols.count(c.name)) {
      set += (set.empty() ? "" : ",") + d.Quote(c.name) + "=?";
      setVars.emplace_back(now());
    }
  if (set.empty()) return int64_t{0};
  if (where_.empty()) return Unexpected(ErrMissingWhereClause);
  st.vars = std::move(setVars);
  const std::string& setSql = set;
  CONVOY_ASSIGN_OR_RETURN(std::string w, whereSQL(&m, st.vars, true));
  st.sql = "UPDATE " + from(st) + " SET " + setSql + w;
  CONVOY_ASSIGN_OR_RETURN(auto r, runExec(Chain::Update, st));
  return r.rowsAffected;
}

Result<int64_t> Session::Delete(const ModelBase& m) const {
  const Dialect& d = orm_->GetDialect();
  Statement st = newStatement(&m);
  orm_->Callback().Run(Chain::Delete, st);
  if (st.error) return Unexpected(st.error);
  if (where_.empty()) return Unexpected(ErrMissingWhereClause);
  if (m.SoftDelete() && !unscoped_) {
    st.vars.push_back(now());
    CONVOY_ASSIGN_OR_RETURN(std::string w, whereSQL(&m, st.vars, true));
    st.sql = "UPDATE " + from(st) + " SET " + d.Quote("deleted_at") + "=?" + w;
  } else {
    CONVOY_ASSIGN_OR_RETURN(std::string w, whereSQL(&m, st.vars, false));
    st.sql = "DELETE FROM " + from(st) + w;
  }
  CONVOY_ASSIGN_OR_RETURN(auto r, runExec(Chain::Delete, st));
  return r.rowsAffected;
}

Result<ExecResult> Session::Exec(const std::string& sql, std::vector<Arg> args) const {
  Statement st = newStatement(nullptr);
  CONVOY_ASSIGN_OR_RETURN(st.sql, ExpandPlaceholders(sql, args, st.vars));
  orm_->Callback().Run(Chain::Raw, st);
  if (st.error) return Unexpected(st.error);
  return runExec(Chain::Raw, st);
}

Error Session::Transaction(const std::function<Error(Session& tx)>& fn, TxOptions opts) const {
  if (tx_) {
    Session inner = *this;
    return fn(inner);
  }
  if (dryRun_) {
    Session inner = *this;
    return fn(inner);
  }
  CONVOY_ASSIGN_OR_RETURN(std::unique_ptr<TxHandle> h, orm_->pool_->BeginTx(ctx_, opts));
  std::shared_ptr<TxHandle> tx(std::move(h));
  Session inner(orm_, ctx_, dryRun_);
  inner.shared_ = shared_;
  inner.tx_ = tx;
  Error e = fn(inner);
  if (e) {
    tx->Rollback();
    return e;
  }
  return tx->Commit();
}

Result<bool> Session::HasTable(const std::string& table) const {
  auto rs = target(false).Query(ctx_, orm_->GetDialect().HasTableSQL(), {table});
  if (!rs) return Unexpected(rs.error());
  return !rs->rows.empty() && AsInt(rs->rows[0][0]) > 0;
}

Error Session::AutoMigrate(const ModelBase& m) const {
  const Dialect& d = orm_->GetDialect();
  std::string table = table_.empty() ? orm_->TableName(m) : table_;
  Queryer& q = target(false);
  auto run = [&](const std::string& sql) -> Error {
    Statement st = newStatement(&m);
    st.table = table;
    st.sql = sql;
    TimePoint begin = orm_->cfg_.clock->Now();
    remember(st);
    if (dryRun_) return {};
    auto r = q.Exec(ctx_, sql, {});
    trace(st, begin, 0, r ? Error{} : r.error());
    return r ? Error{} : r.error();
  };
  std::vector<std::string> indexed;
  for (const auto& idx : m.Indexes())
    for (const auto& c : idx.columns) indexed.push_back(c);
  auto isIndexed = [&](const std::string& c) { return std::find(indexed.begin(), indexed.end(), c) != indexed.end(); };

  CONVOY_ASSIGN_OR_RETURN(bool exists, HasTable(table));
  if (!exists) {
    std::string s = "CREATE TABLE " + d.Quote(table) + " (";
    std::vector<std::string> pk;
    for (size_t i = 0; i < m.Columns().size(); ++i) {
      const ColumnDef& c = m.Columns()[i];
      s += (i ? "," : "") + d.ColumnSQL(c, isIndexed(c.name));
      if (c.opts.primary && !d.InlinePrimaryKey(c)) pk.push_back(c.name);
    }
    if (!pk.empty()) {
      s += ",PRIMARY KEY (";
      for (size_t i = 0; i < pk.size(); ++i) s += (i ? "," : "") + d.Quote(pk[i]);
      s += ")";
    }
    s += ")";
    std::string opts = d.TableOptions(tableOptions_);
    if (!opts.empty()) s += " " + opts;
    CONVOY_TRY(run(s));
    for (const auto& idx : m.Indexes()) CONVOY_TRY(run(d.CreateIndexSQL(table, idx)));
    return {};
  }
  auto colsRs = q.Query(ctx_, d.ColumnsSQL(), {table});
  if (!colsRs) return colsRs.error();
  std::vector<std::string> have;
  for (const auto& r : colsRs->rows) have.push_back(AsString(r[0]));
  for (const auto& c : m.Columns()) {
    if (std::find(have.begin(), have.end(), c.name) != have.end()) continue;
    CONVOY_TRY(run("ALTER TABLE " + d.Quote(table) + " ADD COLUMN " + d.ColumnSQL(c, isIndexed(c.name))));
  }
  auto idxRs = q.Query(ctx_, d.IndexesSQL(), {table});
  if (!idxRs) return idxRs.error();
  std::vector<std::string> haveIdx;
  for (const auto& r : idxRs->rows) haveIdx.push_back(AsString(r[0]));
  for (const auto& idx : m.Indexes()) {
    if (std::find(haveIdx.begin(), haveIdx.end(), idx.name) != haveIdx.end()) continue;
    CONVOY_TRY(run(d.CreateIndexSQL(table, idx)));
  }
  return {};
}

}  // namespace convoy::sql
