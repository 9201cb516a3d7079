#include "lib/objstore/v1/errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace objstore::v1 {
namespace {

using namespace std::chrono_literals;

convoy::http::Header withRequestID(std::string id) {
  convoy::http::Header h;
  h.Set("X-Nox-Request-Id", id);
  return h;
}

TEST(DecodeErr, EmptyOrBrokenBodiesTakeTheStatus) {
  struct Case {
    int status;
    std::string body;
    int64_t code;
    std::string message;
  } cases[] = {
      {404, "", 404, "Not Found"},
      {503, "<html>busy</html>", 503, "Service Unavailable"},
      {500, R"({"success":0,"error":{"code":1)", 500, "Internal Server Error"},
      {599, "", 599, ""},
  };
  for (const auto& c : cases) {
    convoy::Error e = DecodeErr(c.status, withRequestID("rid-1"), c.body, "10.0.0.7:80");
    const auto* r = convoy::As<ErrRes>(e);
    ASSERT_NE(r, nullptr) << c.body;
    EXPECT_EQ(r->Err.Code, c.code);
    EXPECT_EQ(r->Err.HttpCode, c.status);
    EXPECT_EQ(r->Err.Message, c.message);
    EXPECT_EQ(r->RequestID, "rid-1");
    EXPECT_EQ(r->RemoteAddr, "10.0.0.7:80");
  }
  EXPECT_EQ(DecodeErr(404, {}, "", "h:1").Text(),
            "success=0 httpCode=404 code=404 message=Not Found remoteAddr=h:1 reqID=");
}

TEST(DecodeErr, BodyValuesKeptStatusOverwritesHttpCode) {
  convoy::Error e = DecodeErr(
      403, withRequestID("r2"), R"({"Success":7,"error":{"code":40301,"MESSAGE":"denied","HttpCode":1}} trailing)", "a:1");
  const auto* r = convoy::As<ErrRes>(e);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Success, 7);
  EXPECT_EQ(r->Err.Code, 40301);
  EXPECT_EQ(r->Err.Message, "denied");
  EXPECT_EQ(r->Err.HttpCode, 403);
  EXPECT_EQ(e.Text(), "success=7 httpCode=403 code=40301 message=denied remoteAddr=a:1 reqID=r2");
}

TEST(DecodeCmErr, GoodBodyKeepsItsIdsBadBodyTakesHeaderAndHost) {
  convoy::Error good = DecodeCmErr(404, withRequestID("from-header"),
                                   R"({"Code":"NoSuchKey","Message":"gone","RequestId":"from-body","HostId":"h9",)"
                                   R"("DetailErrCode":12})",
                                   "10.0.0.1:80");
  const auto* g = convoy::As<NoxError>(good);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->RequestID, "from-body");
  EXPECT_EQ(g->HostID, "h9");
  EXPECT_EQ(good.Text(), "httpCode=404 code=NoSuchKey message=gone remoteAddr=h9 reqID=from-body, errno:0 detailErrCode=12");

  convoy::Error bad = DecodeCmErr(502, withRequestID("from-header"), "not json", "10.0.0.1:80");
  const auto* b = convoy::As<NoxError>(bad);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->RequestID, "from-header");
  EXPECT_EQ(b->HostID, "10.0.0.1:80");
  EXPECT_EQ(b->Message, "Bad Gateway");
  EXPECT_EQ(b->Code, "");
  // A wrongly typed member fails the decoding as a whole.
  EXPECT_EQ(convoy::As<NoxError>(DecodeCmErr(400, {}, R"({"Code":5})", "x:1"))->Message, "Bad Request");
}

TEST(EndpointTests, HostPortClassification) {
  struct Case {
    std::string addr;
    bool ip, withPort;
  } cases[] = {
      {"10.1.2.3", false, false},     {"10.1.2.3:80", true, true},   {"[::1]:8080", true, true},
      {"store.example:80", false, true}, {"store.example:", false, true}, {"store.example", false, false},
      {"a:b:c", false, false},         {":80", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isIPAddr(c.addr), c.ip) << c.addr;
    EXPECT_EQ(isEndPointWithPort(c.addr), c.withPort) << c.addr;
  }
  EXPECT_TRUE(isMoniker("plover.nox.noxapi.service.lf"));
  EXPECT_FALSE(isMoniker("nox.example"));
  SetValidDomains({"nox.example.com"});
  EXPECT_TRUE(isEndpointValidDomain("cn.nox.example.com"));
  EXPECT_FALSE(isEndpointValidDomain("127.0.0.1:80"));
  SetValidDomains({});
}

TEST(Backoff, StaysInItsRanges) {
  EXPECT_EQ(Exponential{2s}.Backoff(0), 1s);
  EXPECT_EQ(Exponential{100ms}.Backoff(0), 1s);
  for (int i = 0; i < 300; ++i) {
    const auto one = Exponential{2s}.Backoff(1);
    EXPECT_GE(one, 1280ms);
    EXPECT_LE(one, 1920ms);
    const auto five = Exponential{2s}.Backoff(5);
    EXPECT_GE(five, 1600ms);
    EXPECT_LE(five, 2400ms);
    const auto small = Exponential{500ms}.Backoff(1 + i % 9);
    EXPECT_GE(small, 400ms);
    EXPECT_LE(small, 600ms);
  }
}

TEST(RetryMaxCnt, SleepsOnTheClockBetweenAttempts) {
  convoy::ManualClock clock;
  int calls = 0;
  convoy::Error once = RetryMaxCnt(
      1, 2s, [&] { return std::pair{false, convoy::Error::New("e" + std::to_string(++calls))}; }, clock);
  EXPECT_EQ(once.Text(), "e1");
  EXPECT_EQ(clock.PendingTimers(), 0u);

  calls = 0;
  const auto start = clock.Now();
  std::atomic<bool> done{false};
  convoy::Error last;
  std::jthread t([&] {
    last = RetryMaxCnt(
        3, 2s, [&] { return std::pair{false, convoy::Error::New("e" + std::to_string(++calls))}; }, clock);
    done = true;
  });
  for (int sleeps = 0; sleeps < 2; ++sleeps) {
    ASSERT_TRUE(clock.WaitForTimers(1));
    clock.Advance(3s);  // longer than any back-off of a 2 s maximum
  }
  t.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(last.Text(), "e3");
  EXPECT_EQ(clock.Now() - start, 6s);

  // No maximum: runs until the callback stops it.
  calls = 0;
  std::jthread t2([&] {
    last = RetryMaxCnt(
        0, 10ms, [&] { return std::pair{++calls == 4, convoy::Error::New("stop")}; }, clock);
  });
  for (int sleeps = 0; sleeps < 3; ++sleeps) {
    ASSERT_TRUE(clock.WaitForTimers(1));
    clock.Advance(1s);
  }
  t2.join();
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(last.Text(), "stop");
}

TEST(ComputeMD5, StandardBase64OfTheDigest) {
  EXPECT_EQ(ComputeMD5(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(ComputeMD5("The quick brown fox jumps over the lazy dog"), "nhB9nTcrtoJr2B01QqQZ1g==");
}

}  // namespace
}  // namespace objstore::v1
