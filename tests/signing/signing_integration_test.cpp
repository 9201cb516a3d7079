// Requests signed by the C++ signers and sent through the HTTP client layer:
// accepted by the Nox test store (v4 header and query forms, v1 header and
// query forms, the v1 client's v4 form) and by s3rver (SigV4 header and
// pre-signed forms); refused once a signed byte changes or the time is up.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/objstore/auth/s3_sign_v4.h"
#include "lib/objstore/crc64.h"
#include "lib/objstore/auth/sign_v4.h"
#include "lib/objstore/auth/signer_v1.h"
#include "lib/objstore/auth/signer_v4.h"
#include "lib/platform/http/client.h"
#include "tests/harness/s3rver.h"
#include "tests/signing/nox_store_server.h"

namespace convoy::tests {
namespace {

using namespace std::chrono_literals;
namespace auth = objstore::auth;

constexpr char kAK[] = "AKTEST";
constexpr char kSK[] = "test-only-secret";
constexpr char kTempAK[] = "AKTEMP";
constexpr char kTempSK[] = "test-only-temp";
constexpr char kToken[] = "test-only-token";
constexpr char kRegion[] = "cn-test-1";

struct Reply {
  int status = 0;
  http::Header header;
  std::string body;
  std::string code() const {  // "Code" of a v4 error body, or "code" of a native one
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (!j.is_object()) return "";
    if (j.contains("Code")) return j["Code"];
    if (j.contains("error")) return std::to_string(j["error"]["code"].get<int>());
    return "";
  }
};

std::string encodedQuery(const auth::Values& q) {
  std::string out;
  for (const auto& [k, vs] : q)
    for (const auto& v : vs) out += (out.empty() ? "?" : "&") + auth::URIEncode(k, true) + "=" + auth::URIEncode(v, true);
  return out;
}

Reply send(const std::string& endpoint, const std::string& method, const std::string& path, const auth::Values& query,
           const http::Header& header, std::string body = "") {
  static http::Client client;
  http::Request req;
  req.method = method;
  req.url = endpoint + auth::encodePath(path) + encodedQuery(query);
  req.header = header;
  if (method == "PUT" || method == "POST") {
    req.contentLength = static_cast<int64_t>(body.size());
    req.body = std::make_unique<http::StringReader>(std::move(body));
  }
  auto resp = client.Do(Background(), std::move(req));
  if (!resp) return Reply{-1, {}, resp.error().Text()};
  Reply r{(*resp)->StatusCode, (*resp)->header, ""};
  if (method != "HEAD") r.body = http::ReadAll(*(*resp)->Body).value_or("<read failed>");
  return r;
}

void merge(http::Header& into, const http::Header& add) {
  for (const auto& [k, vs] : add) into.Set(k, vs.front());
}

class NoxSigning : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto s = NoxStoreServer::Start({.region = kRegion,
                                    .v4Keys = {{kAK, kSK, ""}, {kTempAK, kTempSK, kToken}},
                                    .buckets = {{"bkt", "bkt-key"}, {"src", "src-key"}}});
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    store_ = std::move(*s);
  }
  static void TearDownTestSuite() { store_.reset(); }

  static auth::SignV4 v4(const char* ak = kAK, const char* sk = kSK, const char* token = "") {
    return auth::SignV4(std::make_shared<auth::StaticCredentials>(auth::Credential{ak, sk, token}), kRegion);
  }

  // Signs in the header form and sends.
  static Reply v4Send(const auth::SignV4& s, const std::string& method, const std::string& path,
                      const auth::Values& query, http::Header header, std::string body = "",
                      const std::function<void(http::Header&)>& tamper = nullptr) {
    const auth::Request req{method, store_->Host(), path, query, header};
    merge(header, s.SignHeader(req));
    if (tamper) tamper(header);
    return send(store_->Endpoint(), method, path, query, header, std::move(body));
  }

  static inline std::unique_ptr<NoxStoreServer> store_;
};

TEST_F(NoxSigning, V4HeaderFormIsAcceptedAndTamperingRefused) {
  const std::string key = "/bkt/dir/a b+\xC3\xA9~.txt";
  http::Header h;
  h.Set("Content-Type", "text/plain");
  h.Set("X-Nox-Meta-Colour", "  dark   red ");
  auto put = v4Send(v4(), "PUT", key, {}, h, "hello nox");
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_FALSE(put.header.Get("X-Nox-Request-Id").empty());

  auto get = v4Send(v4(), "GET", key, {{"versionId", {""}}}, {});
  EXPECT_EQ(get.status, 200) << get.body;
  EXPECT_EQ(get.body, "hello nox");

  // Temporary keys carry their token.
  auto tok = v4Send(v4(kTempAK, kTempSK, kToken), "HEAD", key, {}, {});
  EXPECT_EQ(tok.status, 200);

  // One byte changed in a signed header after signing.
  struct Case {
    const char* name;
    std::function<void(http::Header&)> tamper;
  } cases[] = {
      {"user metadata", [](http::Header& x) { x.Set("X-Nox-Meta-Colour", "dark reD"); }},
      {"content type", [](http::Header& x) { x.Set("Content-Type", "text/plaim"); }},
      {"date", [](http::Header& x) {
         std::string d = x.Get("X-Nox-Date");
         d[d.size() - 2] = d[d.size() - 2] == '0' ? '1' : '0';
         x.Set("X-Nox-Date", d);
       }},
      {"signature", [](http::Header& x) {
         std::string a = x.Get("Authorization");
         a.back() = a.back() == '0' ? '1' : '0';
         x.Set("Authorization", a);
       }},
  };
  for (const auto& c : cases) {
    auto r = v4Send(v4(), "PUT", key, {}, h, "hello nox", c.tamper);
    EXPECT_EQ(r.status, 403) << c.name;
    EXPECT_EQ(r.code(), "SignatureDoesNotMatch") << c.name << ": " << r.body;
  }
  auto wrong = v4Send(v4(kAK, "not-the-secret"), "GET", key, {}, {});
  EXPECT_EQ(wrong.code(), "SignatureDoesNotMatch");
}

// A body large enough to go out after "Expect: 100-continue"; the store's
// CRC-64 header agrees with ours.
TEST_F(NoxSigning, V4LargeBodyAndCrcHeader) {
  std::string body(300 * 1024, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 % 251);
  auto crc = objstore::NewCRC(objstore::ECMATable(), 0);
  crc->Write(body);
  auto put = v4Send(v4(), "PUT", "/bkt/big", {}, {}, body);
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(put.header.Get("X-Nox-Hash-Crc64ecma"), std::to_string(crc->Sum64()));
  http::Header range;
  range.Set("Range", "bytes=1000-1999");
  auto get = v4Send(v4(), "GET", "/bkt/big", {}, range);
  EXPECT_EQ(get.status, 206);
  EXPECT_EQ(get.body, body.substr(1000, 1000));
  EXPECT_EQ(get.header.Get("X-Nox-Hash-Crc64ecma"), std::to_string(crc->Sum64()));
}

// The harness arms the store's faults; they fire after the signature check.
TEST_F(NoxSigning, HarnessArmsFaults) {
  ASSERT_EQ(v4Send(v4(), "PUT", "/bkt/faulty", {}, {}, "0123456789").status, 200);
  ASSERT_FALSE(store_->ArmFault(R"({"kind": "status", "status": 503, "op": "get", "count": 1})"));
  auto r = v4Send(v4(), "GET", "/bkt/faulty", {}, {});
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.code(), "ServiceUnavailable");
  EXPECT_FALSE(r.header.Get("X-Nox-Request-Id").empty());
  EXPECT_EQ(v4Send(v4(), "GET", "/bkt/faulty", {}, {}).status, 200);
  ASSERT_FALSE(store_->ArmFault(R"({"kind": "ignore-range", "op": "get", "count": -1})"));
  http::Header range;
  range.Set("Range", "bytes=0-1");
  EXPECT_EQ(v4Send(v4(), "GET", "/bkt/faulty", {}, range).status, 200);
  ASSERT_FALSE(store_->ClearFaults());
  EXPECT_EQ(v4Send(v4(), "GET", "/bkt/faulty", {}, range).status, 206);
}

TEST_F(NoxSigning, V4QueryFormIsAcceptedUntilItExpires) {
  ASSERT_EQ(v4Send(v4(), "PUT", "/bkt/q", {}, {}, "presigned").status, 200);
  for (auto [token, ak, sk] : {std::tuple{"", kAK, kSK}, std::tuple{kToken, kTempAK, kTempSK}}) {
    const auth::Values q = {{"x-id", {"Get Object/1"}}};
    const auth::Request req{"GET", store_->Host(), "/bkt/q", q, {}};
    auth::Values signedQ = v4(ak, sk, token).SignQuery(req, 1h);
    signedQ.insert(q.begin(), q.end());
    auto r = send(store_->Endpoint(), "GET", "/bkt/q", signedQ, {});
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "presigned");

    auth::Values tampered = signedQ;
    tampered["x-id"] = {"Get Object/2"};
    EXPECT_EQ(send(store_->Endpoint(), "GET", "/bkt/q", tampered, {}).code(), "SignatureDoesNotMatch");
  }
  // Signed two minutes ago for one minute.
  auto old = v4();
  old.WithNow([] { return RealClock().Now() - 2min; });
  auto expired = send(store_->Endpoint(), "GET", "/bkt/q",
                      old.SignQuery(auth::Request{"GET", store_->Host(), "/bkt/q", {}, {}}, 60s), {});
  EXPECT_EQ(expired.status, 403);
  EXPECT_EQ(expired.code(), "AccessDenied");
}

TEST_F(NoxSigning, V1HeaderAndQueryFormsAndTheV1ClientsV4Form) {
  ASSERT_EQ(v4Send(v4(), "PUT", "/bkt/v1 obj", {}, {}, "0123456789").status, 200);
  auth::v1::SignerV1 s1("bkt", "bkt-key", kRegion, "nox");
  auth::v1::SignParams p;
  p.Method = "GET";
  p.Host = store_->Host();
  p.Path = "/bkt/v1 obj";
  p.Query = {{"timeout", {"10s"}}, {"Timeout", {"5s"}}};
  p.Header.Set("Range", "bytes=2-5");
  p.Header.Set("User-Agent", "convoy-test");
  p.TTL = 1h;
  p.Name = "sig-name";

  http::Header h = p.Header;
  merge(h, *s1.SignHeader(p));
  auto r = send(store_->Endpoint(), "GET", p.Path, p.Query, h);
  EXPECT_EQ(r.status, 206) << r.body;
  EXPECT_EQ(r.body, "2345");

  auth::Values q = p.Query;
  auto signedQ = s1.SignQuery(p);
  ASSERT_TRUE(signedQ.has_value());
  for (auto& [k, v] : *signedQ) q[k] = v;
  r = send(store_->Endpoint(), "GET", p.Path, q, {});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "0123456789");

  // A changed Range, a signature past its expiry, another bucket's key.
  h.Set("Range", "bytes=2-6");
  EXPECT_EQ(send(store_->Endpoint(), "GET", p.Path, p.Query, h).status, 403);
  auto expired = p;
  expired.TTL = -1s;
  http::Header eh = p.Header;
  merge(eh, *s1.SignHeader(expired));
  r = send(store_->Endpoint(), "GET", p.Path, p.Query, eh);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.code(), "403");  // the native error body
  auth::v1::SignerV1 other("src", "src-key", kRegion, "nox");
  http::Header oh = p.Header;
  merge(oh, *other.SignHeader(p));
  EXPECT_EQ(send(store_->Endpoint(), "GET", p.Path, p.Query, oh).status, 403);

  // The v1 client's v4 scheme signs "timeout" and its identity header too.
  auth::v1::SignerV4 s4(kAK, kSK, kRegion);
  auth::v1::SignParams p4 = p;
  p4.Header.Set("X-Nox-Remote-MONIKER", "convoy.test");
  http::Header h4 = p4.Header;
  merge(h4, *s4.SignHeader(p4));
  r = send(store_->Endpoint(), "GET", p4.Path, p4.Query, h4);
  EXPECT_EQ(r.status, 206) << r.body;
  auth::Values moved = p4.Query;
  moved["timeout"] = {"11s"};
  EXPECT_EQ(send(store_->Endpoint(), "GET", p4.Path, moved, h4).code(), "SignatureDoesNotMatch");
}

TEST_F(NoxSigning, V1CopyProvesTheRightToTheSource) {
  auth::v1::SignerV1 src("src", "src-key", kRegion, "nox");
  auth::v1::SignerV1 dst("bkt", "bkt-key", kRegion, "nox");
  {
    auth::v1::SignParams put{"PUT", store_->Host(), "/src/orig", {}, {}, 1h, "", false};
    http::Header h;
    merge(h, *src.SignHeader(put));
    ASSERT_EQ(send(store_->Endpoint(), "PUT", "/src/orig", {}, h, "copied bytes").status, 200);
  }
  auto copy = [&](const auth::v1::Signer& copySigner) {
    auth::v1::SignParams p{"POST", store_->Host(), "/bkt/copy", {{"copyobjectfrom", {""}}}, {}, 1h, "", false};
    p.Header.Set("X-Nox-Copy-Source", "/src/orig");
    http::Header h = p.Header;
    merge(h, *dst.SignHeader(p));
    auth::v1::SignParams cp{"POST", store_->Host(), "/src/orig", {}, {}, 1h, "", true};
    merge(h, *copySigner.SignHeader(cp));
    return send(store_->Endpoint(), "POST", p.Path, p.Query, h);
  };
  EXPECT_EQ(copy(src).status, 200);
  EXPECT_EQ(copy(dst).status, 403);  // signed with the wrong bucket's key
  EXPECT_EQ(copy(auth::v1::PlainSigner("src", "src-key")).status, 200);
  EXPECT_EQ(copy(auth::v1::PlainSigner("src", "bkt-key")).status, 403);
  auth::v1::SignParams get{"GET", store_->Host(), "/bkt/copy", {}, {}, 1h, "", false};
  http::Header h;
  merge(h, *dst.SignHeader(get));
  EXPECT_EQ(send(store_->Endpoint(), "GET", "/bkt/copy", {}, h).body, "copied bytes");
}

// s3rver parses SigV4 headers and pre-signed parameters and checks the access
// key, the request time and the expiry, but does not compute V4 signatures;
// the signature bytes are checked against botocore in golden_test.
class S3Signing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A failure here would only mark the tests skipped: each test checks
    // the server in SetUp and fails there instead.
    if (!harness::S3rverInstalled()) return;
    auto s = harness::S3rverServer::Start("bkt");
    if (!s.has_value()) {
      startError_ = s.error().Text();
      return;
    }
    s3_ = std::move(*s);
  }
  static void TearDownTestSuite() { s3_.reset(); }
  void SetUp() override {
    ASSERT_TRUE(harness::S3rverInstalled()) << "s3rver is missing (scripts/setup.sh installs it)";
    ASSERT_TRUE(s3_) << "s3rver did not start: " << startError_;
  }
  static auth::S3SignerV4 signer(const char* ak = "S3RVER") {
    return auth::S3SignerV4(std::make_shared<auth::StaticCredentials>(auth::Credential{ak, "S3RVER", ""}),
                            "us-east-1");
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(s3_->port()); }
  static inline std::unique_ptr<harness::S3rverServer> s3_;
  static inline std::string startError_;
};

TEST_F(S3Signing, HeaderAndPresignedFormsAreAccepted) {
  http::Header h;
  h.Set("Content-Type", "text/plain");
  h.Set("X-Amz-Meta-Colour", "red");
  const auth::Request put{"PUT", host(), "/bkt/dir/a b.txt", {}, h};
  merge(h, signer().SignHeader(put));
  auto r = send(s3_->Endpoint(), "PUT", put.Path, {}, h, "s3 body");
  ASSERT_EQ(r.status, 200) << r.body;

  http::Header gh;
  const auth::Request get{"GET", host(), "/bkt/dir/a b.txt", {}, {}};
  merge(gh, signer().SignHeader(get));
  r = send(s3_->Endpoint(), "GET", get.Path, {}, gh);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "s3 body");
  EXPECT_EQ(r.header.Get("X-Amz-Meta-Colour"), "red");

  r = send(s3_->Endpoint(), "GET", get.Path, signer().Presign(get, 15min), {});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "s3 body");
}

TEST_F(S3Signing, WhatS3rverChecksIsRefused) {
  const auth::Request get{"GET", host(), "/bkt/dir/a b.txt", {}, {}};
  http::Header unknown;
  merge(unknown, signer("NOBODY").SignHeader(get));
  EXPECT_NE(send(s3_->Endpoint(), "GET", get.Path, {}, unknown).body.find("InvalidAccessKeyId"), std::string::npos);

  auto old = signer();
  old.WithNow([] { return RealClock().Now() - 2h; });
  http::Header skewed;
  merge(skewed, old.SignHeader(get));
  auto r = send(s3_->Endpoint(), "GET", get.Path, {}, skewed);
  EXPECT_EQ(r.status, 403);
  EXPECT_NE(r.body.find("RequestTimeTooSkewed"), std::string::npos);

  r = send(s3_->Endpoint(), "GET", get.Path, old.Presign(get, 60s), {});
  EXPECT_EQ(r.status, 403);
  EXPECT_NE(r.body.find("Request has expired"), std::string::npos);
}

}  // namespace
}  // namespace convoy::tests
