// The identity token sources against the fake Workload API agent (gRPC on a
// Unix socket), the fake vista_agent daemon and token files: source choice,
// refresh timing on a manual clock, counters, the identity file and the rule
// that no token reaches a log line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "lib/env/emitter.h"
#include "lib/env/memfd.h"
#include "lib/env/trustline/jwt_helper.h"
#include "lib/platform/http/body.h"
#include "lib/platform/http/client.h"
#include "tests/harness/process.h"
#include "tests/harness/python_fake.h"

// The system's gRPC and its support libraries are not built for the thread
// sanitizer, so their internal synchronisation is invisible to it; races
// reported inside them are not ours.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libgrpc.so\nrace:libgpr.so\nrace:libgrpc++.so\nrace:libabsl_\nrace:absl::\nrace:grpc_core::\n";
}

namespace env::trustline {
namespace {

namespace harness = convoy::tests::harness;
using namespace std::chrono_literals;
using nlohmann::json;

std::string b64url(std::string_view in) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : in) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(tbl[(acc >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(tbl[(acc << (6 - bits)) & 63]);
  return out;
}

std::string svidToken(const std::string& path, const std::string& aud = "trustline") {
  json payload = {{"sub", "spiffe://corp.io" + path}, {"aud", {aud}}, {"exp", 2000000000}};
  return b64url(R"({"alg":"ES256","kid":"key-1"})") + "." + b64url(payload.dump()) + "." + b64url("sig");
}

class TrustlineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    workloadSock_ = dir_.file("agent.sock");
    auto fake = harness::PythonFake::Start("tests/fakes/trustline/agents.py",
                                           {"--workload", workloadSock_, "--vista", dir_.file("vista.sock")});
    ASSERT_TRUE(fake) << fake.error().Text();
    fake_ = std::move(*fake);
    ASSERT_TRUE(waitFor([&] { return access(workloadSock_.c_str(), F_OK) == 0; }));
    rec_ = std::make_shared<metrics::RecordingEmitter>();
  }

  template <typename F>
  static bool waitFor(F f) {
    auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      if (f()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return f();
  }

  std::string control(const std::string& method, const std::string& path, const json& body = nullptr) {
    convoy::http::Request req;
    req.method = method;
    req.url = "http://127.0.0.1:" + std::to_string(fake_->port()) + path;
    if (!body.is_null()) {
      std::string b = body.dump();
      req.body = std::make_unique<convoy::http::StringReader>(b);
      req.contentLength = static_cast<int64_t>(b.size());
    }
    auto resp = controlClient_.Do(convoy::Background(), std::move(req));
    EXPECT_TRUE(resp) << resp.error().Text();
    if (!resp) return "";
    auto text = convoy::http::ReadAll(*(*resp)->Body);
    return text ? *text : "";
  }
  void setSvids(const std::vector<std::pair<std::string, std::string>>& svids) {
    json arr = json::array();
    for (auto& [id, tok] : svids) arr.push_back({{"spiffe_id", id}, {"svid", tok}});
    control("POST", "/control/svids", arr);
  }
  json requests() { return json::parse(control("GET", "/control/requests")); }

  void setVar(const std::string& k, const std::string& v) {
    std::lock_guard lk(varsMu_);
    vars_[k] = v;
  }

  std::unique_ptr<JwtHelper> helper(std::string moniker = "svc.mig") {
    HelperSettings s;
    s.vars = [this](std::string_view k) {
      std::lock_guard lk(varsMu_);
      auto it = vars_.find(std::string(k));
      return it == vars_.end() ? std::string() : it->second;
    };
    s.clock = &clock_;
    s.emitter = rec_;
    s.moniker = [moniker] { return moniker; };
    s.identityFile = &idFile_;
    s.agentSocketPaths = {dir_.file("none.sock")};
    s.vistaSocketPath = dir_.file("vista.sock");
    s.log = [this](std::string_view level, std::string_view line) {
      std::lock_guard lk(logMu_);
      logs_.push_back(std::string(level) + " " + std::string(line));
    };
    return std::make_unique<JwtHelper>(std::move(s));
  }
  size_t counted(const std::string& name) { return rec_->Named("security.trustline.jwt_helper." + name).size(); }
  std::vector<std::string> logs() {
    std::lock_guard lk(logMu_);
    return logs_;
  }

  harness::TempDir dir_;
  std::string workloadSock_;
  std::unique_ptr<harness::PythonFake> fake_;
  convoy::http::Client controlClient_;
  convoy::ManualClock clock_;
  std::shared_ptr<metrics::RecordingEmitter> rec_;
  IdentityFile idFile_{"convoy_trustline_test"};
  std::mutex varsMu_;
  std::map<std::string, std::string> vars_;
  std::mutex logMu_;
  std::vector<std::string> logs_;
};

TEST_F(TrustlineTest, TokenStringIsTrimmedAndCountedOnEveryRefresh) {
  const std::string tok = svidToken("/ns:b/id:svc.mig");
  setVar("SEC_TOKEN_STRING", "\"" + tok + "\"\n");
  auto h = helper();
  auto t = h->GetJwtSVID();
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(*t, tok);
  EXPECT_EQ(h->tokenSource(), "sec_token_string");
  clock_.Advance(180s);
  EXPECT_TRUE(h->GetJwtSVID());
  EXPECT_EQ(counted("get_token_from_string"), 2u);
  auto all = rec_->Named("security.trustline.jwt_helper.get_token_from_string");
  EXPECT_EQ(all[0].kind, "counter");
  EXPECT_EQ(all[0].tags, (metrics::Tags{{"ver", "1.0.15"}, {"language", "cpp"}}));

  // The identity file holds the summary, sealed.
  int fd = idFile_.CurrentFd();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GET_SEALS), 15);
  char buf[4096] = {};
  ASSERT_GT(pread(fd, buf, sizeof buf - 1, 0), 0);
  json summary = json::parse(buf);
  EXPECT_EQ(summary["tokenType"], "trustline");
  EXPECT_EQ(summary["tokenSource"], "sec_token_string");
  EXPECT_EQ(summary["legacyIdentity"]["moniker"], "svc.mig");
}

TEST_F(TrustlineTest, DaemonSwitchNeedsExactlyOneAndAnIdentity) {
  control("POST", "/control/vista", "vista-token");
  setVar("GET_SEC_TOKEN_STRING_FROM_DAEMON", "true");
  setVar("SECWING_SEC_MONIKER", "svc.mig");
  auto h = helper();
  auto t = h->GetJwtSVID();
  EXPECT_FALSE(t);
  EXPECT_EQ(t.error().Text(), "the token is empty");
  EXPECT_EQ(counted("get_token_error"), 1u);

  setVar("GET_SEC_TOKEN_STRING_FROM_DAEMON", "1");
  setVar("SECWING_SEC_MONIKER", "");
  clock_.Advance(180s);
  EXPECT_FALSE(h->GetJwtSVID());
  EXPECT_TRUE(requests()["vista"].empty());

  setVar("SECWING_SEC_USER", "ann");
  clock_.Advance(180s);
  auto v = h->GetJwtSVID();
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(*v, "vista-token");
  EXPECT_EQ(h->tokenSource(), "vista_agent");
  json seen = requests()["vista"];
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "{\"cmd\":1,\"moniker\":\"\",\"user\":\"ann\"}\n");
}

TEST_F(TrustlineTest, TokenFileAndItsFallBackToTheAgent) {
  const std::string agentTok = svidToken("/ns:b/id:svc.mig");
  setSvids({{"spiffe://corp.io/ns:b/id:svc.mig", agentTok}});
  setVar("TRUSTLINE_AGENT_SOCKET_PATH", workloadSock_);
  const std::string file = dir_.file("token");

  // Missing file, no fall-back: failure counted twice over, agent not asked.
  setVar("SEC_TOKEN_PATH", file);
  auto h = helper();
  EXPECT_FALSE(h->GetJwtSVID());
  EXPECT_EQ(counted("fetch_token_path_error"), 1u);
  EXPECT_EQ(counted("get_token_error"), 2u);  // the refresh, then the empty token
  EXPECT_TRUE(requests()["fetch"].empty());
  for (auto& line : logs()) {
    EXPECT_NE(line.find("security.trustline.jwt_helper refreshSVID error: read token file " + file), std::string::npos)
        << line;
  }

  // The marker sends the refresh on to the agent.
  harness::WriteFile(file, "  FALLBACK_TRUSTLINE_AGENT\n");
  clock_.Advance(180s);
  auto t = h->GetJwtSVID();
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(*t, agentTok);
  EXPECT_EQ(h->tokenSource(), "trustline_agent");
  json fetch = requests()["fetch"];
  ASSERT_EQ(fetch.size(), 1u);
  EXPECT_EQ(fetch[0]["audience"], json::array({"trustline"}));
  EXPECT_EQ(fetch[0]["header"], "true");
  EXPECT_EQ(counted("get_token"), 1u);

  // A token in the file is used, unless FALLBACK_TRUSTLINE_AGENT is "1".
  const std::string secret = "file-token-secret";
  harness::WriteFile(file, secret + "\n");
  clock_.Advance(180s);
  EXPECT_EQ(*h->GetJwtSVID(), secret);
  EXPECT_EQ(h->tokenSource(), "sec_token_path");
  setVar("FALLBACK_TRUSTLINE_AGENT", "1");
  clock_.Advance(180s);
  EXPECT_EQ(*h->GetJwtSVID(), agentTok);
  // The file token did not parse as an identity: the summary failed, naming no token.
  for (auto& line : logs()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST_F(TrustlineTest, AgentSocketChoiceAndSvidChoice) {
  // A configured socket that does not exist: the default paths are not tried.
  setVar("TRUSTLINE_AGENT_SOCKET_PATH", dir_.file("missing.sock"));
  auto h = helper();
  setSvids({{"spiffe://corp.io/ns:b/id:other", svidToken("/ns:b/id:other")}});
  EXPECT_FALSE(h->GetJwtSVID());
  EXPECT_EQ(h->socketPath(), "");
  EXPECT_TRUE(requests()["fetch"].empty());

  // None matches the identity: the first is used; a match wins over order.
  setVar("TRUSTLINE_AGENT_SOCKET_PATH", workloadSock_);
  const std::string first = svidToken("/ns:b/id:other"), mine = svidToken("/ns:b/id:svc.mig");
  setSvids({{"spiffe://corp.io/ns:b/id:other", first}, {"spiffe://corp.io/ns:b/id:third", svidToken("/ns:b/id:third")}});
  clock_.Advance(180s);
  EXPECT_EQ(*h->GetJwtSVID(), first);
  EXPECT_EQ(h->socketPath(), workloadSock_);
  setSvids({{"spiffe://corp.io/ns:b/id:other", first}, {"spiffe://corp.io/ns:b/id:svc.mig", mine}});
  clock_.Advance(180s);
  EXPECT_EQ(*h->GetJwtSVID(), mine);

  // An identity of "-" takes the first that validates, with or without an id.
  auto anon = helper("-");
  setSvids({{"spiffe://corp.io/ns:b", svidToken("/ns:b")}, {"spiffe://corp.io/ns:b/id:z", svidToken("/ns:b/id:z")}});
  EXPECT_EQ(*anon->GetJwtSVID(), svidToken("/ns:b"));

  // A token that is no JWT-SVID for the audience fails the whole fetch.
  setSvids({{"spiffe://corp.io/ns:b/id:svc.mig", svidToken("/ns:b/id:svc.mig", "elsewhere")}});
  clock_.Advance(180s);
  EXPECT_EQ(*h->GetJwtSVID(), mine);
  EXPECT_EQ(counted("get_token_from_agent_fail"), 1u);
}

TEST_F(TrustlineTest, RefreshAgeAndTheLastGoodToken) {
  setVar("TRUSTLINE_AGENT_SOCKET_PATH", workloadSock_);
  const std::string tok = svidToken("/ns:b/id:svc.mig");
  setSvids({{"spiffe://corp.io/ns:b/id:svc.mig", tok}});
  auto h = helper();
  EXPECT_EQ(*h->GetJwtSVID(), tok);
  clock_.Advance(100s);
  EXPECT_EQ(*h->GetJwtSVID(), tok);
  EXPECT_EQ(requests()["fetch"].size(), 1u);

  // The agent fails: the last good token stays in service; the failure is counted.
  control("POST", "/control/fail", "UNAVAILABLE");
  clock_.Advance(80s);
  EXPECT_EQ(*h->GetJwtSVID(), tok);
  EXPECT_EQ(requests()["fetch"].size(), 2u);
  EXPECT_EQ(counted("get_token_from_agent_fail"), 1u);
  EXPECT_EQ(counted("get_token_error"), 1u);
  clock_.Advance(179s);
  EXPECT_EQ(*h->GetJwtSVID(), tok);
  EXPECT_EQ(requests()["fetch"].size(), 2u);
  clock_.Advance(1s);
  EXPECT_EQ(*h->GetJwtSVID(), tok);
  EXPECT_EQ(requests()["fetch"].size(), 3u);
  for (auto& line : logs()) EXPECT_EQ(line.find(tok), std::string::npos) << line;
}

TEST_F(TrustlineTest, WorkerWritesTheIdentityFirstAndRefreshesEveryPeriod) {
  setVar("TRUSTLINE_AGENT_SOCKET_PATH", workloadSock_);
  const std::string tok = svidToken("/ns:b/id:svc.mig");
  setSvids({{"spiffe://corp.io/ns:b/id:svc.mig", tok}});
  auto h = helper();
  h->StartDaemonRoutine();
  ASSERT_TRUE(clock_.WaitForTimers(1));
  EXPECT_TRUE(requests()["fetch"].empty());  // the first pass refreshes nothing
  clock_.Advance(2h);
  ASSERT_TRUE(waitFor([&] { return requests()["fetch"].size() == 1; }));
  ASSERT_TRUE(waitFor([&] { return idFile_.CurrentFd() >= 0; }));
  EXPECT_EQ(h->tokenSource(), "trustline_agent");
}

}  // namespace
}  // namespace env::trustline
