// The thin record mapper over the pool: a chainable per-request handle that
// builds statements, runs registered callbacks before each step, reports
// every statement to a logger hook, and can dry-run (build, run callbacks,
// send nothing).
//
//   CONVOY_ASSIGN_OR_RETURN(auto orm, sql::Orm::Open(sql::SqliteDialector(path)));
//   CONVOY_TRY(orm->WithContext(ctx).AutoMigrate(kDevice));
//   Device d{.serial = "SN1"};
//   CONVOY_TRY(orm->WithContext(ctx).Create(kDevice, &d));          // d.id is set
//   std::vector<Device> free;
//   CONVOY_TRY(orm->WithContext(ctx).Where("status IN ?", std::vector<std::string>{"free", "back"})
//                  .Order("id").Limit(10).Find(kDevice, &free));
//
// Statements are logged and reported with their placeholders; bound values
// never reach a log line or an error text.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/sql/db.h"
#include "lib/platform/sql/dialect.h"
#include "lib/platform/sql/model.h"

namespace convoy::sql {

extern const Error ErrRecordNotFound;      // "record not found"
extern const Error ErrMissingWhereClause;  // update or delete without conditions
extern const Error ErrInvalidColumn;       // a column name that is not a plain identifier

// Whether an error is a duplicate-key violation on either backend.
inline bool IsDuplicate(const Error& e) { return Is(e, ErrDuplicatedKey); }

// ---- logger hook -----------------------------------------------------------

enum OrmLogLevel : int { LogSilent = 1, LogError = 2, LogWarn = 3, LogInfo = 4 };

class OrmLogger {
 public:
  virtual ~OrmLogger() = default;
  virtual std::shared_ptr<OrmLogger> LogMode(int level) const = 0;
  virtual void Info(const Context& ctx, std::string_view msg) const = 0;
  virtual void Warn(const Context& ctx, std::string_view msg) const = 0;
  virtual void Error(const Context& ctx, std::string_view msg) const = 0;
  // After each statement: its start, its text and affected rows (on demand) and its error.
  virtual void Trace(const Context& ctx, TimePoint begin,
                     const std::function<std::pair<std::string, int64_t>()>& fc, const convoy::Error& err) const = 0;
};

// The built-in logger: statement errors through the process-wide logger.
std::shared_ptr<OrmLogger> DefaultOrmLogger();

// ---- statements and callbacks ----------------------------------------------

// The statement a callback sees and may change before it is built and sent.
struct Statement {
  Context ctx;
  std::string table;      // the table name
  std::string tableExpr;  // a table given as free text ("`orders` AS o"), "" when none
  std::string sql;        // set before callbacks for raw statements, after building otherwise
  std::vector<Value> vars;
  bool dryRun = false;
  const ModelBase* model = nullptr;
  int64_t rowsAffected = 0;
  Error error;  // a callback may set it to stop the statement
};

enum class Chain { Query, Row, Create, Update, Delete, Raw };

using Callback = std::function<void(Statement&)>;

// Callbacks of the six steps; each runs, in registration order, before the step.
class Callbacks {
 public:
  // Registers (or replaces) a named callback before a chain's step.
  void Register(Chain chain, const std::string& name, Callback fn);
  void Remove(Chain chain, const std::string& name);
  void Run(Chain chain, Statement& st) const;
  std::vector<std::string> Names(Chain chain) const;

 private:
  using List = std::vector<std::pair<std::string, Callback>>;
  static constexpr int kChains = 6;
  // Copy on write: a statement takes a snapshot without copying callbacks.
  mutable std::mutex mu_;
  std::shared_ptr<const List> chains_[kChains];
};

// ---- opening ---------------------------------------------------------------

struct Dialector {
  std::string dialect;     // "mysql" or "sqlite"
  std::string driverName;  // registered driver
  std::string dsn;
  std::shared_ptr<DB> conn;  // an existing pool instead of opening one
};
Dialector MysqlDialector(std::string driverName, std::string dsn);
Dialector SqliteDialector(std::string path);

struct NamingStrategy {
  bool singularTable = false;
  std::string tablePrefix;
  std::string TableName(const std::string& recordName) const;
};

struct OrmConfig {
  std::shared_ptr<OrmLogger> logger;  // DefaultOrmLogger() when empty
  bool dryRun = false;
  // The standard naming strategy; a caller may install its own function instead.
  NamingStrategy naming;
  std::function<std::string(const std::string&)> customNaming;
  Clock* clock = nullptr;
};

class Orm;
class Session;

// Read/write splitting: reads outside transactions go to the replicas in
// turn; writes, raw Exec statements and transactions go to the primary.
class Resolver {
 public:
  explicit Resolver(std::vector<Dialector> replicas) : replicas_(std::move(replicas)) {}
  Resolver& SetConnMaxLifetime(Duration d);
  Resolver& SetMaxIdleConns(int n);
  Resolver& SetMaxOpenConns(int n);

 private:
  friend class Orm;
  friend class Session;
  Error install(Orm& orm);
  std::shared_ptr<DB> pickReplica();
  void apply();

  std::vector<Dialector> replicas_;
  std::shared_ptr<DB> primary_;
  std::vector<std::shared_ptr<DB>> pools_;
  std::atomic<size_t> next_{0};
  std::mutex mu_;
  std::optional<Duration> lifetime_;
  std::optional<int> idle_, open_;
};

class Orm : public std::enable_shared_from_this<Orm> {
 public:
  static Result<std::shared_ptr<Orm>> Open(Dialector d, OrmConfig cfg = {});

  // A fresh handle bound to the context.
  Session WithContext(const Context& ctx);
  // A fresh dry-run handle bound to the context.
  Session DryRunSession(const Context& ctx);

  // The pool; nullptr never (the ORM always has one).
  const std::shared_ptr<DB>& Pool() const { return pool_; }
  const Dialect& GetDialect() const { return *dialect_; }
  Callbacks& Callback() { return callbacks_; }
  OrmConfig& Config() { return cfg_; }
  std::shared_ptr<OrmLogger> Logger() const;
  void SetLogger(std::shared_ptr<OrmLogger> l);
  // Installs a read/write splitting plug-in (opens its replica pools).
  Error Use(std::shared_ptr<Resolver> r);
  const std::shared_ptr<Resolver>& GetResolver() const { return resolver_; }
  std::string TableName(const ModelBase& m) const;

 private:
  friend class Session;
  friend class Resolver;
  Orm() = default;
  std::shared_ptr<DB> pool_;
  std::unique_ptr<Dialect> dialect_;
  Callbacks callbacks_;
  OrmConfig cfg_;
  mutable std::mutex loggerMu_;
  std::shared_ptr<Resolver> resolver_;
};

// A per-request handle. Builders return a changed copy; the terminal
// operations run the statement. Not to be shared between tasks.
class Session {
 public:
  Session Table(const std::string& nameOrExpr) const;
  Session Where(const std::string& cond, std::vector<Arg> args = {}) const;
  template <typename... A>
  Session Where(const std::string& cond, A&&... args) const {
    return Where(cond, std::vector<Arg>{Arg(std::forward<A>(args))...});
  }
  // Equality on each column of the map (names are checked).
  Session WhereEq(const std::map<std::string, Arg>& eq) const;
  Session Select(const std::string& cols) const;
  Session Order(const std::string& order) const;
  Session Group(const std::string& group) const;
  Session Joins(const std::string& join, std::vector<Arg> args = {}) const;
  Session Offset(int64_t n) const;
  Session Limit(int64_t n) const;
  Session Distinct() const;
  // Includes soft-deleted rows; deletes for good.
  Session Unscoped() const;
  // Locks the selected rows until the transaction ends (SELECT … FOR UPDATE).
  Session ForUpdate() const;
  // Table options of AutoMigrate's CREATE TABLE ("ENGINE=InnoDB DEFAULT CHARSET=utf8").
  Session TableOptions(const std::string& opts) const;
  Session Raw(const std::string& sql, std::vector<Arg> args = {}) const;

  const Context& Ctx() const { return ctx_; }
  bool IsDryRun() const { return dryRun_; }

  // Reads into records; Find leaves `out` empty when nothing matches.
  template <typename T>
  convoy::Error Find(const Model<T>& m, std::vector<T>* out) const;
  // The first record by primary key; ErrRecordNotFound when none.
  template <typename T>
  convoy::Error First(const Model<T>& m, T* out) const;
  // The first record in no particular order; ErrRecordNotFound when none.
  template <typename T>
  convoy::Error Take(const Model<T>& m, T* out) const;
  // Rows of a raw text (Raw) or of the built SELECT, read in full.
  Result<ResultSet> Scan(const ModelBase* m = nullptr) const;
  Result<int64_t> Count(const ModelBase* m = nullptr) const;

  // Inserts; leaves zero-valued columns with a declared default to the
  // database and stores the generated id in the record.
  template <typename T>
  convoy::Error Create(const Model<T>& m, T* rec) const;
  // Insert or, on a conflict of `conflictCols`, update `updateCols`.
  template <typename T>
  convoy::Error Upsert(const Model<T>& m, T* rec, const std::vector<std::string>& conflictCols,
                       const std::vector<std::string>& updateCols) const;
  // Updates the columns of the map on the rows matching the conditions; the rows affected.
  Result<int64_t> Updates(const ModelBase& m, const std::map<std::string, Arg>& cols) const;
  // Deletes the matching rows (soft delete when the record has "deleted_at").
  Result<int64_t> Delete(const ModelBase& m) const;
  // Runs a raw statement.
  Result<ExecResult> Exec(const std::string& sql, std::vector<Arg> args = {}) const;
  // Runs `fn` in a transaction: committed when it returns success, rolled back otherwise.
  convoy::Error Transaction(const std::function<convoy::Error(Session& tx)>& fn, TxOptions opts = {}) const;
  // Creates the table or adds its missing columns and indexes; drops nothing.
  convoy::Error AutoMigrate(const ModelBase& m) const;
  Result<bool> HasTable(const std::string& table) const;

  // The last statement this handle (or its copies) built, for dry runs and tests.
  Statement LastStatement() const;

 private:
  friend class Orm;
  struct Clause {
    std::string text;
    std::vector<Arg> args;
  };
  struct Shared {
    std::mutex mu;
    Statement last;
  };

  Session(std::shared_ptr<Orm> orm, Context ctx, bool dryRun);

  // The statement with table and model filled, before callbacks.
  Statement newStatement(const ModelBase* m) const;
  std::string from(const Statement& st) const;
  Result<std::string> whereSQL(const ModelBase* m, std::vector<Value>& vars, bool soft) const;
  Result<std::string> buildSelect(const Statement& st, std::vector<Value>& vars, bool count, int64_t limit = -2,
                                  bool orderByPrimary = false) const;
  Result<ResultSet> runQuery(Chain chain, Statement& st, bool read) const;
  Result<ExecResult> runExec(Chain chain, Statement& st) const;
  Queryer& target(bool read) const;
  void trace(const Statement& st, TimePoint begin, int64_t rows, const convoy::Error& err) const;
  void remember(const Statement& st) const;
  Result<ResultSet> selectRows(const ModelBase& m, int64_t limit, bool byPrimary, Statement& st) const;
  convoy::Error insert(const ModelBase& m, std::vector<std::pair<std::string, Value>> cols, int primaryIdx,
                       const std::vector<std::string>* conflict, const std::vector<std::string>* update,
                       int64_t* newId) const;
  std::string now() const;

  template <typename T>
  static void readRows(const Model<T>& m, const ResultSet& rs, std::vector<T>* out);
  template <typename T>
  std::vector<std::pair<std::string, Value>> values(const Model<T>& m, T* rec, bool forCreate) const;

  std::shared_ptr<Orm> orm_;
  Context ctx_;
  bool dryRun_ = false;
  std::string table_, tableExpr_;
  std::vector<Clause> where_;
  std::vector<Clause> joins_;
  std::string select_, order_, group_, tableOptions_;
  int64_t limit_ = -1, offset_ = 0;
  bool distinct_ = false, unscoped_ = false, forUpdate_ = false;
  bool hasRaw_ = false;
  Clause raw_;
  std::shared_ptr<Queryer> tx_;
  std::shared_ptr<Shared> shared_;
};

// Expands placeholders: a list argument becomes "(?, ?)" with its items
// bound, an empty list "(NULL)". Fails when the counts differ.
Result<std::string> ExpandPlaceholders(const std::string& text, const std::vector<Arg>& args,
                                       std::vector<Value>& vars);

// ---- templates ---------------------------------------------------------------

template <typename T>
void Session::readRows(const Model<T>& m, const ResultSet& rs, std::vector<T>* out) {
  std::vector<int> idx;
  for (const auto& c : rs.columns) idx.push_back(m.FieldIndex(c));
  for (const auto& row : rs.rows) {
    T rec{};
    for (size_t i = 0; i < row.size() && i < idx.size(); ++i)
      if (idx[i] >= 0) m.Fields()[idx[i]].set(rec, row[i]);
    out->push_back(std::move(rec));
  }
}

template <typename T>
convoy::Error Session::Find(const Model<T>& m, std::vector<T>* out) const {
  out->clear();
  Statement st;
  CONVOY_ASSIGN_OR_RETURN(auto rs, selectRows(m, -2, false, st));
  readRows(m, rs, out);
  return {};
}

template <typename T>
convoy::Error Session::First(const Model<T>& m, T* out) const {
  Statement st;
  CONVOY_ASSIGN_OR_RETURN(auto rs, selectRows(m, 1, true, st));
  if (st.dryRun) return {};
  if (rs.rows.empty()) return ErrRecordNotFound;
  std::vector<T> v;
  readRows(m, rs, &v);
  *out = std::move(v.front());
  return {};
}

template <typename T>
convoy::Error Session::Take(const Model<T>& m, T* out) const {
  Statement st;
  CONVOY_ASSIGN_OR_RETURN(auto rs, selectRows(m, 1, false, st));
  if (st.dryRun) return {};
  if (rs.rows.empty()) return ErrRecordNotFound;
  std::vector<T> v;
  readRows(m, rs, &v);
  *out = std::move(v.front());
  return {};
}

template <typename T>
std::vector<std::pair<std::string, Value>> Session::values(const Model<T>& m, T* rec, bool forCreate) const {
  std::vector<std::pair<std::string, Value>> cols;
  std::string ts;
  for (size_t i = 0; i < m.Columns().size(); ++i) {
    const ColumnDef& c = m.Columns()[i];
    Value v = m.Fields()[i].get(*rec);
    if ((c.opts.autoCreateTime && IsZero(v)) || c.opts.autoUpdateTime) {
      if (ts.empty()) ts = now();
      v = ts;
      m.Fields()[i].set(*rec, v);
    }
    if (forCreate && IsZero(v) && (c.opts.autoIncrement || c.opts.def)) continue;
    cols.emplace_back(c.name, std::move(v));
  }
  return cols;
}

template <typename T>
convoy::Error Session::Create(const Model<T>& m, T* rec) const {
  int64_t id = 0;
  CONVOY_TRY(insert(m, values(m, rec, true), -1, nullptr, nullptr, &id));
  if (const ColumnDef* p = m.Primary(); p && p->opts.autoIncrement && id > 0) {
    int pi = m.FieldIndex(p->name);
    if (IsZero(m.Fields()[pi].get(*rec))) m.Fields()[pi].set(*rec, Value(id));
  }
  return {};
}

template <typename T>
convoy::Error Session::Upsert(const Model<T>& m, T* rec, const std::vector<std::string>& conflictCols,
                              const std::vector<std::string>& updateCols) const {
  int64_t id = 0;
  return insert(m, values(m, rec, true), -1, &conflictCols, &updateCols, &id);
}

}  // namespace convoy::sql
