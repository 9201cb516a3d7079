// Rows per second of single-row insert, update by key and select by key:
// through the SQL layer (pool, builder, record mapper) and through the
// client libraries directly with statements prepared once, in one run.
//
//   build/release/bench/sql/sql_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <sqlite3.h>

#include <cstdlib>
#include <memory>

#include "lib/platform/sql/orm.h"
#include "tests/harness/mariadb.h"

namespace {

using namespace convoy;

struct Row {
  uint64_t id = 0;
  std::string name{};
  int64_t v = 0;
};
const sql::Model<Row> kRow = sql::Model<Row>("bench_row")
                                 .Col("id", &Row::id, {.primary = true, .autoIncrement = true})
                                 .Col("name", &Row::name, {.size = 64})
                                 .Col("v", &Row::v);

constexpr int kSeedRows = 1000;

// One MariaDB server for the whole run.
tests::harness::MariaDBServer& server() {
  static std::unique_ptr<tests::harness::MariaDBServer> s = [] {
    auto r = tests::harness::MariaDBServer::Start();
    if (!r) {
      fprintf(stderr, "mariadb: %s\n", r.error().Text().c_str());
      std::abort();
    }
    if (auto e = (*r)->CreateDatabase("bench")) std::abort();
    return std::move(*r);
  }();
  return *s;
}

tests::harness::TempDir& tmp() {
  static tests::harness::TempDir d;
  return d;
}

// ---- through the layer -------------------------------------------------------

std::shared_ptr<sql::Orm> openLayer(bool mysql, const std::string& table) {
  auto d = mysql ? sql::MysqlDialector("mysql", server().DSN("bench")) : sql::SqliteDialector(tmp().file("layer.db"));
  auto orm = sql::Orm::Open(d);
  if (!orm) std::abort();
  auto s = (*orm)->WithContext(Background()).Table(table);
  if (s.AutoMigrate(kRow)) std::abort();
  for (int i = 0; i < kSeedRows; ++i) {
    Row r{.name = "seed", .v = i};
    if (s.Create(kRow, &r)) std::abort();
  }
  return *orm;
}

void layerInsert(benchmark::State& st, bool mysql) {
  auto orm = openLayer(mysql, mysql ? "layer_ins" : "layer_ins");
  auto s = orm->WithContext(Background()).Table("layer_ins");
  int64_t i = 0;
  for (auto _ : st) {
    Row r{.name = "row", .v = ++i};
    if (s.Create(kRow, &r)) st.SkipWithError("insert failed");
  }
  st.SetItemsProcessed(st.iterations());
}

void layerUpdate(benchmark::State& st, bool mysql) {
  auto orm = openLayer(mysql, "layer_upd");
  auto s = orm->WithContext(Background()).Table("layer_upd");
  int64_t i = 0;
  for (auto _ : st) {
    ++i;
    auto n = s.Where("id = ?", i % kSeedRows + 1).Updates(kRow, {{"v", i}});
    if (!n) st.SkipWithError("update failed");
  }
  st.SetItemsProcessed(st.iterations());
}

void layerSelect(benchmark::State& st, bool mysql) {
  auto orm = openLayer(mysql, "layer_sel");
  auto s = orm->WithContext(Background()).Table("layer_sel");
  int64_t i = 0;
  Row r;
  for (auto _ : st) {
    ++i;
    if (s.Where("id = ?", i % kSeedRows + 1).Take(kRow, &r)) st.SkipWithError("select failed");
    benchmark::DoNotOptimize(r.v);
  }
  st.SetItemsProcessed(st.iterations());
}

// ---- SQLite directly ---------------------------------------------------------------

struct RawSqlite {
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  explicit RawSqlite(const std::string& table, const char* sqlTemplate) {
    sqlite3_open_v2(tmp().file("raw.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                    nullptr);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    std::string create = "CREATE TABLE IF NOT EXISTS " + table +
                         " (id integer PRIMARY KEY AUTOINCREMENT, name text, v integer)";
    sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    std::string insSql = "INSERT INTO " + table + " (name, v) VALUES ('seed', ?)";
    sqlite3_prepare_v2(db, insSql.c_str(), -1, &ins, nullptr);
    for (int i = 0; i < kSeedRows; ++i) {
      sqlite3_bind_int64(ins, 1, i);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    std::string sql = sqlTemplate;
    sql.replace(sql.find("%t"), 2, table);
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) std::abort();
  }
  ~RawSqlite() {
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
  }
};

void rawSqliteInsert(benchmark::State& state) {
  RawSqlite r("raw_ins", "INSERT INTO %t (name, v) VALUES (?, ?)");
  int64_t i = 0;
  for (auto _ : state) {
    sqlite3_bind_text(r.st, 1, "row", 3, SQLITE_TRANSIENT);
    sqlite3_bind_int64(r.st, 2, ++i);
    if (sqlite3_step(r.st) != SQLITE_DONE) state.SkipWithError("insert failed");
    benchmark::DoNotOptimize(sqlite3_last_insert_rowid(r.db));
    sqlite3_reset(r.st);
  }
  state.SetItemsProcessed(state.iterations());
}

void rawSqliteUpdate(benchmark::State& state) {
  RawSqlite r("raw_upd", "UPDATE %t SET v = ? WHERE id = ?");
  int64_t i = 0;
  for (auto _ : state) {
    ++i;
    sqlite3_bind_int64(r.st, 1, i);
    sqlite3_bind_int64(r.st, 2, i % kSeedRows + 1);
    if (sqlite3_step(r.st) != SQLITE_DONE) state.SkipWithError("update failed");
    sqlite3_reset(r.st);
  }
  state.SetItemsProcessed(state.iterations());
}

void rawSqliteSelect(benchmark::State& state) {
  RawSqlite r("raw_sel", "SELECT id, name, v FROM %t WHERE id = ? LIMIT 1");
  int64_t i = 0;
  Row row;
  for (auto _ : state) {
    ++i;
    sqlite3_bind_int64(r.st, 1, i % kSeedRows + 1);
    if (sqlite3_step(r.st) != SQLITE_ROW) state.SkipWithError("select failed");
    row.id = sqlite3_column_int64(r.st, 0);
    row.name.assign(reinterpret_cast<const char*>(sqlite3_column_text(r.st, 1)), sqlite3_column_bytes(r.st, 1));
    row.v = sqlite3_column_int64(r.st, 2);
    benchmark::DoNotOptimize(row.v);
    sqlite3_reset(r.st);
  }
  state.SetItemsProcessed(state.iterations());
}

// ---- MariaDB client directly -----------------------------------------------------------

struct RawMysql {
  MYSQL* m = nullptr;
  MYSQL_STMT* st = nullptr;
  RawMysql(const std::string& table, const char* sqlTemplate) {
    m = mysql_init(nullptr);
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(m, "127.0.0.1", tests::harness::MariaDBServer::kUser,
                            tests::harness::MariaDBServer::kPassword, "bench", server().port(), nullptr, 0))
      std::abort();
    std::string create = "CREATE TABLE IF NOT EXISTS " + table +
                         " (id bigint unsigned AUTO_INCREMENT PRIMARY KEY, name varchar(64), v bigint)";
    mysql_query(m, create.c_str());
    for (int i = 0; i < kSeedRows; ++i) {
      std::string ins = "INSERT INTO " + table + " (name, v) VALUES ('seed', " + std::to_string(i) + ")";
      mysql_query(m, ins.c_str());
    }
    std::string sql = sqlTemplate;
    sql.replace(sql.find("%t"), 2, table);
    st = mysql_stmt_init(m);
    if (mysql_stmt_prepare(st, sql.data(), sql.size()) != 0) std::abort();
  }
  ~RawMysql() {
    mysql_stmt_close(st);
    mysql_close(m);
  }
};

void rawMysqlInsert(benchmark::State& state) {
  RawMysql r("raw_ins", "INSERT INTO %t (name, v) VALUES (?, ?)");
  long long v = 0;
  char name[] = "row";
  unsigned long nameLen = 3;
  MYSQL_BIND b[2] = {};
  b[0].buffer_type = MYSQL_TYPE_STRING;
  b[0].buffer = name;
  b[0].buffer_length = 3;
  b[0].length = &nameLen;
  b[1].buffer_type = MYSQL_TYPE_LONGLONG;
  b[1].buffer = &v;
  for (auto _ : state) {
    ++v;
    mysql_stmt_bind_param(r.st, b);
    if (mysql_stmt_execute(r.st) != 0) state.SkipWithError("insert failed");
    benchmark::DoNotOptimize(mysql_stmt_insert_id(r.st));
  }
  state.SetItemsProcessed(state.iterations());
}

void rawMysqlUpdate(benchmark::State& state) {
  RawMysql r("raw_upd", "UPDATE %t SET v = ? WHERE id = ?");
  long long v = 0, id = 0;
  MYSQL_BIND b[2] = {};
  b[0].buffer_type = MYSQL_TYPE_LONGLONG;
  b[0].buffer = &v;
  b[1].buffer_type = MYSQL_TYPE_LONGLONG;
  b[1].buffer = &id;
  for (auto _ : state) {
    ++v;
    id = v % kSeedRows + 1;
    mysql_stmt_bind_param(r.st, b);
    if (mysql_stmt_execute(r.st) != 0) state.SkipWithError("update failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void rawMysqlSelect(benchmark::State& state) {
  RawMysql r("raw_sel", "SELECT id, name, v FROM %t WHERE id = ? LIMIT 1");
  long long id = 0, i = 0, outId = 0, outV = 0;
  char name[65];
  unsigned long nameLen = 0;
  MYSQL_BIND p[1] = {};
  p[0].buffer_type = MYSQL_TYPE_LONGLONG;
  p[0].buffer = &id;
  MYSQL_BIND res[3] = {};
  res[0].buffer_type = MYSQL_TYPE_LONGLONG;
  res[0].buffer = &outId;
  res[1].buffer_type = MYSQL_TYPE_STRING;
  res[1].buffer = name;
  res[1].buffer_length = sizeof name;
  res[1].length = &nameLen;
  res[2].buffer_type = MYSQL_TYPE_LONGLONG;
  res[2].buffer = &outV;
  Row row;
  for (auto _ : state) {
    id = ++i % kSeedRows + 1;
    mysql_stmt_bind_param(r.st, p);
    if (mysql_stmt_execute(r.st) != 0) state.SkipWithError("select failed");
    mysql_stmt_bind_result(r.st, res);
    mysql_stmt_store_result(r.st);
    if (mysql_stmt_fetch(r.st) != 0) state.SkipWithError("no row");
    row.id = outId;
    row.name.assign(name, nameLen);
    row.v = outV;
    benchmark::DoNotOptimize(row.v);
    mysql_stmt_free_result(r.st);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(rawSqliteInsert)->UseRealTime();
BENCHMARK_CAPTURE(layerInsert, sqlite, false)->UseRealTime();
BENCHMARK(rawSqliteUpdate)->UseRealTime();
BENCHMARK_CAPTURE(layerUpdate, sqlite, false)->UseRealTime();
BENCHMARK(rawSqliteSelect)->UseRealTime();
BENCHMARK_CAPTURE(layerSelect, sqlite, false)->UseRealTime();
BENCHMARK(rawMysqlInsert)->UseRealTime();
BENCHMARK_CAPTURE(layerInsert, mysql, true)->UseRealTime();
BENCHMARK(rawMysqlUpdate)->UseRealTime();
BENCHMARK_CAPTURE(layerUpdate, mysql, true)->UseRealTime();
BENCHMARK(rawMysqlSelect)->UseRealTime();
BENCHMARK_CAPTURE(layerSelect, mysql, true)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
