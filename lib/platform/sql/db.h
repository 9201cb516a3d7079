// The connection pool: a handle over many connections of one driver, safe
// for concurrent use. Checkout honours the caller's Context: when the open
// limit is reached the caller waits for a returned connection until its
// context ends.
//
//   CONVOY_ASSIGN_OR_RETURN(auto db, sql::DB::Open("sqlite3", "/var/lib/convoy/tasks.db"));
//   db->SetMaxOpenConns(10);
//   db->SetConnMaxLifetime(std::chrono::hours(7));
//   CONVOY_ASSIGN_OR_RETURN(auto rs, db->Query(ctx, "SELECT id FROM t WHERE a = ?", {int64_t{1}}));
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/sql/driver.h"

namespace convoy::sql {

extern const Error ErrDBClosed;
extern const Error ErrTxDone;

// Rows read in full.
struct ResultSet {
  std::vector<std::string> columns;
  std::vector<std::vector<Value>> rows;
  // Index of a column by name, -1 when absent.
  int Column(std::string_view name) const;
};

// What runs statements: the pool itself or one transaction.
class Queryer {
 public:
  virtual ~Queryer() = default;
  virtual Result<ExecResult> Exec(const Context& ctx, const std::string& query, const std::vector<Value>& args) = 0;
  virtual Result<ResultSet> Query(const Context& ctx, const std::string& query, const std::vector<Value>& args) = 0;
};

struct DBStats {
  int maxOpenConnections = 0;
  int openConnections = 0;
  int inUse = 0;
  int idle = 0;
  int64_t waitCount = 0;
  int64_t maxLifetimeClosed = 0;
  int64_t opened = 0;  // connections opened since the start
};

class DB;

// A transaction bound to one connection of the pool; the connection goes
// back when the transaction ends (or is dropped, which rolls it back).
class TxHandle final : public Queryer {
 public:
  ~TxHandle() override;
  Result<ExecResult> Exec(const Context& ctx, const std::string& query, const std::vector<Value>& args) override;
  Result<ResultSet> Query(const Context& ctx, const std::string& query, const std::vector<Value>& args) override;
  Error Commit();
  Error Rollback();

 private:
  friend class DB;
  struct Lease;
  TxHandle(std::unique_ptr<Lease> lease, std::unique_ptr<Tx> tx);
  std::unique_ptr<Lease> lease_;
  std::unique_ptr<Tx> tx_;
};

class DB final : public Queryer {
 public:
  // Checks the driver name; connections are opened on first use.
  static Result<std::shared_ptr<DB>> Open(const std::string& driverName, const std::string& dsn,
                                          Clock* clock = nullptr);
  ~DB() override;

  const std::string& DriverName() const { return driverName_; }

  // n <= 0: no limit. Lowering the open limit below the idle limit lowers the idle limit.
  void SetMaxOpenConns(int n);
  // n <= 0: keep no idle connection.
  void SetMaxIdleConns(int n);
  // d <= 0: connections live for ever.
  void SetConnMaxLifetime(Duration d);

  Result<ExecResult> Exec(const Context& ctx, const std::string& query, const std::vector<Value>& args) override;
  Result<ResultSet> Query(const Context& ctx, const std::string& query, const std::vector<Value>& args) override;
  Result<std::unique_ptr<TxHandle>> BeginTx(const Context& ctx, const TxOptions& opts = {});
  Error Ping(const Context& ctx);
  // Closes idle connections and refuses new work; connections in use close when returned.
  void Close();
  DBStats Stats() const;

 private:
  struct State;
  friend class TxHandle;
  DB(std::string driverName, std::string dsn, std::shared_ptr<Driver> driver, Clock* clock);
  Result<std::unique_ptr<TxHandle::Lease>> acquire(const Context& ctx);

  std::string driverName_;
  std::shared_ptr<State> st_;
};

// Runs a statement on a driver connection, preparing it when the driver asks to.
Result<ExecResult> ConnExec(Conn& c, const Context& ctx, const std::string& query, const std::vector<Value>& args);
Result<ResultSet> ConnQuery(Conn& c, const Context& ctx, const std::string& query, const std::vector<Value>& args);

}  // namespace convoy::sql
