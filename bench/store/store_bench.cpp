// UpdateTaskProgress from 32 writers (updates per second, p50 and p99) and
// ListMigrateTask of 10 000 rows, through the task store and as the same
// statements on the client libraries directly, in one run, on SQLite (WAL)
// and on a MariaDB test server. Prints one line per measurement and the
// ratios of store to raw.
//
//   build/release/bench/store/store_bench
#include <mysql.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "lib/logging/log.h"
#include "server/db/orm_client.h"
#include "server/db/task_tables.h"
#include "tests/harness/mariadb.h"

namespace {

using namespace convoy;
using Clk = std::chrono::steady_clock;

constexpr int kWriters = 32;
constexpr int kUpdatesPerWriter = 100;
constexpr int kListRows = 10000;
constexpr int kListRuns = 5;

[[noreturn]] void die(const std::string& what) {
  fprintf(stderr, "store_bench: %s\n", what.c_str());
  std::exit(1);
}

struct Figures {
  double perSec = 0, p50us = 0, p99us = 0;
};

Figures writers(const std::function<void(int writer, int i)>& op) {
  std::vector<std::vector<double>> lat(kWriters);
  auto start = Clk::now();
  {
    std::vector<std::jthread> ts;
    for (int w = 0; w < kWriters; ++w)
      ts.emplace_back([&, w] {
        for (int i = 0; i < kUpdatesPerWriter; ++i) {
          auto t0 = Clk::now();
          op(w, i);
          lat[w].push_back(std::chrono::duration<double, std::micro>(Clk::now() - t0).count());
        }
      });
  }
  double secs = std::chrono::duration<double>(Clk::now() - start).count();
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  return {all.size() / secs, all[all.size() / 2], all[all.size() * 99 / 100]};
}

double medianMs(const std::function<void()>& op) {
  std::vector<double> v;
  for (int i = 0; i < kListRuns; ++i) {
    auto t0 = Clk::now();
    op();
    v.push_back(std::chrono::duration<double, std::milli>(Clk::now() - t0).count());
  }
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

const char* kUpdateSQL =
    "UPDATE migrator_task SET marker=?, trans_ok=?, trans_failed=?, trans_bytes=?, inc_stage=?, list_begin=?, "
    "list_end=?, pack_index=?, trans_notExist=?, trans_failed_bytes=?, trans_notExist_bytes=?, trans_skip=?, "
    "trans_skip_bytes=?, migrate_times=?, url_file_offset=?, prefix_list_marker=?, progress_obj_failed=?, "
    "progress_obj_failed_bytes=?, task_state=?, progress_obj_ok=?, progress_byte_ok=?, update_time=? "
    "WHERE account_id=? AND task_name=?";

// The update's values for writer w, step i: 22 columns, then account and name.
std::vector<std::string> updateValues(int w, int i) {
  std::vector<std::string> v = {"\"key-" + std::to_string(i) + "\""};
  for (int k = 0; k < 12; ++k) v.push_back(std::to_string(i + k));
  v.push_back("");
  v.push_back(std::to_string(i));
  v.push_back("");
  for (int k = 0; k < 5; ++k) v.push_back(std::to_string(k == 2 ? 4 : i));
  v.push_back("2026-01-01 00:00:00");
  v.push_back("1");
  v.push_back("w" + std::to_string(w));
  return v;
}

void seed(server::db::OrmClient& store) {
  for (int w = 0; w < kWriters; ++w) {
    auto t = server::model::NewMigrateTask();
    t.AccountID = 1;
    t.TaskName = "w" + std::to_string(w);
    if (store.CreateMigrateTask(&t, nullptr)) die("seed writer task");
  }
  auto s = store.Proxy()->NewRequest(Background());
  for (int i = 0; i < kListRows - kWriters; i += 500) {
    std::string q = "INSERT INTO migrator_task (account_id, task_name, task_type, marker, source, target) VALUES ";
    for (int k = i; k < std::min(kListRows - kWriters, i + 500); ++k)
      q += (k > i ? "," : "") + std::string("(2, 'l") + std::to_string(k) +
           "', 'object', '\"some/key\"', '{\"type\":1}', '{\"type\":0}')";
    if (!s.Exec(q)) die("seed list rows");
  }
}

void report(const char* backend, Figures store, Figures raw, double listStore, double listRaw) {
  printf("%-7s UpdateTaskProgress x%d store: %8.0f/s p50 %7.0f us p99 %7.0f us\n", backend, kWriters, store.perSec,
         store.p50us, store.p99us);
  printf("%-7s UpdateTaskProgress x%d raw:   %8.0f/s p50 %7.0f us p99 %7.0f us\n", backend, kWriters, raw.perSec,
         raw.p50us, raw.p99us);
  printf("%-7s ListMigrateTask %d rows store: %.1f ms, raw: %.1f ms\n", backend, kListRows, listStore, listRaw);
  printf("%-7s ratios store/raw: throughput %.2f, p50 %.2f, p99 %.2f, list time %.2f\n", backend,
         store.perSec / raw.perSec, store.p50us / raw.p50us, store.p99us / raw.p99us, listStore / listRaw);
}

void runStore(server::db::OrmClient& store, Figures* upd, double* list) {
  std::vector<server::model::MigrateTask> tasks;
  for (int w = 0; w < kWriters; ++w) tasks.push_back(**store.QueryTaskByName(1, "w" + std::to_string(w)));
  *upd = writers([&](int w, int i) {
    auto& t = tasks[w];
    t.Marker = "key-" + std::to_string(i);
    t.TransOK = i;
    t.TaskState = server::model::State::TRANSFERRING;
    if (store.UpdateTaskProgress(&t, nullptr)) die("store update");
  });
  *list = medianMs([&] {
    auto r = store.ListMigrateTask(Background(), {});
    if (!r || r->size() != kListRows) die("store list");
  });
}

void sqliteBench(const std::string& workDir) {
  server::db::StoreOptions o;
  o.edition = server::config::Edition::kTool;
  o.workDir = workDir;
  auto store = server::db::OpenDBOrm(o);
  if (!store) die(store.error().Text());
  seed(**store);
  Figures s, r;
  double ls, lr;
  runStore(**store, &s, &ls);

  std::string path = *server::db::ToolStorePath(workDir);
  r = writers([&](int w, int i) {
    thread_local sqlite3* db = nullptr;
    thread_local sqlite3_stmt* st = nullptr;
    if (!db) {
      if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) die("sqlite open");
      sqlite3_busy_timeout(db, 5000);
      sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
      if (sqlite3_prepare_v2(db, kUpdateSQL, -1, &st, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    }
    auto v = updateValues(w, i);
    for (size_t k = 0; k < v.size(); ++k) sqlite3_bind_text(st, int(k) + 1, v[k].c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) die(sqlite3_errmsg(db));
    sqlite3_reset(st);
  });
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  lr = medianMs([&] {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM migrator_task ORDER BY id DESC", -1, &st, nullptr);
    int rows = 0;
    std::vector<std::string> cells;
    while (sqlite3_step(st) == SQLITE_ROW) {
      cells.clear();
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        auto* t = sqlite3_column_text(st, c);
        cells.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
      }
      ++rows;
    }
    sqlite3_finalize(st);
    if (rows != kListRows) die("raw sqlite list");
  });
  sqlite3_close(db);
  report("sqlite", s, r, ls, lr);
}

void mysqlBench() {
  auto srv = tests::harness::MariaDBServer::Start();
  if (!srv) die(srv.error().Text());
  server::db::StoreOptions o;
  o.edition = server::config::Edition::kService;
  o.dsn = (*srv)->DSN("convoy");
  o.dsnWithoutDB = (*srv)->DSN("");
  auto store = server::db::OpenDBOrm(o);
  if (!store) die(store.error().Text());
  seed(**store);
  Figures s, r;
  double ls, lr;
  runStore(**store, &s, &ls);

  auto connect = [&] {
    MYSQL* m = mysql_init(nullptr);
    if (!mysql_real_connect(m, "127.0.0.1", tests::harness::MariaDBServer::kUser,
                            tests::harness::MariaDBServer::kPassword, "convoy", (*srv)->port(), nullptr, 0))
      die(mysql_error(m));
    return m;
  };
  std::vector<MYSQL*> conns;
  for (int w = 0; w < kWriters; ++w) conns.push_back(connect());
  std::vector<MYSQL_STMT*> stmts;
  for (auto* m : conns) {
    MYSQL_STMT* st = mysql_stmt_init(m);
    if (mysql_stmt_prepare(st, kUpdateSQL, std::strlen(kUpdateSQL))) die(mysql_stmt_error(st));
    stmts.push_back(st);
  }
  r = writers([&](int w, int i) {
    auto v = updateValues(w, i);
    std::vector<MYSQL_BIND> b(v.size());
    std::vector<unsigned long> lens(v.size());
    for (size_t k = 0; k < v.size(); ++k) {
      b[k] = MYSQL_BIND{};
      b[k].buffer_type = MYSQL_TYPE_STRING;
      b[k].buffer = v[k].data();
      lens[k] = v[k].size();
      b[k].buffer_length = lens[k];
      b[k].length = &lens[k];
    }
    if (mysql_stmt_bind_param(stmts[w], b.data()) || mysql_stmt_execute(stmts[w])) die(mysql_stmt_error(stmts[w]));
  });
  for (auto* st : stmts) mysql_stmt_close(st);
  lr = medianMs([&] {
    const char* q = "SELECT * FROM migrator_task ORDER BY id DESC";
    if (mysql_query(conns[0], q)) die(mysql_error(conns[0]));
    MYSQL_RES* res = mysql_store_result(conns[0]);
    int rows = 0;
    unsigned n = mysql_num_fields(res);
    std::vector<std::string> cells;
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      unsigned long* l = mysql_fetch_lengths(res);
      cells.clear();
      for (unsigned c = 0; c < n; ++c) cells.emplace_back(row[c] ? row[c] : "", row[c] ? l[c] : 0);
      ++rows;
    }
    mysql_free_result(res);
    if (rows != kListRows) die("raw mysql list");
  });
  for (auto* m : conns) mysql_close(m);
  report("mariadb", s, r, ls, lr);
}

}  // namespace

int main() {
  tests::harness::TempDir dir;
  sqliteBench(dir.path());
  mysqlBench();
  return 0;
}
