#include "lib/env/heron/orvt_heron.h"

#include <httplib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace env::heron {
namespace {

using nlohmann::json;

class RecordWriter final : public logs::v2::Writer {
 public:
  convoy::Error Write(const logs::v2::Record& r, std::string_view) override {
    std::lock_guard lk(mu);
    got.emplace_back(r.level, r.message);
    return {};
  }
  convoy::Error Flush() override { return {}; }
  convoy::Error Close() override { return {}; }
  std::vector<std::pair<int, std::string>> All() {
    std::lock_guard lk(mu);
    return got;
  }
  std::mutex mu;
  std::vector<std::pair<int, std::string>> got;
};

// A loopback chat platform: issues app tokens and takes messages.
class FakePlatform {
 public:
  FakePlatform() {
    srv_.Post("/open-api/v1/auth/app-token", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lk(mu);
      tokenRequests.push_back(json::parse(req.body));
      res.set_content(R"({"code":0,"msg":"ok","token":"t-123","expires_in":7200})", "application/json");
    });
    srv_.Post("/open-api/v1/messages", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lk(mu);
      messages.push_back(json::parse(req.body));
      auths.push_back(req.get_header_value("Authorization"));
      res.status = messageCode ? 400 : 200;
      res.set_content(json{{"code", messageCode}, {"msg", messageCode ? "bot not in chat" : "ok"}}.dump(),
                      "application/json");
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::jthread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakePlatform() { srv_.stop(); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::mutex mu;
  std::vector<json> tokenRequests, messages;
  std::vector<std::string> auths;
  int messageCode = 0;

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::jthread thread_;
};

TEST(OrvtHeronTest, DefaultsAndTheCredentialTable) {
  auto plain = New();
  const ClientConfig& c = plain->client().config();
  EXPECT_FALSE(c.appCredential);
  EXPECT_EQ(c.webBaseURL, kDefaultWebBaseURL);
  EXPECT_EQ(c.openBaseURL, kDefaultOpenBaseURL);
  EXPECT_TRUE(c.webBaseURL.starts_with("https://"));
  EXPECT_TRUE(c.openBaseURL.starts_with("https://"));
  EXPECT_EQ(c.logLevel, LogInfo);
  EXPECT_FALSE(c.isv);
  EXPECT_FALSE(c.logIDPropagation);
  EXPECT_EQ(plain->SendText(convoy::Background(), "chat", "x").Text(), "heron: no application credential");

  struct Case {
    std::string id, secret;
    bool passed;
  };
  for (const Case& k : {Case{"", "", false}, Case{"app", "", true}, Case{"", "s3cret", true}, Case{"app", "s", true}}) {
    auto h = New({WithAppCredential(k.id, k.secret)});
    const auto& cred = h->client().config().appCredential;
    ASSERT_EQ(cred.has_value(), k.passed) << k.id << "/" << k.secret;
    if (cred) {
      EXPECT_EQ(cred->id, k.id);
      EXPECT_EQ(cred->secret, k.secret);
    }
  }
}

TEST(OrvtHeronTest, LevelsReachingTheV2Logger) {
  auto w = std::make_shared<RecordWriter>();
  auto logger = logs::v2::NewLogger({logs::v2::SetWriter(logs::v2::LevelTrace, {w})});
  // The adapter itself: 2..5 map to Debug..Error, others are dropped.
  LoggerAdapter adapter(logger);
  const convoy::internal::FmtArg args[] = {convoy::internal::makeArg(7)};
  for (int level : {0, 1, 2, 3, 4, 5, 6}) adapter.Log(convoy::Background(), level, "line %d", args);
  EXPECT_EQ(w->All(), (std::vector<std::pair<int, std::string>>{{logs::v2::LevelDebug, "line 7"},
                                                                {logs::v2::LevelInfo, "line 7"},
                                                                {logs::v2::LevelWarn, "line 7"},
                                                                {logs::v2::LevelError, "line 7"}}));

  // Through the client at the default level 3: the debug line of the token
  // fetch is filtered, the info line of the send arrives; no secret is logged.
  FakePlatform platform;
  auto w2 = std::make_shared<RecordWriter>();
  auto logger2 = logs::v2::NewLogger({logs::v2::SetWriter(logs::v2::LevelTrace, {w2})});
  auto h = New({WithAppCredential("app-1", "very-secret"), [&](OrvtHeron& o) {
                  o.openBaseURL = platform.base();
                  o.v2Logger = logger2;
                }});
  ASSERT_FALSE(h->SendText(convoy::Background(), "oc_1", "hello"));
  auto got = w2->All();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (std::pair<int, std::string>{logs::v2::LevelInfo, "heron: sent a text to chat oc_1"}));

  auto verbose = New({WithAppCredential("app-1", "very-secret"), [&](OrvtHeron& o) {
                        o.openBaseURL = platform.base();
                        o.v2Logger = logger2;
                        o.logLevel = LogDebug;
                      }});
  platform.messageCode = 230002;
  convoy::Error err = verbose->SendText(convoy::Background(), "oc_1", "hello");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "send message: heron: code 230002: bot not in chat");
  for (auto& [lvl, line] : w2->All()) {
    EXPECT_EQ(line.find("very-secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("t-123"), std::string::npos) << line;
  }
}

TEST(OrvtHeronTest, SendsWithOneAppTokenAndTheText) {
  FakePlatform platform;
  auto h = New({WithAppCredential("app-1", "s"), [&](OrvtHeron& o) { o.openBaseURL = platform.base(); }});
  ASSERT_FALSE(h->SendText(convoy::Background(), "oc_1", "first"));
  ASSERT_FALSE(h->SendText(convoy::Background(), "oc_2", "second"));
  std::lock_guard lk(platform.mu);
  ASSERT_EQ(platform.tokenRequests.size(), 1u);
  EXPECT_EQ(platform.tokenRequests[0], (json{{"app_id", "app-1"}, {"app_secret", "s"}}));
  ASSERT_EQ(platform.messages.size(), 2u);
  EXPECT_EQ(platform.messages[1], (json{{"chat_id", "oc_2"}, {"msg_type", "text"}, {"content", {{"text", "second"}}}}));
  EXPECT_EQ(platform.auths[0], "Bearer t-123");
}

}  // namespace
}  // namespace env::heron
