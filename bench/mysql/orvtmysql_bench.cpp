// Statements per second through the "orvtmysql" driver and through the plain
// MySQL driver in one run (same server, same pool, same statements), and the
// time "interpolate" adds to one statement.
//
//   build/release/bench/mysql/orvtmysql_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "lib/env/logid.h"
#include "lib/mysql/orvt_conn.h"
#include "lib/mysql/orvt_hint.h"
#include "lib/mysql/orvt_middleware.h"
#include "lib/mysql/orvt_package.h"
#include "lib/platform/sql/db.h"
#include "tests/harness/mariadb.h"

namespace {

using namespace convoy;

constexpr int kSeedRows = 1000;

tests::harness::MariaDBServer& server() {
  static std::unique_ptr<tests::harness::MariaDBServer> s = [] {
    auto r = tests::harness::MariaDBServer::Start();
    if (!r) {
      fprintf(stderr, "mariadb: %s\n", r.error().Text().c_str());
      std::abort();
    }
    if ((*r)->RunSQL("CREATE DATABASE bench;"
                     "CREATE TABLE bench.sel (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(64), v BIGINT);"
                     "CREATE TABLE bench.ins_mysql (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(64), v BIGINT);"
                     "CREATE TABLE bench.ins_orvtmysql (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(64), v BIGINT);"))
      std::abort();
    std::string seed = "INSERT INTO bench.sel (name, v) VALUES ";
    for (int i = 0; i < kSeedRows; ++i) seed += std::string(i ? "," : "") + "('seed'," + std::to_string(i) + ")";
    if ((*r)->RunSQL(seed)) std::abort();
    return std::move(*r);
  }();
  return *s;
}

std::shared_ptr<sql::DB> open(const char* driver) {
  mysql::orvtmysql::Init();
  auto db = sql::DB::Open(driver, server().DSN("bench"));
  if (!db) std::abort();
  (*db)->SetMaxOpenConns(1);
  (*db)->SetMaxIdleConns(1);
  return *db;
}

// The chain alone (hint already in place), with the default statement
// metrics or with none.
class noMetrics final : public mysql::orvtmysql::StatementMetrics {
 public:
  void EmitCounter(const std::string&, double, const mysql::orvtmysql::MetricTags&) override {}
  void EmitTimer(const std::string&, double, const mysql::orvtmysql::MetricTags&) override {}
};

void selectByKey(benchmark::State& st, const char* driver, bool withMetrics = true) {
  auto db = open(driver);
  auto saved = mysql::orvtmysql::GetStatementMetrics();
  if (!withMetrics) mysql::orvtmysql::SetStatementMetrics(std::make_shared<noMetrics>());
  Context ctx = env::ctxvalues::SetLogID(Background(), env::logid::GenLogID());
  int64_t i = 0;
  for (auto _ : st) {
    auto rs = db->Query(ctx, "SELECT id, name, v FROM sel WHERE id = ?", {int64_t{++i % kSeedRows + 1}});
    if (!rs || rs->rows.size() != 1) st.SkipWithError("select failed");
    benchmark::DoNotOptimize(rs);
  }
  mysql::orvtmysql::SetStatementMetrics(saved);
  st.SetItemsProcessed(st.iterations());
}

void insertRow(benchmark::State& st, const char* driver) {
  auto db = open(driver);
  Context ctx = env::ctxvalues::SetLogID(Background(), env::logid::GenLogID());
  std::string sql = std::string("INSERT INTO ins_") + driver + " (name, v) VALUES (?, ?)";
  int64_t i = 0;
  for (auto _ : st) {
    if (!db->Exec(ctx, sql, {std::string("row"), int64_t{++i}})) st.SkipWithError("insert failed");
  }
  st.SetItemsProcessed(st.iterations());
}

void interpolateOne(benchmark::State& st) {
  mysql::orvtmysql::Init();
  Context ctx = env::ctxvalues::SetLogID(Background(), env::logid::GenLogID());
  std::string sql = "SELECT id, name, v FROM sel WHERE id = ?";
  for (auto _ : st) benchmark::DoNotOptimize(mysql::orvtmysql::interpolate(ctx, sql));
  st.SetItemsProcessed(st.iterations());
}

void chainOnly(benchmark::State& st, bool withMetrics) {
  mysql::orvtmysql::Init();
  auto saved = mysql::orvtmysql::GetStatementMetrics();
  if (!withMetrics) mysql::orvtmysql::SetStatementMetrics(std::make_shared<noMetrics>());
  auto cfg = sql::ParseDSN(server().DSN("bench"));
  mysql::orvtmysql::Connection c(nullptr, *cfg, cfg->addr);
  Context ctx = env::ctxvalues::SetLogID(Background(), env::logid::GenLogID());
  std::string sql = mysql::orvtmysql::interpolate(ctx, "SELECT id, name, v FROM sel WHERE id = ?");
  for (auto _ : st) {
    c.sqlBefore(&ctx, sql, false);
    c.recordErr({});
    c.incrRowsAffected(1);
    c.sqlAfter();
  }
  mysql::orvtmysql::SetStatementMetrics(saved);
  st.SetItemsProcessed(st.iterations());
}

BENCHMARK_CAPTURE(chainOnly, metrics, true);
BENCHMARK_CAPTURE(chainOnly, no_metrics, false);
BENCHMARK_CAPTURE(selectByKey, mysql, "mysql")->UseRealTime();
BENCHMARK_CAPTURE(selectByKey, orvtmysql, "orvtmysql")->UseRealTime();
// The same without sending statement metrics (what the metrics client costs here).
BENCHMARK_CAPTURE(selectByKey, orvtmysql_no_metrics, "orvtmysql", false)->UseRealTime();
BENCHMARK_CAPTURE(insertRow, mysql, "mysql")->UseRealTime();
BENCHMARK_CAPTURE(insertRow, orvtmysql, "orvtmysql")->UseRealTime();
BENCHMARK(interpolateOne);

}  // namespace

BENCHMARK_MAIN();
