// The "orvtmysql" driver against a MariaDB test server: the statement chain
// read off recording metrics and tracers, opening through the fake discovery
// agent, credentials from the fake credential service, sidecar mode over the
// server's socket; and the identifier escaping's one usage report against a
// loopback collector.
#include <gtest/gtest.h>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "lib/env/discovery.h"
#include "lib/env/stdlog.h"
#include "lib/mysql/escape.h"
#include "lib/mysql/orvt_driver.h"
#include "lib/platform/http/body.h"
#include "lib/platform/http/client.h"
#include "lib/platform/sql/db.h"
#include "tests/harness/mariadb.h"
#include "tests/harness/process.h"
#include "tests/harness/python_fake.h"
#include "tests/mysql/tracer_fakes.h"

namespace convoy::tests {
namespace {

namespace orvt = mysql::orvtmysql;
using nlohmann::json;

Result<std::string> httpDo(const std::string& method, const std::string& url, const std::string& body = "") {
  static http::Client client;
  http::Request req;
  req.method = method;
  req.url = url;
  if (method == "POST") {
    req.body = std::make_unique<http::StringReader>(body);
    req.contentLength = static_cast<int64_t>(body.size());
  }
  CONVOY_ASSIGN_OR_RETURN(auto resp, client.Do(Background(), std::move(req)));
  return http::ReadAll(*resp->Body);
}

// Log lines of the process's plain logger while it lives.
class LogCapture {
 public:
  LogCapture() {
    prev_ = env::SetStdLogSink([this](std::string_view line) {
      std::lock_guard lk(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { env::SetStdLogSink(prev_); }
  std::vector<std::string> Lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }
  std::string All() {
    std::string out;
    for (auto& l : Lines()) out += l;
    return out;
  }
  size_t Count(const std::string& what) {
    size_t n = 0;
    for (auto& l : Lines()) n += l.find(what) != std::string::npos;
    return n;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  env::StdLogSink prev_;
};

class Orvtmysql : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto db = harness::MariaDBServer::Start();
    ASSERT_TRUE(db) << db.error().Text();
    server_ = db->release();
    ASSERT_FALSE(server_->RunSQL(
        "CREATE DATABASE orvt; CREATE DATABASE other;"
        "CREATE TABLE orvt.t (id INT AUTO_INCREMENT PRIMARY KEY, k VARCHAR(64) UNIQUE, v INT);"
        "CREATE USER 'orvtuser'@'%' IDENTIFIED BY 'orvtpw'; GRANT ALL ON orvt.* TO 'orvtuser'@'%';"
        "CREATE USER 'db.side'@'%' IDENTIFIED BY 'sidepw'; GRANT ALL ON orvt.* TO 'db.side'@'%';"));
    orvt::Init();
  }
  static void TearDownTestSuite() {
    delete server_;  // stops the server and removes its files
    server_ = nullptr;
  }

  void SetUp() override {
    install({});
    orvt::SetStatementMetrics(metrics_);
    tracing::SetGlobalTracer(tracer_);
    ASSERT_FALSE(server_->RunSQL("DELETE FROM orvt.t"));
  }
  void TearDown() override {
    tracing::SetGlobalTracer(nullptr);
    orvt::SetStatementMetrics(nullptr);
  }

  // A package of a known identity; the environment and credentials as given.
  std::shared_ptr<orvt::Package> install(std::map<std::string, std::string, std::less<>> vars,
                                         std::shared_ptr<env::discovery::Consul> discovery = nullptr,
                                         std::string fallback = "") {
    orvt::PackageSettings s;
    s.vars = env::MapLookup(std::move(vars));
    s.moniker = [] { return std::string("svc.test"); };
    s.cluster = [] { return std::string("c1"); };
    s.idc = [] { return std::string("dc1"); };
    s.hostIP = [] { return std::string("10.1.2.3"); };
    s.ipStr = [] { return std::string("10.1.2.3"); };
    s.token = [] { return Result<std::string>(std::string("tok-secret-1")); };
    s.discovery = std::move(discovery);
    s.credentialFallbackURL = std::move(fallback);
    s.credentialTimeout = std::chrono::seconds(5);
    auto p = orvt::NewPackage(std::move(s));
    // Opened connection strings, as the wire driver gets them.
    p->wrap = [this](std::unique_ptr<sql::Conn> c, orvt::Config cfg) {
      std::lock_guard lk(mu_);
      opened_.push_back(cfg.cfg);
      return wrapWith_ ? wrapWith_(std::move(c), std::move(cfg)) : orvt::Wrap(std::move(c), std::move(cfg));
    };
    orvt::SetPackage(p);
    return p;
  }

  std::string tcpDSN(const std::string& extra = "") const {
    return std::string(harness::MariaDBServer::kUser) + ":" + harness::MariaDBServer::kPassword + "@tcp(127.0.0.1:" +
           std::to_string(server_->port()) + ")/orvt" + extra;
  }
  std::unique_ptr<sql::Conn> openConn(const std::string& dsn) {
    auto d = sql::GetDriver("orvtmysql");
    EXPECT_TRUE(d);
    auto c = (*d)->Open(dsn);
    EXPECT_TRUE(c) << c.error().Text();
    return c ? std::move(*c) : nullptr;
  }
  // Who the connection is, as the server sees it.
  std::pair<std::string, std::string> whoAmI(sql::Conn& c) {
    auto rs = sql::ConnQuery(c, Background(), "SELECT CURRENT_USER(), DATABASE()", {});
    EXPECT_TRUE(rs) << rs.error().Text();
    if (!rs || rs->rows.empty()) return {};
    return {std::get<std::string>(rs->rows[0][0]), std::get<std::string>(rs->rows[0][1])};
  }
  std::vector<RecordingStatementMetrics::Record> counters(const std::string& method) {
    std::vector<RecordingStatementMetrics::Record> out;
    for (auto& r : metrics_->Counters())
      if (r.tag("method") == method) out.push_back(r);
    return out;
  }
  std::vector<RecordingClientTracer::Record> spans(const std::string& method) {
    std::vector<RecordingClientTracer::Record> out;
    for (auto& r : tracer_->All())
      if (r.tags["toMethod"] == method) out.push_back(r);
    return out;
  }

  static harness::MariaDBServer* server_;
  std::shared_ptr<RecordingStatementMetrics> metrics_ = std::make_shared<RecordingStatementMetrics>();
  std::shared_ptr<RecordingClientTracer> tracer_ = std::make_shared<RecordingClientTracer>(false);
  std::mutex mu_;
  std::vector<sql::DSNConfig> opened_;
  orvt::WrapFunc wrapWith_;
};

harness::MariaDBServer* Orvtmysql::server_ = nullptr;

TEST_F(Orvtmysql, StatementsThroughThePool) {
  auto db = sql::DB::Open("orvtmysql", tcpDSN());
  ASSERT_TRUE(db) << db.error().Text();
  ASSERT_FALSE((*db)->Ping(Background()));
  // Opening the connection is measured as "conn", then the ping.
  ASSERT_EQ(counters("conn").size(), 1u);
  EXPECT_EQ(counters("conn")[0].tag("table"), "unknown");
  ASSERT_EQ(counters("ping").size(), 1u);

  ASSERT_TRUE((*db)->Exec(Background(), "INSERT INTO t (k, v) VALUES ('a', 1), ('b', 2), ('c', 3)", {}));
  metrics_->Clear();
  tracer_->Clear();

  // An update of 3 rows: one chain run.
  auto up = (*db)->Exec(Background(), "UPDATE t SET v = v + 1", {});
  ASSERT_TRUE(up) << up.error().Text();
  auto m = metrics_->All();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].kind, "counter");
  EXPECT_EQ(m[0].name, "plover.service.thrift.svc.test.call.success.throughput");
  EXPECT_EQ(m[1].kind, "timer");
  EXPECT_EQ(m[1].name, "plover.service.thrift.svc.test.call.success.latency.us");
  std::string toHost = "127.0.0.1:" + std::to_string(server_->port());
  orvt::MetricTags want{{"to", toHost},     {"method", "update"}, {"from_cluster", "c1"}, {"to_cluster", "default"},
                        {"errCode", "0"},   {"language", "cpp"},  {"ver", "1.1.9"},      {"table", "t"},
                        {"toHost", toHost}};
  EXPECT_EQ(m[0].tags, want);
  auto s = tracer_->All();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].name, "orvt_" + std::to_string(server_->port()));
  EXPECT_EQ(s[0].tags["rows_affected"], "3");
  EXPECT_EQ(s[0].tags["isError"], "false");
  EXPECT_EQ(s[0].tags["db.statement"].rfind("UPDATE /* moniker=svc.test, logid=-, ip=10.1.2.3, pid=", 0), 0u);
  EXPECT_TRUE(s[0].settings.emitRemoteAddr);
  EXPECT_FALSE(s[0].settings.emitSpanLog);
  EXPECT_TRUE(s[0].settings.emitSpanMetrics);
  EXPECT_TRUE(s[0].finished);

  // With arguments the pool prepares: a "prepare" record, then the statement's.
  metrics_->Clear();
  tracer_->Clear();
  ASSERT_TRUE((*db)->Exec(Background(), "INSERT INTO t (k, v) VALUES (?, ?)", {std::string("secret-value"), int64_t{9}}));
  auto ins = metrics_->Counters();
  ASSERT_EQ(ins.size(), 2u);
  EXPECT_EQ(ins[0].tag("method"), "prepare");
  EXPECT_EQ(ins[0].tag("table"), "t");
  EXPECT_EQ(ins[1].tag("method"), "insert");
  auto ispans = tracer_->All();
  ASSERT_EQ(ispans.size(), 2u);
  EXPECT_EQ(ispans[1].tags["rows_affected"], "1");
  EXPECT_NE(ispans[1].tags["db.statement"].find("VALUES (?, ?)"), std::string::npos);
  EXPECT_EQ(ispans[1].tags["db.statement"].find("secret-value"), std::string::npos);

  // A duplicate key: 1062 recorded, no failure.
  metrics_->Clear();
  tracer_->Clear();
  auto dup = (*db)->Exec(Background(), "INSERT INTO t (k, v) VALUES ('a', 5)", {});
  ASSERT_FALSE(dup);
  auto d = metrics_->Counters();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].name, "plover.service.thrift.svc.test.call.success.throughput");
  EXPECT_EQ(d[0].tag("errCode"), "1062");
  auto ds = tracer_->All().at(0);
  EXPECT_EQ(ds.tags["statusCode"], "1062");
  EXPECT_EQ(ds.tags["isError"], "false");
  EXPECT_FALSE(ds.postTraced);
  ASSERT_EQ(ds.events.size(), 1u);
  EXPECT_EQ(ds.events[0].name, "err-1062");

  // A failing statement: the error counter and timer, a post-traced span.
  metrics_->Clear();
  tracer_->Clear();
  ASSERT_FALSE((*db)->Exec(Background(), "DELETE FROM missing_table", {}));
  auto f = metrics_->All();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].name, "plover.service.thrift.svc.test.call.error.throughput");
  EXPECT_EQ(f[1].name, "plover.service.thrift.svc.test.call.error.latency.us");
  EXPECT_EQ(f[0].tag("errCode"), "1146");
  EXPECT_EQ(f[0].tag("table"), "missing_table");
  EXPECT_TRUE(tracer_->All().at(0).postTraced);

  // Begin of a transaction.
  metrics_->Clear();
  auto tx = (*db)->BeginTx(Background());
  ASSERT_TRUE(tx);
  ASSERT_FALSE((*tx)->Commit());
  ASSERT_EQ(counters("begin").size(), 1u);
  EXPECT_EQ(counters("begin")[0].tag("table"), "unknown");
}

TEST_F(Orvtmysql, QueryChainEndsWhenTheRowsClose) {
  ASSERT_FALSE(server_->RunSQL("INSERT INTO orvt.t (k, v) VALUES ('1',1),('2',2),('3',3),('4',4),('5',5)"));
  auto c = openConn(tcpDSN());
  ASSERT_TRUE(c);
  metrics_->Clear();
  tracer_->Clear();
  auto rows = c->Query(Background(), "SELECT k FROM t ORDER BY id", {});
  ASSERT_TRUE(rows) << rows.error().Text();
  std::vector<sql::Value> row;
  int n = 0;
  while (true) {
    auto more = (*rows)->Next(row);
    ASSERT_TRUE(more);
    if (!*more) break;
    ++n;
  }
  EXPECT_EQ(n, 5);
  EXPECT_TRUE(metrics_->All().empty()) << "nothing before Close";
  EXPECT_FALSE((*rows)->Close());
  ASSERT_EQ(counters("select").size(), 1u);
  EXPECT_EQ(spans("select").at(0).tags["rows_affected"], "5");
  EXPECT_TRUE(spans("select").at(0).finished);

  // An empty text runs no chain; the wire call still runs.
  metrics_->Clear();
  tracer_->Clear();
  auto empty = c->Exec(Background(), "", {});
  EXPECT_FALSE(empty);
  EXPECT_TRUE(metrics_->All().empty());
  EXPECT_TRUE(tracer_->All().empty());
}

// Rows of a wire connection that fail on their third read.
class FailingRowsConn final : public sql::Conn {
 public:
  explicit FailingRowsConn(std::unique_ptr<sql::Conn> in) : in_(std::move(in)) {}
  Result<std::unique_ptr<sql::Tx>> BeginTx(const Context& ctx, const sql::TxOptions& o) override { return in_->BeginTx(ctx, o); }
  Result<std::unique_ptr<sql::Stmt>> Prepare(const Context& ctx, const std::string& q) override { return in_->Prepare(ctx, q); }
  Result<sql::ExecResult> Exec(const Context& ctx, const std::string& q, const std::vector<sql::Value>& a) override {
    return in_->Exec(ctx, q, a);
  }
  Result<std::unique_ptr<sql::Rows>> Query(const Context& ctx, const std::string& q,
                                           const std::vector<sql::Value>& a) override {
    CONVOY_ASSIGN_OR_RETURN(auto r, in_->Query(ctx, q, a));
    return std::unique_ptr<sql::Rows>(new Rows(std::move(r)));
  }
  Error Ping(const Context& ctx) override { return in_->Ping(ctx); }
  Error ResetSession(const Context& ctx) override { return in_->ResetSession(ctx); }
  Error Close() override { return in_->Close(); }

 private:
  class Rows final : public sql::Rows {
   public:
    explicit Rows(std::unique_ptr<sql::Rows> in) : in_(std::move(in)) {}
    const std::vector<std::string>& Columns() const override { return in_->Columns(); }
    Result<bool> Next(std::vector<sql::Value>& row) override {
      if (++reads_ == 3) return Unexpected(Error::New("connection reset while reading rows"));
      return in_->Next(row);
    }
    Error Close() override { return in_->Close(); }

   private:
    std::unique_ptr<sql::Rows> in_;
    int reads_ = 0;
  };
  std::unique_ptr<sql::Conn> in_;
};

TEST_F(Orvtmysql, FailingReadAfterTwoRows) {
  ASSERT_FALSE(server_->RunSQL("INSERT INTO orvt.t (k, v) VALUES ('1',1),('2',2),('3',3),('4',4)"));
  wrapWith_ = [](std::unique_ptr<sql::Conn> c, orvt::Config cfg) {
    return orvt::Wrap(std::make_unique<FailingRowsConn>(std::move(c)), std::move(cfg));
  };
  auto c = openConn(tcpDSN());
  ASSERT_TRUE(c);
  metrics_->Clear();
  tracer_->Clear();
  auto rows = c->Query(Background(), "SELECT k FROM t", {});
  ASSERT_TRUE(rows);
  std::vector<sql::Value> row;
  EXPECT_TRUE((*rows)->Next(row));
  EXPECT_TRUE((*rows)->Next(row));
  EXPECT_FALSE((*rows)->Next(row));
  (*rows)->Close();
  auto m = counters("select");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].name, "plover.service.thrift.svc.test.call.error.throughput");
  EXPECT_EQ(m[0].tag("errCode"), "100");
  EXPECT_EQ(spans("select").at(0).tags["rows_affected"], "3");
}

TEST_F(Orvtmysql, GenericTracerSpansOnlyUnderASampledSpan) {
  auto c = openConn(tcpDSN());
  ASSERT_TRUE(c);
  tracer_->Clear();
  auto generic = std::make_shared<RecordingGenericTracer>(true);
  Context ctx = opentracing::ContextWithSpan(Background(), generic->StartSpan("handler"));
  EXPECT_FALSE(c->Exec(ctx, "UPDATE nowhere SET a = 1", {}));
  auto g = generic->All();
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(std::get<bool>(g[1].tags["error"]), true);
  EXPECT_EQ(std::get<uint64_t>(g[1].tags["retCode"]), 1146u);
  EXPECT_EQ(std::get<uint64_t>(g[1].tags["peer.ipv4"]), 0x7F000001u);
  EXPECT_EQ(std::get<uint64_t>(g[1].tags["peer.port"]), static_cast<uint64_t>(server_->port()));
  EXPECT_EQ(g[1].logs.size(), 1u);
  EXPECT_TRUE(tracer_->All().empty());

  auto quiet = std::make_shared<RecordingGenericTracer>(false);
  Context qctx = opentracing::ContextWithSpan(Background(), quiet->StartSpan("handler"));
  EXPECT_TRUE(c->Exec(qctx, "UPDATE t SET v = 1", {}));
  EXPECT_EQ(quiet->All().size(), 1u);
  EXPECT_TRUE(tracer_->All().empty());
}

// The discovery agent and the credential service fakes of one test.
class OrvtOpening : public Orvtmysql {
 protected:
  void SetUp() override {
    Orvtmysql::SetUp();
    agentSock_ = dir_.file("agent.sock");
    auto agent = harness::PythonFake::Start("tests/fakes/discovery_agent/agent.py", {"--unix", agentSock_});
    ASSERT_TRUE(agent) << agent.error().Text();
    agent_ = std::move(*agent);
    auto cred = harness::PythonFake::Start("tests/fakes/sealgate/credential_service.py");
    ASSERT_TRUE(cred) << cred.error().Text();
    cred_ = std::move(*cred);
    auto fb = harness::PythonFake::Start("tests/fakes/sealgate/credential_service.py");
    ASSERT_TRUE(fb) << fb.error().Text();
    fallback_ = std::move(*fb);
  }
  void services(const json& s) {
    ASSERT_TRUE(httpDo("POST", base(*agent_) + "/control/services", s.dump()));
  }
  static std::string base(const harness::PythonFake& f) { return "http://127.0.0.1:" + std::to_string(f.port()); }
  static void reply(const harness::PythonFake& f, int status, const std::string& body) {
    ASSERT_TRUE(httpDo("POST", base(f) + "/control/reply", json{{"status", status}, {"body", body}}.dump()));
  }
  static json requests(const harness::PythonFake& f) {
    auto r = httpDo("GET", base(f) + "/control/requests");
    EXPECT_TRUE(r);
    return r ? json::parse(*r) : json::array();
  }
  // A package that finds names through the fake agent.
  std::shared_ptr<orvt::Package> installWithAgent(std::map<std::string, std::string, std::less<>> vars = {},
                                                  bool withFallback = false) {
    auto p = install(std::move(vars), std::shared_ptr<env::discovery::Consul>(env::discovery::NewConsul(agentSock_)),
                     withFallback ? base(*fallback_) + "/getdbinfo" : "");
    return p;
  }
  json endpoint(int port) { return {{"Host", "127.0.0.1"}, {"Port", port}}; }
  json credentialService() { return json::array({endpoint(cred_->port())}); }

  harness::TempDir dir_;
  std::string agentSock_;
  std::unique_ptr<harness::PythonFake> agent_, cred_, fallback_;
};

TEST_F(OrvtOpening, EndpointsAreTriedUntilOneAnswers) {
  int dead1 = harness::FreePort(), dead2 = harness::FreePort();
  services({{"db.orvt", json::array({endpoint(server_->port()), endpoint(dead1), endpoint(dead2)})},
            {"db.none", json::array()}});
  auto p = installWithAgent();
  // The live endpoint comes last in the order tried.
  p->shuffle = [](std::vector<std::string>& v) { std::reverse(v.begin(), v.end()); };
  LogCapture log;
  auto c = openConn("convoy:convoy-test-pw@sd(db.orvt)/orvt");
  ASSERT_TRUE(c);
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u) << log.All();
  EXPECT_NE(lines[0].find("orvtmysql: connect 127.0.0.1:" + std::to_string(dead2) + " failed"), std::string::npos);
  EXPECT_NE(lines[1].find("orvtmysql: connect 127.0.0.1:" + std::to_string(dead1) + " failed"), std::string::npos);
  EXPECT_EQ(log.All().find("convoy-test-pw"), std::string::npos);
  EXPECT_EQ(whoAmI(*c).second, "orvt");
  // Three attempts, each measured as "conn"; the name is the database's name.
  auto conns = counters("conn");
  ASSERT_EQ(conns.size(), 3u);
  EXPECT_EQ(conns[0].tag("to"), "db.orvt");
  EXPECT_EQ(conns[0].name, "plover.service.thrift.svc.test.call.error.throughput");
  EXPECT_EQ(conns[2].name, "plover.service.thrift.svc.test.call.success.throughput");

  // A name without endpoints: no connection is attempted.
  metrics_->Clear();
  auto d = sql::GetDriver("orvtmysql");
  auto none = (*d)->Open("convoy:convoy-test-pw@sd(db.none)/orvt");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "orvtmysql: consul returned empty endpoint");
  EXPECT_TRUE(counters("conn").empty());
}

TEST_F(OrvtOpening, CredentialsFromTheCredentialService) {
  services({{"db.orvt", json::array({endpoint(server_->port())})},
            {"plover.mysql.sealgate_service", credentialService()}});
  const std::string dsn = "convoy:convoy-test-pw@sd(db.orvt)/other?use_gdpr_auth=true";
  struct Case {
    const char* what;
    int status;
    std::string body;
    bool taken;
  } cases[] = {
      {"a good reply", 200, "orvtuser-orvtpw-orvt", true},
      {"an error page of three dashed words", 500, "internal-server-error", false},
      {"two parts", 200, "orvtuser-orvtpw", false},
      {"a dashed password", 200, "orvtuser-orvt-pw-orvt", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    reply(*cred_, k.status, k.body);
    // A package of its own: a fresh credential cache.
    installWithAgent({{"DB_ORVT_AUTHKEY", "authkey-secret-9"}});
    LogCapture log;
    auto c = openConn(dsn);
    ASSERT_TRUE(c);
    auto [user, db] = whoAmI(*c);
    if (k.taken) {
      EXPECT_EQ(user, "orvtuser@%");
      EXPECT_EQ(db, "orvt");
      EXPECT_EQ(log.Count("auth failed"), 0u);
    } else {
      EXPECT_EQ(user, "convoy@%");
      EXPECT_EQ(db, "other");
      EXPECT_EQ(log.Count("orvtmysql: auth failed, use original auth info which user provided"), 1u) << log.All();
    }
    for (const char* secret : {"tok-secret-1", "authkey-secret-9", "orvtpw", "convoy-test-pw"})
      EXPECT_EQ(log.All().find(secret), std::string::npos) << secret;
    EXPECT_EQ(opened_.back().Param("use_gdpr_auth"), "");
  }
  auto reqs = requests(*cred_);
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0]["keys"], json::array({"serviceName", "moniker", "token", "authkey", "version"}));
  EXPECT_EQ(reqs[0]["serviceName"], "db.orvt");
  EXPECT_EQ(reqs[0]["moniker"], "svc.test");
  EXPECT_EQ(reqs[0]["token"], "tok-secret-1");
  EXPECT_EQ(reqs[0]["authkey"], "authkey-secret-9");
  EXPECT_EQ(reqs[0]["version"], "orvtmysql-1.1.9");
  EXPECT_EQ(reqs[0]["content_type"], "application/json");
  EXPECT_TRUE(requests(*fallback_).empty());
}

TEST_F(OrvtOpening, ConcurrentFirstOpeningsShareOneCredentialFetch) {
  services({{"db.orvt", json::array({endpoint(server_->port())})},
            {"plover.mysql.sealgate_service", credentialService()}});
  reply(*cred_, 200, "orvtuser-orvtpw-orvt");
  installWithAgent();
  auto d = sql::GetDriver("orvtmysql");
  ASSERT_TRUE(d);
  std::vector<std::string> users(8);
  {
    std::vector<std::jthread> openers;
    for (size_t i = 0; i < users.size(); ++i)
      openers.emplace_back([&, i] {
        auto c = (*d)->Open("convoy:convoy-test-pw@sd(db.orvt)/other?use_gdpr_auth=true");
        if (c) users[i] = whoAmI(**c).first;
      });
  }
  for (const auto& u : users) EXPECT_EQ(u, "orvtuser@%");
  EXPECT_EQ(requests(*cred_).size(), 1u);
}

TEST_F(OrvtOpening, PrimaryDownAsksTheFallback) {
  services({{"db.orvt", json::array({endpoint(server_->port())})},
            {"plover.mysql.sealgate_service", json::array({endpoint(harness::FreePort())})}});
  reply(*fallback_, 200, "orvtuser-orvtpw-orvt");
  installWithAgent({}, /*withFallback=*/true);
  LogCapture log;
  auto c = openConn("convoy:convoy-test-pw@sd(db.orvt)/other?use_gdpr_auth=true");
  ASSERT_TRUE(c);
  EXPECT_EQ(whoAmI(*c).first, "orvtuser@%");
  EXPECT_EQ(log.Count("orvtmysql: get dbinfo err, err is "), 1u) << log.All();
  EXPECT_EQ(requests(*fallback_).size(), 1u);

  // Without a fallback the connection string's credentials stay.
  installWithAgent({}, /*withFallback=*/false);
  auto plain = openConn("convoy:convoy-test-pw@sd(db.orvt)/other?use_gdpr_auth=true");
  ASSERT_TRUE(plain);
  EXPECT_EQ(whoAmI(*plain).first, "convoy@%");
  EXPECT_EQ(requests(*fallback_).size(), 1u);
}

TEST_F(OrvtOpening, GdprSwitchIsReadOnlyOnDiscoveryPath) {
  services({{"db.orvt", json::array({endpoint(server_->port())})},
            {"plover.mysql.sealgate_service", credentialService()}});
  reply(*cred_, 200, "orvtuser-orvtpw-orvt");
  installWithAgent();
  // "TRUE" is not on: removed, no lookup.
  auto upper = openConn("convoy:convoy-test-pw@sd(db.orvt)/orvt?use_gdpr_auth=TRUE");
  ASSERT_TRUE(upper);
  EXPECT_EQ(whoAmI(*upper).first, "convoy@%");
  EXPECT_EQ(opened_.back().Param("use_gdpr_auth"), "");
  // On "tcp" it is not read and stays for the wire driver.
  auto tcp = openConn(tcpDSN("?use_gdpr_auth=true"));
  ASSERT_TRUE(tcp);
  EXPECT_EQ(whoAmI(*tcp).first, "convoy@%");
  EXPECT_EQ(opened_.back().Param("use_gdpr_auth"), "true");
  EXPECT_TRUE(requests(*cred_).empty());

  // Trace parameters that do not parse keep the defaults and never reach the server.
  tracer_->Clear();
  auto traced = openConn(tcpDSN("?enableSpanLog=yes&slowRequestThreshold=100&enableSpanMetrics=false"));
  ASSERT_TRUE(traced);
  EXPECT_TRUE(opened_.back().params.empty());
  tracer_->Clear();
  ASSERT_TRUE(traced->Exec(Background(), "UPDATE t SET v = 2", {}));
  auto s = tracer_->All().at(0);
  EXPECT_FALSE(s.settings.emitSpanLog);
  EXPECT_FALSE(s.settings.emitSpanMetrics);
}

TEST_F(OrvtOpening, SidecarModeOverTheServersSocket) {
  services({{"plover.mysql.sealgate_service", credentialService()}});
  reply(*cred_, 200, "orvtuser-orvtpw-orvt");
  installWithAgent({{"CORRAL_ENABLE_MYSQL_SIDECAR_EGRESS", "True"}, {"TRELLIS_MYSQL_ADDR", server_->socket()}});
  auto c = openConn("ignored:sidepw@sd(db.side)/orvt?use_gdpr_auth=true");
  ASSERT_TRUE(c);
  EXPECT_EQ(whoAmI(*c), (std::pair<std::string, std::string>{"db.side@%", "orvt"}));
  EXPECT_EQ(opened_.back().net, "unix");
  EXPECT_EQ(opened_.back().addr, server_->socket());
  EXPECT_EQ(opened_.back().Param("use_gdpr_auth"), "");
  EXPECT_TRUE(requests(*cred_).empty());
  auto q = httpDo("GET", base(*agent_) + "/control/requests");
  ASSERT_TRUE(q);
  EXPECT_EQ(json::parse(*q).size(), 0u) << "no discovery lookup";
  tracer_->Clear();
  metrics_->Clear();
  ASSERT_TRUE(c->Exec(Background(), "UPDATE t SET v = 3", {}));
  auto s = tracer_->All().at(0);
  EXPECT_EQ(s.tags["toAddr"], "mysql.sock");
  EXPECT_EQ(s.tags.count("peer.port"), 0u);
  EXPECT_EQ(s.tags["mesh"], "1");
  EXPECT_EQ(metrics_->Counters().at(0).tag("toHost"), "mysql.sock");
}

// The usage collector on loopback: counts the reports it gets.
class Collector {
 public:
  Collector() {
    srv_.Post("/api/invoke/vantage_log", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lk(mu_);
      bodies_.push_back(req.body);
      types_.push_back(req.get_header_value("content-type"));
      cv_.notify_all();
      res.status = 200;
    });
    // Bound and listening here: requests queue until the loop runs.
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
  }
  ~Collector() {
    srv_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool waitFor(size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return bodies_.size() >= n; });
  }
  std::vector<std::string> bodies() {
    std::lock_guard lk(mu_);
    return bodies_;
  }
  std::vector<std::string> types() {
    std::lock_guard lk(mu_);
    return types_;
  }

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> bodies_, types_;
};

TEST(EscapeSQLName, OneUsageReportPerProcessAndNoneWithoutIdentity) {
  Collector collector;
  auto quiet = mysql::NewReporter("sql", {.collectorBaseURL = collector.base(), .vars = env::MapLookup({})});
  mysql::SetDefaultReporter(quiet);
  EXPECT_EQ(mysql::EscapeSQLName("a b"), "`a b`");
  EXPECT_FALSE(quiet->isNeedReport());

  auto named = mysql::NewReporter(
      "sql", {.collectorBaseURL = collector.base(),
              .vars = env::MapLookup({{"CORRAL_MONIKER", "svc.jobs"}, {"CORRAL_MONIKER_OWNER", "ops"}, {"CORRAL_ZONE", "z1"}})});
  mysql::SetDefaultReporter(named);
  EXPECT_EQ(mysql::EscapeSQLName("job_id"), "job_id");  // plain names report nothing
  EXPECT_EQ(mysql::EscapeSQLName("x`y"), "`x``y`");
  EXPECT_EQ(mysql::EscapeSQLName("z z"), "`z z`");
  ASSERT_TRUE(collector.waitFor(1));
  mysql::SetDefaultReporter(nullptr);  // the named reporter's task has ended with its one report
  named.reset();
  ASSERT_EQ(collector.bodies().size(), 1u);
  EXPECT_EQ(collector.bodies()[0],
            R"({"version":"1.12.15","module":"sql","moniker":"svc.jobs","owner":"ops","zone":"z1"})");
  EXPECT_EQ(collector.types()[0], "application/json");
}

}  // namespace
}  // namespace convoy::tests
