#include "lib/objstore/v2/errors.h"

#include <gtest/gtest.h>

#include "lib/objstore/v2/request.h"
#include "lib/platform/http/client.h"

namespace nox {
namespace {

struct ClosingBody : ReadCloser {
  explicit ClosingBody(std::string d, bool* closed) : data(std::move(d)), closed(closed) {}
  convoy::Result<size_t> Read(std::span<char> buf) override { return inner.Read(buf); }
  Error Close() override {
    *closed = true;
    return {};
  }
  std::string data;
  BytesReader inner{data};
  bool* closed;
};

Response reply(int status, std::string body, bool* closed) {
  Response r;
  r.StatusCode = status;
  r.Header.Set("X-Nox-Request-Id", "r2");
  r.Header.Set("X-Nox-Id-2", "id2");
  r.Body = std::make_unique<ClosingBody>(std::move(body), closed);
  return r;
}

TEST(CheckError, JSONBodyOfA404) {
  bool closed = false;
  Response r = reply(404, R"({"Code":"NoSuchKey","message":"m","RequestId":"r1","HostId":"h","Extra":1})", &closed);
  Error err = checkError(r, true, 200);
  ASSERT_TRUE(err);
  EXPECT_TRUE(closed);
  EXPECT_EQ(err.Text(), "m");
  const NoxServerError* se = AsServerError(err);
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->Code, "NoSuchKey");
  EXPECT_EQ(se->HostID, "h");
  EXPECT_EQ(se->Info.RequestID, "r2");
  EXPECT_EQ(se->Info.ID2, "id2");
  EXPECT_EQ(StatusCode(err), 404);
  EXPECT_EQ(RequestID(err), "r2");
}

TEST(CheckError, Statuses) {
  struct Case {
    int status;
    bool readBody;
    std::string body;
    std::string want;  // "" for no error
  } cases[] = {
      {200, true, "", ""},
      {204, true, "", "nox: unexpected status code error: StatusCode=204, ExpectedCodes=[200], RequestID=r2"},
      {307, true, "{}", "nox: unexpected status code error: StatusCode=307, ExpectedCodes=[200], RequestID=r2"},
      {404, false, "{}", "nox: unexpected status code error: StatusCode=404, ExpectedCodes=[200], RequestID=r2"},
      {500, true, "", "nox: server returned an invalid body"},
      {500, true, "<html>", "nox: server returned an invalid body"},
      {500, true, "{\"Message\":\"" + std::string(70000, 'x') + "\"}", "nox: server returned an invalid body"},
  };
  for (const auto& c : cases) {
    bool closed = false;
    Response r = reply(c.status, c.body, &closed);
    Error err = checkError(r, c.readBody, 200);
    EXPECT_EQ(err.Text(), c.want) << c.status;
    EXPECT_EQ(closed, !c.want.empty());
    if (err) {
      EXPECT_EQ(StatusCode(err), c.status);
    }
  }
  bool closed = false;
  Response r = reply(206, "", &closed);
  EXPECT_FALSE(checkError(r, true, 200, {206}));
  EXPECT_EQ(NewUnexpectedStatusCodeError(1, 200, {204, 206}).WithRequestID("x").Error(),
            "nox: unexpected status code error: StatusCode=1, ExpectedCodes=[200 204 206], RequestID=x");
}

TEST(CheckError, ReadFailureWithNoByte) {
  struct Broken : ReadCloser {
    convoy::Result<size_t> Read(std::span<char>) override { return convoy::Unexpected(Error::New("reset")); }
  };
  Response r;
  r.StatusCode = 503;
  r.Body = std::make_unique<Broken>();
  EXPECT_EQ(checkError(r, true, 200).Text(), "nox: server returned an empty body");
}

TEST(Errors, SharedValuesAndCauses) {
  Error cause = Error::New("expect crc: 1 , actual crc:2");
  Error copy = withCause(ErrCRCMismatch, cause);
  EXPECT_EQ(copy.Text(), "crc check not equal");
  EXPECT_TRUE(IsNoxError(copy, ErrCRCMismatch));
  EXPECT_EQ(AsClientError(copy)->Cause, cause);
  // The shared value is untouched.
  EXPECT_FALSE(AsClientError(ErrCRCMismatch)->Cause);
  EXPECT_TRUE(IsNoxError(withCause(copy, Error::New("again")), ErrCRCMismatch));

  Error client = newNoxClientError("msg", Error::New("below"));
  EXPECT_EQ(client.Text(), "msg");
  EXPECT_EQ(StatusCode(client), 0);
  EXPECT_EQ(RequestID(client), "");
  Error server = newNoxServerError("s", RequestInfo{"id", "", 500, {}});
  EXPECT_EQ(StatusCode(convoy::Wrap(server, "outer")), 0);
  EXPECT_EQ(StatusCode(Error{}), 0);
  EXPECT_EQ(ErrInputIsNil.Text(), "input is nil. ");
}

TEST(Classifiers, Decisions) {
  StatusCodeClassifier sc;
  ServerErrorClassifier se;
  NoRetryClassifier nr;
  auto server = [](int status) { return newNoxServerError("x", RequestInfo{"", "", status, {}}); };
  Error timeoutCause = newNoxClientError("t", convoy::http::ErrInactivityTimeout);
  Error dialCause = newNoxClientError("d", convoy::http::MakeDialError("tcp", "", "1.2.3.4:1", Error::New("refused")));
  struct Case {
    Error err;
    RetryDecision statusCode, serverError;
  } cases[] = {
      {Error{}, RetryDecision::NoRetry, RetryDecision::NoRetry},
      {server(500), RetryDecision::Retry, RetryDecision::Retry},
      {server(503), RetryDecision::Retry, RetryDecision::Retry},
      {server(429), RetryDecision::Retry, RetryDecision::Retry},
      {server(404), RetryDecision::NoRetry, RetryDecision::NoRetry},
      {timeoutCause, RetryDecision::Retry, RetryDecision::NoRetry},
      {dialCause, RetryDecision::Retry, RetryDecision::NoRetry},
      {newNoxClientError("no cause"), RetryDecision::NoRetry, RetryDecision::NoRetry},
      {newNoxClientError("other", Error::New("x")), RetryDecision::NoRetry, RetryDecision::NoRetry},
      {Error::New("plain"), RetryDecision::NoRetry, RetryDecision::NoRetry},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sc.Classify(c.err), c.statusCode) << c.err.Text();
    EXPECT_EQ(se.Classify(c.err), c.serverError) << c.err.Text();
    EXPECT_EQ(nr.Classify(c.err), RetryDecision::NoRetry);
  }
}

TEST(Retryer, Attempts) {
  auto s503 = newNoxServerError("busy", RequestInfo{"", "", 503, {}});
  int calls = 0;
  auto attempt = [&] {
    ++calls;
    return s503;
  };
  // Empty schedule: one attempt whatever the classifier.
  retryer none;
  EXPECT_EQ(none.Run(convoy::Background(), attempt, ServerErrorClassifier{}), s503);
  EXPECT_EQ(calls, 1);

  calls = 0;
  retryer two({std::chrono::milliseconds(1), std::chrono::milliseconds(1)});
  EXPECT_EQ(two.Run(convoy::Background(), attempt, ServerErrorClassifier{}), s503);
  EXPECT_EQ(calls, 3);

  // A deadline before the next delay ends the loop at once.
  calls = 0;
  retryer longDelay({std::chrono::hours(1)});
  auto [ctx, cancel] = convoy::WithTimeout(convoy::Background(), std::chrono::minutes(1));
  EXPECT_EQ(longDelay.Run(ctx, attempt, ServerErrorClassifier{}), s503);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(worthToRetry(ctx, std::chrono::hours(1)));
  EXPECT_TRUE(worthToRetry(ctx, std::chrono::seconds(1)));
  EXPECT_TRUE(worthToRetry(convoy::Background(), std::chrono::hours(100)));
  cancel();
  EXPECT_FALSE(worthToRetry(ctx, std::chrono::seconds(0)));
}

}  // namespace
}  // namespace nox
