// The "orvtmysql" driver without a server: hints, operations and tables, the
// package built from the environment, the post-trace decision and the span
// tags of both tracers on a connection without a wire connection.
#include <gtest/gtest.h>

#include "lib/env/logid.h"
#include "lib/mysql/orvt_conn.h"
#include "lib/mysql/orvt_driver.h"
#include "lib/mysql/orvt_hint.h"
#include "lib/mysql/orvt_middleware.h"
#include "lib/mysql/orvt_package.h"
#include "lib/platform/sql/mysql_driver.h"
#include "tests/mysql/tracer_fakes.h"

namespace convoy::mysql::orvtmysql {
namespace {

using tests::RecordingClientTracer;
using tests::RecordingGenericTracer;
using tests::RecordingStatementMetrics;

PackageSettings settings(std::string moniker, std::map<std::string, std::string, std::less<>> vars = {}) {
  PackageSettings s;
  s.vars = env::MapLookup(std::move(vars));
  s.moniker = [moniker] { return moniker; };
  s.cluster = [] { return std::string("c1"); };
  s.idc = [] { return std::string("dc9"); };
  s.hostIP = [] { return std::string("10.0.0.7"); };
  s.ipStr = [] { return std::string("fd00::7"); };
  s.pid = 42;
  s.token = [] { return Result<std::string>(std::string("tok")); };
  return s;
}

const std::string kHint = " /* moniker=svc.orders, logid=-, ip=10.0.0.7, pid=42 */ ";

TEST(OrvtHint, StatementsAndTheirHints) {
  auto p = NewPackage(settings("Svc.Orders"));
  Context bg = Background();
  std::string big = "update t set a='" + std::string(kMaxHintedSize - 10 - 17, 'x') + "'";
  ASSERT_EQ(big.size(), kMaxHintedSize - 10);
  struct Case {
    std::string in, want, op, table;
  } cases[] = {
      {"  select 1", "  select" + kHint + " 1", "select", "unknown"},
      {"SELECT a FROM t", "SELECT" + kHint + " a FROM t", "select", "t"},
      {"SHOW TABLES", "SHOW TABLES", "show", "unknown"},
      {"REPLACE INTO t VALUES (1)", "REPLACE" + kHint + " INTO t VALUES (1)", "replace", "unknown"},
      {"select /* moniker=x */ 1", "select /* moniker=x */ 1", "select", "unknown"},
      {"/* moniker=x */", "/* moniker=x */", "/*", "unknown"},
      {big, big, "update", "unknown"},
      {"", "", "", "unknown"},
      {"update T set a = 1", "update" + kHint + " T set a = 1", "update", "t"},
      {"insert into t(a,b) values (1,2)", "insert" + kHint + " into t(a,b) values (1,2)", "insert", "t(a,b)"},
      {"select from_id from t", "select" + kHint + " from_id from t", "select", "t"},
      {"select a from `Orders` where x", "select" + kHint + " a from `Orders` where x", "select", "orders"},
      {"DELETE FROM \"T1\"", "DELETE" + kHint + " FROM \"T1\"", "delete", "t1"},
      {"select a from", "select" + kHint + " a from", "select", ""},
  };
  for (const auto& c : cases) {
    std::string got = interpolate(*p, bg, c.in);
    EXPECT_EQ(got, c.want) << c.in.substr(0, 60);
    auto [op, end] = getOperation(got);
    EXPECT_EQ(op, c.op) << c.in.substr(0, 60);
    EXPECT_EQ(getTableName(*p, op, got), c.table) << c.in.substr(0, 60);
  }
  // An update without this process's hint names no table.
  EXPECT_EQ(getTableName(*p, "update", "update t set a = 1"), "unknown");
  EXPECT_EQ(getTableName(*p, "prepare", "select a from t"), "unknown");
}

TEST(OrvtHint, LogIdAndIdentityCannotBreakTheComment) {
  auto p = NewPackage(settings("Drop*Update-" + std::string(250, 'A')));
  Context ctx = env::ctxvalues::SetLogID(Background(), "id*/; drop table t");
  std::string got = interpolate(*p, ctx, "select 1");
  std::string id = "dr#p#up##te-" + std::string(200 - 12, 'a');
  EXPECT_EQ(got, "select /* moniker=" + id + ", logid=id#/; drop table t, ip=10.0.0.7, pid=42 */  1");
  // The comment closes only at the hint's own closer.
  EXPECT_EQ(got.find("*/"), got.rfind("*/"));

  auto unnamed = NewPackage(settings("-"));
  EXPECT_NE(interpolate(*unnamed, Background(), "select 1").find("moniker=plover.known.known,"), std::string::npos);
  EXPECT_EQ(unnamed->successThroughput, "plover.service.thrift.plover.unknown.unknown.call.success.throughput");
  EXPECT_EQ(unnamed->errorLatency, "plover.service.thrift.plover.unknown.unknown.call.error.latency.us");
}

TEST(OrvtPackage, SidecarModeNeedsExactlyTrueAndAnAddress) {
  struct Case {
    std::string flag, addr;
    bool on;
  } cases[] = {{"True", "/run/mysql.sock", true}, {"true", "/run/mysql.sock", false}, {"True", "", false}};
  for (const auto& c : cases) {
    auto p = NewPackage(settings("svc", {{"CORRAL_ENABLE_MYSQL_SIDECAR_EGRESS", c.flag}, {"TRELLIS_MYSQL_ADDR", c.addr}}));
    EXPECT_EQ(p->sidecar, c.on) << c.flag << " " << c.addr;
    EXPECT_EQ(p->meshTag, c.on ? "1" : "0");
  }
  EXPECT_EQ(consulName2EnvKey("a.b_c"), "A_B_C_AUTHKEY");
}

TEST(OrvtParams, TraceParamsLeaveTheStringAndOnlyValidOnesCount) {
  auto cfg = sql::ParseDSN("u:p@sd(db.x)/d?enableSpanLog=yes&slowRequestThreshold=100&enableSpanMetrics=F&charset=utf8", true);
  ASSERT_TRUE(cfg);
  auto params = extractParams(*cfg);
  ASSERT_TRUE(params);
  EXPECT_EQ(cfg->FormatDSN(), "u:p@sd(db.x)/d?charset=utf8");
  Connection c(nullptr, *cfg, "db.x");
  parseOrvtTraceParams(c, params);
  EXPECT_FALSE(c.enableSpanLog);
  EXPECT_FALSE(c.enableSpanMetrics);
  EXPECT_EQ(c.slowRequestThreshold, Duration::zero());
  parseOrvtTraceParams(c, std::map<std::string, std::string>{{"enableSpanLog", "True"}, {"slowRequestThreshold", "1m30s"}});
  EXPECT_TRUE(c.enableSpanLog);
  EXPECT_EQ(c.slowRequestThreshold, std::chrono::seconds(90));

  auto bare = sql::ParseDSN("u:p@tcp(h:1)/d");
  EXPECT_FALSE(extractParams(*bare).has_value());
}

TEST(OrvtMiddleware, ErrorCodesAndPeerNames) {
  EXPECT_EQ(getErrorCode({}), 0);
  EXPECT_EQ(getErrorCode(sql::ErrSkip), 0);
  EXPECT_EQ(getErrorCode(sql::ServerError(1062, "dup", true)), 1062);
  EXPECT_EQ(getErrorCode(Error::New("io")), 100);
  EXPECT_EQ(getPeerService("10.0.0.5:3306", "orders"), "orders_3306");
  EXPECT_EQ(getPeerService("10.0.0.5:3306", ""), "10.0.0.5:3306");
  EXPECT_EQ(getPeerService("db.orders.main", "orders"), "db.orders.main");
  EXPECT_EQ(InetAtoN("192.168.1.20"), (192u << 24) + (168u << 16) + (1u << 8) + 20u);
  EXPECT_EQ(InetAtoN("fd00::1"), 0u);
}

// A connection without a wire connection: the chain runs on its record alone.
class OrvtChain : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = settings("svc.orders");
    s.clock = &clock_;
    SetPackage(NewPackage(s));
    SetStatementMetrics(metrics_);
    tracing::SetGlobalTracer(tracer_);
  }
  void TearDown() override {
    tracing::SetGlobalTracer(nullptr);
    SetStatementMetrics(nullptr);
  }
  // Runs one statement of `took` that ends with `err`.
  void run(Connection& c, const Context& ctx, Duration took, Error err) {
    c.sqlBefore(&ctx, "select a from t", false);
    clock_.Advance(took);
    c.recordErr(err);
    c.sqlAfter();
  }
  sql::DSNConfig cfg(const std::string& addr) {
    auto c = sql::ParseDSN("app:pw@tcp(" + addr + ")/orders");
    return *c;
  }

  // Packages outlive the test (statements may hold them), so their clock does too.
  ManualClock& clock_ = *new ManualClock();
  std::shared_ptr<RecordingStatementMetrics> metrics_ = std::make_shared<RecordingStatementMetrics>();
  std::shared_ptr<RecordingClientTracer> tracer_ = std::make_shared<RecordingClientTracer>(false);
};

TEST_F(OrvtChain, PostTraceForFailuresAndSlowStatements) {
  Connection c(nullptr, cfg("192.168.1.20:3306"), "192.168.1.20:3306");
  c.slowRequestThreshold = std::chrono::milliseconds(100);
  struct Case {
    const char* what;
    Duration took;
    Error err;
    bool post;
  } cases[] = {
      {"slow", std::chrono::milliseconds(150), {}, true},
      {"exactly the threshold", std::chrono::milliseconds(100), {}, false},
      {"2022 is ignored", std::chrono::milliseconds(1), sql::ServerError(2022, "x"), false},
      {"2022 and slow", std::chrono::milliseconds(150), sql::ServerError(2022, "x"), true},
      {"1062 is no failure", std::chrono::milliseconds(1), sql::ServerError(1062, "dup", true), false},
      {"other errors", std::chrono::milliseconds(1), sql::ServerError(1146, "no table"), true},
  };
  for (const auto& k : cases) {
    tracer_->Clear();
    run(c, Background(), k.took, k.err);
    auto spans = tracer_->All();
    ASSERT_EQ(spans.size(), 1u) << k.what;
    EXPECT_EQ(spans[0].postTraced, k.post) << k.what;
    EXPECT_TRUE(spans[0].finished);
  }
  // The duplicate entry keeps its status code and error event.
  tracer_->Clear();
  run(c, Background(), std::chrono::milliseconds(1), sql::ServerError(1062, "Duplicate entry '?' for key 'k'", true));
  auto s = tracer_->All().at(0);
  EXPECT_EQ(s.tags["isError"], "false");
  EXPECT_EQ(s.tags["statusCode"], "1062");
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(s.events[0].name, "err-1062");
  EXPECT_FALSE(s.events[0].emitLog);
  EXPECT_EQ(s.name, "orders_3306");
  EXPECT_EQ(s.tags["toAddr"], "192.168.1.20");
  EXPECT_EQ(s.tags["peer.port"], "3306");
  EXPECT_EQ(s.tags["db.instance"], "orders");
  EXPECT_EQ(s.tags["db.user"], "app");
  EXPECT_EQ(s.tags["mesh"], "0");
  auto m = metrics_->Counters().back();
  EXPECT_EQ(m.name, "plover.service.thrift.svc.orders.call.success.throughput");
  EXPECT_EQ(m.tag("errCode"), "1062");
  EXPECT_EQ(m.tag("toHost"), "192.168.1.20:3306");
}

TEST_F(OrvtChain, GenericSpanOfASampledParent) {
  auto generic = std::make_shared<RecordingGenericTracer>(true);
  auto parent = generic->StartSpan("handler");
  Context ctx = WithValue(opentracing::ContextWithSpan(Background(), parent), "K_METHOD", std::string("GetOrder"));
  Connection c(nullptr, cfg("192.168.1.20:3306"), "192.168.1.20:3306");
  run(c, ctx, std::chrono::milliseconds(3), sql::ServerError(1146, "Table 'orders.t' doesn't exist"));

  EXPECT_TRUE(tracer_->All().empty()) << "a generic span is no client span";
  auto spans = generic->All();
  ASSERT_EQ(spans.size(), 2u);
  auto& s = spans[1];
  EXPECT_EQ(s.name, "svc.orders::GetOrder");
  EXPECT_TRUE(s.childOfSomething);
  EXPECT_TRUE(s.finished);
  EXPECT_EQ(std::get<uint64_t>(s.tags["peer.ipv4"]), (192u << 24) + (168u << 16) + (1u << 8) + 20u);
  EXPECT_EQ(std::get<std::string>(s.tags["peer.ipv6"]), "192.168.1.20");
  EXPECT_EQ(std::get<uint64_t>(s.tags["peer.port"]), 3306u);
  EXPECT_EQ(std::get<std::string>(s.tags["peer.service"]), "orders_3306::select");
  EXPECT_EQ(std::get<bool>(s.tags["error"]), true);
  EXPECT_EQ(std::get<uint64_t>(s.tags["retCode"]), 1146u);
  ASSERT_EQ(s.logs.size(), 1u);
  EXPECT_EQ(s.logs[0].Key(), "error.kind");
  EXPECT_EQ(std::get<std::string>(s.tags["address"]), "fd00::7");

  // An unsampled parent: no span of either kind.
  auto quiet = std::make_shared<RecordingGenericTracer>(false);
  Context qctx = opentracing::ContextWithSpan(Background(), quiet->StartSpan("handler"));
  run(c, qctx, std::chrono::milliseconds(1), {});
  EXPECT_EQ(quiet->All().size(), 1u);
  EXPECT_TRUE(tracer_->All().empty());
}

TEST_F(OrvtChain, SidecarAddressesAndSwitchedOffMetrics) {
  auto s = settings("svc.orders", {{"CORRAL_ENABLE_MYSQL_SIDECAR_EGRESS", "True"}, {"TRELLIS_MYSQL_ADDR", "/run/m.sock"}});
  s.clock = &clock_;
  SetPackage(NewPackage(s));
  auto generic = std::make_shared<RecordingGenericTracer>(true);
  Connection c(nullptr, *sql::ParseDSN("db.orders@unix(/run/m.sock)/orders"), "db.orders");
  run(c, Background(), std::chrono::milliseconds(1), {});
  auto span = tracer_->All().at(0);
  EXPECT_EQ(span.tags["toAddr"], "mysql.sock");
  EXPECT_EQ(span.tags.count("peer.port"), 0u);
  EXPECT_EQ(span.tags["mesh"], "1");
  EXPECT_EQ(metrics_->Counters().at(0).tag("toHost"), "mysql.sock");

  run(c, opentracing::ContextWithSpan(Background(), generic->StartSpan("h")), std::chrono::milliseconds(1), {});
  auto g = generic->All().at(1);
  EXPECT_EQ(g.tags.count("peer.ipv4") + g.tags.count("peer.ipv6") + g.tags.count("peer.port"), 0u);
  EXPECT_EQ(std::get<bool>(g.tags["meshMode"]), true);

  // A tracer that switches the component's call metrics off.
  metrics_->Clear();
  tracing::SetGlobalTracer(std::make_shared<RecordingClientTracer>(false, false));
  run(c, Background(), std::chrono::milliseconds(1), {});
  EXPECT_TRUE(metrics_->All().empty());
}

}  // namespace
}  // namespace convoy::mysql::orvtmysql
