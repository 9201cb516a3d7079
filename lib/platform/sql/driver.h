// The driver interfaces of the SQL layer and the registry of drivers by name.
//
// A driver opens connections from a connection string; a connection runs
// statements, prepares them and begins transactions. A wrapping driver
// decorates another by implementing the same interfaces around it.
//
//   sql::Register("mydriver", std::make_shared<MyDriver>());
//   CONVOY_ASSIGN_OR_RETURN(auto db, sql::DB::Open("mydriver", dsn));
//
// Errors never carry bound values or passwords: statement texts keep their
// placeholders and connection strings are shown without their password.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/platform/sql/value.h"

namespace convoy::sql {

// Answered by Conn::Exec/Query when the driver wants the caller to prepare
// the statement and execute it instead.
extern const Error ErrSkip;
// The connection is unusable; the pool drops it.
extern const Error ErrBadConn;
// A unique or primary key was violated (both backends).
extern const Error ErrDuplicatedKey;
// Kind of errors answered by a database server; Code() is the server's number
// (MySQL error number, SQLite extended result code).
inline constexpr const char* kServerErrorKind = "sql.server";

// A server error with its number; the text is the server's message.
Error ServerError(int number, std::string message, bool duplicate = false);
// The server's error number along the chain, 0 when none.
int ServerErrorNumber(const Error& err);

struct ExecResult {
  int64_t lastInsertId = 0;
  int64_t rowsAffected = 0;
};

class Rows {
 public:
  virtual ~Rows() = default;
  virtual const std::vector<std::string>& Columns() const = 0;
  // Fills `row` with the next row; false at the end.
  virtual Result<bool> Next(std::vector<Value>& row) = 0;
  virtual Error Close() = 0;
};

class Stmt {
 public:
  virtual ~Stmt() = default;
  // Number of placeholders, -1 when unknown.
  virtual int NumInput() const = 0;
  virtual Result<ExecResult> Exec(const Context& ctx, const std::vector<Value>& args) = 0;
  virtual Result<std::unique_ptr<Rows>> Query(const Context& ctx, const std::vector<Value>& args) = 0;
  virtual Error Close() = 0;
};

class Tx {
 public:
  virtual ~Tx() = default;
  virtual Error Commit() = 0;
  virtual Error Rollback() = 0;
};

struct TxOptions {
  bool readOnly = false;
};

class Conn {
 public:
  virtual ~Conn() = default;
  virtual Result<std::unique_ptr<Tx>> Begin() { return BeginTx(Background(), {}); }
  virtual Result<std::unique_ptr<Tx>> BeginTx(const Context& ctx, const TxOptions& opts) = 0;
  virtual Result<std::unique_ptr<Stmt>> Prepare(const Context& ctx, const std::string& query) = 0;
  // May answer ErrSkip: the caller then prepares and executes.
  virtual Result<ExecResult> Exec(const Context& ctx, const std::string& query, const std::vector<Value>& args) = 0;
  virtual Result<std::unique_ptr<Rows>> Query(const Context& ctx, const std::string& query,
                                              const std::vector<Value>& args) = 0;
  virtual Error Ping(const Context& ctx) = 0;
  // Called before a pooled connection is reused; ErrBadConn drops it.
  virtual Error ResetSession(const Context& ctx) = 0;
  virtual Error Close() = 0;
};

class Driver {
 public:
  virtual ~Driver() = default;
  virtual Result<std::unique_ptr<Conn>> Open(const std::string& dsn) = 0;
};

// Registers a driver under a name; registering a name twice replaces it.
void Register(const std::string& name, std::shared_ptr<Driver> driver);
// The driver of a name ("sqlite3" and "mysql" are always there).
Result<std::shared_ptr<Driver>> GetDriver(const std::string& name);
std::vector<std::string> Drivers();

}  // namespace convoy::sql
