#include "lib/objstore/auth/sign_v4.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "lib/objstore/auth/signer_v4.h"

namespace objstore::auth {
namespace {

using namespace std::chrono_literals;

const convoy::TimePoint kNow{std::chrono::seconds(1706745599)};  // 2024-01-31T23:59:59Z
constexpr char kTS[] = "20240131T235959Z";

SignV4 makeSigner(std::string token = "") {
  SignV4 s(std::make_shared<StaticCredentials>(Credential{"AK", "SK", std::move(token)}), "R");
  s.WithNow([] { return kNow; });
  return s;
}

Request get(std::string path) {
  Request r;
  r.Method = "GET";
  r.Host = "b.store.test";
  r.Path = std::move(path);
  return r;
}

TEST(SignV4, HeaderFormCanonicalRequestOfPlainGet) {
  convoy::http::Header out;
  auto r = makeSigner().SignHeaderFor("GET", "H", "/a b/c", {}, {}, &out);
  EXPECT_EQ(r.canonicalRequest,
            "GET\n/a%20b/c\n\ndate:20240131T235959Z\nhost:H\nx-nox-date:20240131T235959Z\n\ndate;host;x-nox-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(r.stringToSign.substr(0, r.stringToSign.rfind('\n')),
            "NOX4-HMAC-SHA256\n20240131T235959Z\n20240131/R/nox/request");
  EXPECT_EQ(out.Get("Authorization"),
            "NOX4-HMAC-SHA256 Credential=AK/20240131/R/nox/request,SignedHeaders=date;host;x-nox-date,Signature=" +
                r.signature);
  EXPECT_EQ(r.signature.size(), 64u);
  // Date carries the ISO basic stamp, never an HTTP date.
  EXPECT_EQ(out.Get("Date"), kTS);
  EXPECT_EQ(out.Get("X-Nox-Date"), kTS);
  EXPECT_FALSE(out.Has("X-Nox-Security-Token"));
  // An empty path signs as "/".
  EXPECT_EQ(makeSigner().SignHeaderFor("GET", "H", "", {}, {}, &out).canonicalRequest.substr(0, 6), "GET\n/\n");
}

TEST(SignV4, HeaderSelectionAndNormalisation) {
  Request req = get("/k");
  req.Header.Add("Content-Type", "text/plain");
  req.Header.Add("X-Nox-Meta-Colour", "  dark   red ");
  req.Header.Add("X-Nox-Meta-Two", "a");
  req.Header.Add("X-Nox-Meta-Two", "b");
  req.Header.Add("User-Agent", "ua");
  convoy::http::Header out;
  auto r = makeSigner().SignHeaderFor(req.Method, req.Host, req.Path, req.Query, req.Header, &out);
  EXPECT_NE(r.canonicalRequest.find("\ncontent-type:text/plain\n"), std::string::npos);
  EXPECT_NE(r.canonicalRequest.find("\nx-nox-meta-colour:dark red\n"), std::string::npos);
  EXPECT_NE(r.canonicalRequest.find("\nx-nox-meta-two:a,b\n"), std::string::npos);
  EXPECT_NE(out.Get("Authorization").find("SignedHeaders=content-type;date;host;x-nox-date;x-nox-meta-colour;x-nox-meta-two,"),
            std::string::npos);

  // The query form never signs content-type but does sign user metadata.
  Values q;
  auto rq = makeSigner().SignQueryFor(req.Method, req.Host, req.Path, req.Query, req.Header, 1h, &q);
  EXPECT_EQ(q["X-Nox-SignedHeaders"], std::vector<std::string>{"host;x-nox-meta-colour;x-nox-meta-two"});
  EXPECT_EQ(rq.canonicalRequest.substr(rq.canonicalRequest.rfind('\n') + 1), "UNSIGNED-PAYLOAD");
}

TEST(SignV4, PayloadHashComesOnlyFromTheHeader) {
  Request req = get("/k");
  req.Method = "PUT";
  convoy::http::Header out;
  auto r = makeSigner().SignHeaderFor(req.Method, req.Host, req.Path, req.Query, req.Header, &out);
  EXPECT_TRUE(r.canonicalRequest.ends_with("\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
  req.Header.Set("X-Nox-Content-Sha256", "abc");
  r = makeSigner().SignHeaderFor(req.Method, req.Host, req.Path, req.Query, req.Header, &out);
  EXPECT_TRUE(r.canonicalRequest.ends_with("\nabc"));
}

TEST(SignV4, QueryFormParametersAndOrder) {
  Request req = get("/k");
  req.Query["uploadId"] = {"u1"};
  req.Query["partNumber"] = {"3"};
  req.Query["acl"] = {""};
  Values q;
  auto r = makeSigner().SignQueryFor(req.Method, req.Host, req.Path, req.Query, req.Header, 3600s, &q);
  const size_t from = std::string("GET\n/k\n").size();
  const std::string cq = r.canonicalRequest.substr(from, r.canonicalRequest.find('\n', from) - from);
  EXPECT_EQ(cq,
            "X-Nox-Algorithm=NOX4-HMAC-SHA256&X-Nox-Credential=AK%2F20240131%2FR%2Fnox%2Frequest&X-Nox-Date=" +
                std::string(kTS) + "&X-Nox-Expires=3600&X-Nox-SignedHeaders=host&acl=&partNumber=3&uploadId=u1");
  EXPECT_EQ(q.size(), 6u);  // the six parameters, never the request's own
  EXPECT_EQ(q["X-Nox-Credential"][0], "AK/20240131/R/nox/request");
  EXPECT_EQ(q["X-Nox-Signature"][0], r.signature);

  for (auto [validity, want] : {std::pair{convoy::Duration(3600s), "3600"}, {1500ms, "1"}, {500ms, "0"},
                                {1499ms, "1"}, {999ms, "0"}}) {
    EXPECT_EQ(makeSigner().SignQuery(req, validity)["X-Nox-Expires"][0], want);
  }
}

TEST(SignV4, SecurityTokenIsSignedAndNeverLogged) {
  std::vector<std::string> logged;
  SignV4 s = makeSigner("TOKEN/+1");
  s.WithSignLogger([&](const std::string& line) { logged.push_back(line); });
  Request req = get("/k");
  convoy::http::Header out;
  auto r = s.SignHeaderFor(req.Method, req.Host, req.Path, req.Query, req.Header, &out);
  EXPECT_EQ(out.Get("X-Nox-Security-Token"), "TOKEN/+1");
  EXPECT_NE(r.canonicalRequest.find("\nx-nox-security-token:TOKEN/+1\n"), std::string::npos);
  EXPECT_NE(out.Get("Authorization").find("SignedHeaders=date;host;x-nox-date;x-nox-security-token,"),
            std::string::npos);
  Values q;
  r = s.SignQueryFor(req.Method, req.Host, req.Path, req.Query, req.Header, 60s, &q);
  EXPECT_EQ(q["X-Nox-Security-Token"][0], "TOKEN/+1");
  EXPECT_NE(r.canonicalRequest.find("X-Nox-Security-Token=TOKEN%2F%2B1"), std::string::npos);

  ASSERT_EQ(logged.size(), 4u);
  EXPECT_TRUE(logged[0].starts_with("[nox] CanonicalString:\n"));
  EXPECT_TRUE(logged[1].starts_with("[nox] StringToSign:\n"));
  for (const auto& l : logged) {
    EXPECT_EQ(l.find("TOKEN"), std::string::npos) << l;
    EXPECT_EQ(l.find("SK"), std::string::npos) << l;
  }
}

TEST(SignV4, SameSecondSameSignatureAndKeysReadEachTime) {
  struct Rotating : Credentials {
    mutable int n = 0;
    Credential GetCredential() const override { return Credential{"AK", "SK" + std::to_string(n++ / 2), ""}; }
  };
  SignV4 s(std::make_shared<Rotating>(), "R");
  s.WithNow([] { return kNow; });
  const Request req = get("/k");
  const auto a = s.SignHeader(req).Get("Authorization");
  EXPECT_EQ(s.SignHeader(req).Get("Authorization"), a);   // same keys, same second
  EXPECT_NE(s.SignHeader(req).Get("Authorization"), a);   // renewed keys take effect
}

TEST(SignerV4OfV1Client, SameSchemeOverSignParams) {
  v1::SignerV4 s("AK", "SK", "R");
  s.WithNow([] { return kNow; });
  v1::SignParams p;
  p.Method = "GET";
  p.Host = "H";
  p.Path = "/b/k";
  p.Query["timeout"] = {"10s"};
  p.Header.Set("Content-Type", "text/plain");
  p.Header.Set("User-Agent", "ua");
  p.Header.Set("X-Nox-Remote-MONIKER", "svc");
  p.TTL = 1499ms;
  auto h = s.SignHeader(p);
  ASSERT_TRUE(h.has_value());
  EXPECT_NE(h->Get("Authorization").find("SignedHeaders=content-type;date;host;x-nox-date;x-nox-remote-moniker,"),
            std::string::npos);
  EXPECT_EQ(h->Get("Date"), h->Get("X-Nox-Date"));
  // The same request through the client v2 signer gives the same signature.
  Request req{p.Method, p.Host, p.Path, p.Query, p.Header};
  EXPECT_EQ(makeSigner().SignHeader(req).Get("Authorization"), h->Get("Authorization"));
  convoy::http::Header out;
  EXPECT_NE(s.SignHeaderDetailed(p, &out).canonicalRequest.find("\n/b/k\ntimeout=10s\n"), std::string::npos);

  auto q = s.SignQuery(p);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ((*q)["X-Nox-Expires"][0], "1");
  EXPECT_EQ(q->size(), 6u);
  EXPECT_FALSE(q->contains("timeout"));
}

}  // namespace
}  // namespace objstore::auth

namespace objstore::auth {
namespace {

// One signer serves every thread of a client at once.
TEST(SignV4, ConcurrentSigningGivesTheSameResults) {
  const SignV4 s = makeSigner("tok");
  Request req = get("/k");
  req.Header.Set("X-Nox-Meta-A", "1");
  const auto want = s.SignHeader(req).Get("Authorization");
  const auto wantQ = s.SignQuery(req, 1h).at("X-Nox-Signature");
  std::atomic<int> bad{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (s.SignHeader(req).Get("Authorization") != want || s.SignQuery(req, 1h).at("X-Nox-Signature") != wantQ) ++bad;
      }
    });
  }
  threads.clear();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace objstore::auth

namespace objstore::auth {
namespace {

// A request signed again carries the previous signing's headers and query
// parameters; the new signing covers only the values that go on the wire.
TEST(SignV4, SigningAgainSignsOnlyTheNewValues) {
  Request req = get("/k");
  for (auto& [k, v] : makeSigner("tok").SignHeader(req)) req.Header.Set(k, "stale-" + v.front());
  convoy::http::Header out;
  auto r = makeSigner("tok").SignHeaderFor(req.Method, req.Host, req.Path, req.Query, req.Header, &out);
  EXPECT_EQ(r.canonicalRequest.find("stale"), std::string::npos) << r.canonicalRequest;
  EXPECT_NE(r.canonicalRequest.find("\nx-nox-security-token:tok\n"), std::string::npos);

  req = get("/k");
  req.Query["partNumber"] = {"1"};
  for (auto& [k, v] : makeSigner().SignQuery(req, 1h)) req.Query[k] = {"stale-" + v.front()};
  Values q;
  r = makeSigner().SignQueryFor(req.Method, req.Host, req.Path, req.Query, req.Header, 1h, &q);
  EXPECT_EQ(r.canonicalRequest.find("stale"), std::string::npos) << r.canonicalRequest;
  EXPECT_NE(r.canonicalRequest.find("&partNumber=1\n"), std::string::npos);
}

}  // namespace
}  // namespace objstore::auth
