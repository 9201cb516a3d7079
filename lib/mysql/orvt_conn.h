// The connection of the "orvtmysql" driver: a MySQL wire connection whose
// statements get a hint comment and run inside a chain of middlewares
// (tracing, then statement metrics). The chain starts before the wire call
// and ends when it returns, or for a query when its rows are closed.
//
//   auto conn = orvtmysql::Wrap(std::move(wire), cfg);      // Result<unique_ptr<sql::Conn>>
//   (*conn)->Exec(ctx, "UPDATE t SET a = 1", {});            // one record: update, its rows
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/platform/sql/driver.h"
#include "lib/platform/sql/dsn.h"

namespace opentracing {
class Span;
}
namespace tracing {
class Span;
}

namespace convoy::mysql::orvtmysql {

// The record of the statement in progress on a connection.
struct reqTrace {
  std::shared_ptr<opentracing::Span> ospan;
  std::shared_ptr<tracing::Span> bspan;
  TimePoint start{};
  Error err;
  uint16_t errCode = 0;
  bool isError = false;
  int64_t rowsAffected = 0;
  std::string sql;
  std::string operation;
  std::string tableName;
};

class Connection;

// A member of the statement chain.
class middleware {
 public:
  virtual ~middleware() = default;
  virtual void doAfter(Connection* c) = 0;
  virtual void doBefore(const Context* ctx, Connection* c) = 0;
};

// The chain: the tracing middleware, then the metrics middleware.
const std::vector<middleware*>& chain();

// What the wrapping function receives.
struct Config {
  sql::DSNConfig cfg;
  std::string To;  // the database's name for metrics and traces
  std::optional<std::map<std::string, std::string>> Params;
};

class Connection final : public sql::Conn {
 public:
  Connection(std::unique_ptr<sql::Conn> wrapped, std::optional<sql::DSNConfig> cfg, std::string dbMoniker)
      : WrappedConn(std::move(wrapped)), Cfg(std::move(cfg)), DBMoniker(std::move(dbMoniker)) {}

  Result<std::unique_ptr<sql::Tx>> Begin() override;
  Result<std::unique_ptr<sql::Tx>> BeginTx(const Context& ctx, const sql::TxOptions& opts) override;
  Result<std::unique_ptr<sql::Stmt>> Prepare(const Context& ctx, const std::string& query) override;
  Result<sql::ExecResult> Exec(const Context& ctx, const std::string& query, const std::vector<sql::Value>& args) override;
  Result<std::unique_ptr<sql::Rows>> Query(const Context& ctx, const std::string& query,
                                           const std::vector<sql::Value>& args) override;
  Error Ping(const Context& ctx) override;
  Error ResetSession(const Context& ctx) override;
  Error Close() override;

  // The chain around one operation.
  void sqlBefore(const Context* ctx, const std::string& sql, bool preparing);
  void sqlAfter();
  void recordErr(const Error& err);
  void incrRowsAffected(int64_t n);
  // Host and port of the server (host "mysql.sock" in sidecar mode).
  std::pair<std::string, std::string> getToAddr() const;

  std::unique_ptr<sql::Conn> WrappedConn;
  std::optional<sql::DSNConfig> Cfg;
  std::string DBMoniker;
  bool enableSpanLog = false;
  bool enableSpanMetrics = true;
  Duration slowRequestThreshold{0};
  std::unique_ptr<orvtmysql::reqTrace> reqTrace;

 private:
  // Whether the chain runs for a statement with these arguments: the wire
  // driver here never interpolates on the client, so only without arguments.
  bool chainRuns(const std::vector<sql::Value>& args) const { return args.empty(); }
};

// 0 for none and for the pool's prepare signal, the server's number for a
// MySQL server error, 100 for anything else.
uint16_t getErrorCode(const Error& err);
bool isDuplicateEntryErrCode(uint16_t code);
// The error a prepared statement's operation returns, unchanged.
inline const Error& testConvertErr(const Error& err) { return err; }

// Applies the trace parameters ("enableSpanLog", "enableSpanMetrics",
// "slowRequestThreshold") that are present and valid.
void parseOrvtTraceParams(Connection& c, const std::optional<std::map<std::string, std::string>>& params);

// The default wrapping function.
Result<std::unique_ptr<sql::Conn>> Wrap(std::unique_ptr<sql::Conn> conn, Config cfg);

}  // namespace convoy::mysql::orvtmysql
