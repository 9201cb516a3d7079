// The Nox client v2 core end to end: requests built and signed here, sent over
// the default transport to the Nox test store (and to nginx for transport
// behaviour), the store's fault arms driving the retry and failure paths.
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/objstore/v2/builder.h"
#include "lib/objstore/v2/listing.h"
#include "lib/objstore/v2/presign.h"
#include "lib/platform/http/client.h"
#include "tests/harness/nginx.h"
#include "tests/harness/process.h"
#include "tests/signing/nox_store_server.h"

namespace nox {
namespace {

using namespace std::chrono_literals;
using convoy::tests::NoxStoreServer;
namespace harness = convoy::tests::harness;

constexpr char kRegion[] = "cn-test-1";

std::string readBody(ReadCloser& r, Error* err = nullptr) {
  std::string out;
  char buf[8192];
  while (true) {
    auto n = r.Read(buf);
    if (!n) {
      if (err) *err = n.error();
      return out;
    }
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

convoy::http::Request httpRequest(const std::string& method, const std::string& url) {
  convoy::http::Request r;
  r.method = method;
  r.url = url;
  return r;
}

PreSingedPolicyURLInput policyInput(const std::string& bucket, std::vector<PolicySignatureCondition> conditions) {
  PreSingedPolicyURLInput in;
  in.Bucket = bucket;
  in.Conditions = std::move(conditions);
  return in;
}

class NoxStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto s = NoxStoreServer::Start({.region = kRegion, .v4Keys = {{"AK", "SK", ""}}, .buckets = {{"bkt", "", false}}});
    ASSERT_TRUE(s) << s.error().Text();
    store_ = std::move(*s).release();
  }
  static void TearDownTestSuite() {
    delete store_;
    store_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(store_, nullptr);
    ASSERT_FALSE(store_->ClearFaults());
    auto c = NewClientV2(store_->Endpoint(), {WithCredentials(NewStaticCredentials("AK", "SK")), WithRegion(kRegion)});
    ASSERT_TRUE(c) << c.error().Text();
    client_ = std::move(*c);
  }

  Result<Response> send(const std::string& method, const std::string& key, std::string body, int expect,
                        const std::vector<Option>& opts = {}) {
    requestBuilder rb(*client_, "bkt", key, opts);
    std::shared_ptr<ReadCloser> content;
    if (method == "PUT") content = std::make_shared<BytesReader>(std::move(body));
    return rb.Request(convoy::Background(), method, content, makeRoundTripper(*client_, expect));
  }

  static NoxStoreServer* store_;
  std::unique_ptr<ClientV2> client_;
};
NoxStoreServer* NoxStoreTest::store_ = nullptr;

TEST_F(NoxStoreTest, SignedRequestsAreAccepted) {
  const std::string key = "dir/a b?.txt";
  auto put = send("PUT", key, "hello nox", 200, {WithMeta("Color", "blue")});
  ASSERT_TRUE(put) << put.error().Text();
  EXPECT_FALSE(put->GetRequestInfo().RequestID.empty());
  (void)put->Close();

  auto get = send("GET", key, "", 200);
  ASSERT_TRUE(get) << get.error().Text();
  EXPECT_EQ(readBody(*get->Body), "hello nox");
  EXPECT_EQ(get->Header.Get("X-Nox-Meta-Color"), "blue");
  EXPECT_EQ(get->Header.Get("Content-Type"), "text/plain");
  (void)get->Close();

  auto ranged = send("GET", key, "", 206, {WithRange(6, 8)});
  ASSERT_TRUE(ranged) << ranged.error().Text();
  EXPECT_EQ(readBody(*ranged->Body), "nox");

  auto missing = send("HEAD", "nothing-here", "", 200);
  ASSERT_FALSE(missing);
  EXPECT_EQ(StatusCode(missing.error()), 404);
  EXPECT_EQ(missing.error().Text().rfind("nox: unexpected status code error: StatusCode=404, ExpectedCodes=[200]", 0),
            0u);

  auto notFound = send("GET", "nothing-here", "", 200);
  ASSERT_FALSE(notFound);
  const NoxServerError* se = AsServerError(notFound.error());
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->Code, "NoSuchKey");
  EXPECT_FALSE(se->Info.RequestID.empty());
}

TEST_F(NoxStoreTest, PreSignedURLsAcceptedUntilExpired) {
  convoy::http::Client http;
  PreSignedURLInput put;
  put.HTTPMethod = "PUT";
  put.Bucket = "bkt";
  put.Key = "pre/signed.bin";
  auto putURL = PreSignedURL(*client_, put);
  ASSERT_TRUE(putURL) << putURL.error().Text();
  EXPECT_EQ(put.Expires, 3600);
  EXPECT_TRUE(putURL->SignedHeader.contains("User-Agent"));
  convoy::http::Request preq = httpRequest("PUT", putURL->SignedUrl);
  for (const auto& [k, v] : putURL->SignedHeader) preq.header.Set(k, v);
  preq.body = std::make_unique<convoy::http::StringReader>("signed body");
  preq.contentLength = 11;
  auto pr = http.Do(convoy::Background(), std::move(preq));
  ASSERT_TRUE(pr) << pr.error().Text();
  EXPECT_EQ((*pr)->StatusCode, 200);

  auto getURL = PreSignedURL(*client_, "GET", "bkt", "pre/signed.bin", 600s);
  ASSERT_TRUE(getURL) << getURL.error().Text();
  auto gr = http.Do(convoy::Background(), httpRequest("GET", *getURL));
  ASSERT_TRUE(gr);
  EXPECT_EQ((*gr)->StatusCode, 200);
  EXPECT_EQ(*convoy::http::ReadAll(*(*gr)->Body), "signed body");

  // A URL whose validity has already run out.
  auto expired = PreSignedURL(*client_, "GET", "bkt", "pre/signed.bin", -10s);
  ASSERT_TRUE(expired);
  auto er = http.Do(convoy::Background(), httpRequest("GET", *expired));
  ASSERT_TRUE(er);
  EXPECT_EQ((*er)->StatusCode, 403);
  EXPECT_NE(convoy::http::ReadAll(*(*er)->Body)->find("Request has expired"), std::string::npos);
}

nlohmann::json oracle(const nlohmann::json& in) {
  harness::TempDir dir;
  const std::string path = dir.path() + "/in.json";
  std::ofstream(path) << in.dump();
  const std::string cmd = "/usr/bin/python3 " + std::string(CONVOY_SOURCE_DIR) + "/tests/nox_v2/policy_oracle.py < " + path;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p.get())) out.append(buf, n);
  return nlohmann::json::parse(out, nullptr, false);
}

TEST_F(NoxStoreTest, PostPolicyMatchesAnIndependentSignature) {
  auto tokenCreds = NewStaticCredentials("AK", "SK");
  tokenCreds->WithSecurityToken("TOKEN");
  auto c = NewClientV2(store_->Endpoint(), {WithCredentials(tokenCreds), WithRegion(kRegion)});
  ASSERT_TRUE(c);
  PreSingedPostSignatureInput in;
  in.Bucket = "bkt";
  in.Key = "up/<file>";
  in.Conditions = {{"key", "up/", "starts-with"}, {"acl", "private", std::nullopt}};
  in.ContentLengthRange = ContentLengthRange{1, 100};
  auto out = PreSignedPostSignature(**c, convoy::Background(), in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(in.Expires, 3600);
  EXPECT_EQ(out->Algorithm, "NOX4-HMAC-SHA256");
  EXPECT_EQ(out->Credential, "AK/" + out->Date.substr(0, 8) + "/cn-test-1/nox/request");
  auto doc = nlohmann::json::parse(out->OriginPolicy);
  const nlohmann::json wantConditions = nlohmann::json::parse(
      R"([{"x-nox-algorithm":"NOX4-HMAC-SHA256"},{"x-nox-credential":")" + out->Credential +
      R"("},{"x-nox-date":")" + out->Date +
      R"("},{"x-nox-security-token":"TOKEN"},{"bucket":"bkt"},{"key":"up/<file>"},)"
      R"(["starts-with","$key","up/"],{"acl":"private"},["content-length-range",1,100]])");
  EXPECT_EQ(doc["conditions"], wantConditions);
  EXPECT_EQ(out->OriginPolicy.find('<'), std::string::npos);
  EXPECT_TRUE(out->OriginPolicy.starts_with(R"({"conditions":)"));
  auto want = oracle({{"kind", "post"}, {"secret", "SK"}, {"region", kRegion}, {"date", out->Date.substr(0, 8)},
                      {"policy", out->Policy}});
  EXPECT_EQ(out->Signature, want["signature"]);

  // The bare input gives three conditions.
  PreSingedPostSignatureInput bare;
  auto plain = PreSignedPostSignature(*client_, convoy::Background(), bare);
  ASSERT_TRUE(plain);
  EXPECT_EQ(nlohmann::json::parse(plain->OriginPolicy)["conditions"].size(), 3u);
}

TEST_F(NoxStoreTest, PolicyURLMatchesAnIndependentSignature) {
  PreSingedPolicyURLInput in = policyInput("bkt", {{"key", "logs/", "starts-with"}});
  auto out = PreSignedPolicyURL(*client_, convoy::Background(), in);
  ASSERT_TRUE(out) << out.error().Text();
  convoy::http::Header unused;
  nlohmann::json q = nlohmann::json::object();
  std::string sig;
  for (const auto& pair : [&] {
         std::vector<std::string> parts;
         size_t start = 0;
         while (start <= out->SignatureQuery.size()) {
           size_t amp = out->SignatureQuery.find('&', start);
           if (amp == std::string::npos) amp = out->SignatureQuery.size();
           parts.push_back(out->SignatureQuery.substr(start, amp - start));
           start = amp + 1;
         }
         return parts;
       }()) {
    size_t eq = pair.find('=');
    std::string k = *queryUnescape(pair.substr(0, eq)), v = *queryUnescape(pair.substr(eq + 1));
    if (k == "X-Nox-Signature") {
      sig = v;
    } else {
      q[k] = v;
    }
  }
  auto want = oracle({{"kind", "policy-url"}, {"secret", "SK"}, {"region", kRegion}, {"query", q}});
  EXPECT_EQ(sig, want["signature"]);
  EXPECT_EQ(want["policy"], nlohmann::json::parse(R"({"conditions":[["starts-with","$key","logs/"],{"bucket":"bkt"}]})"));
  EXPECT_EQ(out->GetSignedURLForList({}), "http://bkt." + store_->Host() + "/?" + out->SignatureQuery);
  EXPECT_EQ(out->GetSignedURLForGetOrHead("logs/a", {{"x", "a b"}}),
            "http://bkt." + store_->Host() + "/logs/a?" + out->SignatureQuery + "&x=a+b");

  PreSingedPolicyURLInput badKey = policyInput("bkt", {{"bucket", "bkt", std::nullopt}});
  EXPECT_EQ(PreSignedPolicyURL(*client_, convoy::Background(), badKey).error(), ErrPreSignedConditions);
  PreSingedPolicyURLInput badOp = policyInput("bkt", {{"key", "a", "in"}});
  EXPECT_EQ(PreSignedPolicyURL(*client_, convoy::Background(), badOp).error(), ErrPreSignedConditions);
  PreSingedPolicyURLInput badBucket = policyInput("B", {});
  EXPECT_EQ(PreSignedPolicyURL(*client_, convoy::Background(), badBucket).error(), ErrBucketNameLength);
  PreSingedPolicyURLInput custom = policyInput("bkt", {});
  custom.AlternativeEndpoint = "http://cdn.example:8080";
  custom.IsCustomDomain = true;
  auto cd = PreSignedPolicyURL(*client_, convoy::Background(), custom);
  ASSERT_TRUE(cd);
  EXPECT_TRUE(cd->GetSignedURLForList({}).starts_with("http://cdn.example:8080/?"));
}

TEST_F(NoxStoreTest, ServerErrorsRetriedWithBackoff) {
  ASSERT_TRUE(send("PUT", "retry.txt", "retried", 200));
  client_->SetBackoff({1ms, 2ms});
  for (int failures : {3, 2}) {
    ASSERT_FALSE(store_->ClearFaults());
    ASSERT_FALSE(store_->ArmFault(R"({"kind":"status","status":503,"op":"get","count":)" + std::to_string(failures) + "}"));
    int attempts = 0;
    requestBuilder rb(*client_, "bkt", "retry.txt");
    rb.WithRetry(
        [&](Request&) {
          ++attempts;
          return Error{};
        },
        std::make_shared<ServerErrorClassifier>());
    auto r = rb.Request(convoy::Background(), "GET", nullptr, makeRoundTripper(*client_, 200));
    EXPECT_EQ(attempts, 3);
    if (failures == 3) {
      ASSERT_FALSE(r);
      EXPECT_EQ(StatusCode(r.error()), 503);
    } else {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(readBody(*r->Body), "retried");
    }
  }
}

TEST_F(NoxStoreTest, DroppedBodyIsAReadError) {
  // Large enough that the reply headers are handed over before the cut.
  const size_t size = 8 << 20;
  ASSERT_TRUE(send("PUT", "drop.bin", std::string(size, 'd'), 200));
  for (size_t small : {size_t{1000}, size}) {
    if (small != size) {
      ASSERT_TRUE(send("PUT", "drop-small.bin", std::string(small, 'd'), 200));
    }
    ASSERT_FALSE(store_->ArmFault(R"({"kind":"drop-body","op":"get"})"));
    auto r = send("GET", small == size ? "drop.bin" : "drop-small.bin", "", 200);
    if (!r) {
      // Cut before the headers were handed over: a client error, never a reply.
      ASSERT_NE(AsClientError(r.error()), nullptr) << r.error().Text();
      continue;
    }
    Error err;
    std::string got = readBody(*r->Body, &err);
    EXPECT_TRUE(err);
    EXPECT_LT(got.size(), small);
  }
}

TEST_F(NoxStoreTest, StallTripsTheReadLimit) {
  TransportConfig saved = DefaultTransportSettings();
  DefaultTransportSettings().ReadTimeout = 300ms;
  auto c = NewClientV2(store_->Endpoint(), {WithCredentials(NewStaticCredentials("AK", "SK")), WithRegion(kRegion)});
  DefaultTransportSettings() = saved;
  ASSERT_TRUE(c);
  ASSERT_TRUE(send("PUT", "stall.txt", "x", 200));
  ASSERT_FALSE(store_->ArmFault(R"({"kind":"stall","seconds":5,"op":"get"})"));
  requestBuilder rb(**c, "bkt", "stall.txt");
  auto r = rb.Request(convoy::Background(), "GET", nullptr, makeRoundTripper(**c, 200));
  ASSERT_FALSE(r);
  const NoxClientError* ce = AsClientError(r.error());
  ASSERT_NE(ce, nullptr) << r.error().Text();
  EXPECT_TRUE(convoy::Is(ce->Cause, convoy::http::ErrInactivityTimeout)) << r.error().Text();
  EXPECT_EQ(StatusCodeClassifier{}.Classify(r.error()), RetryDecision::Retry);
}

struct LineLogger : Logger {
  std::vector<std::string> lines;
  void Debug(const std::string& l) override { lines.push_back(l); }
  void Error(const std::string&) override {}
  void Fatal(const std::string&) override {}
  void Info(const std::string&) override {}
  void Warn(const std::string&) override {}
};

class NginxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(root_.path() + "/k") << "nginx body";
    auto s = harness::NginxServer::Start(
        {.root = root_.path(),
         .extraLocations = "location /redir/ { return 307 http://127.0.0.1:1/elsewhere; }\n"
                           "location /te/ { return 200 \"te=$http_transfer_encoding\"; }\n"
                           "location /q { return 200 '{\"Bucket\":\"$args\",\"Name\":\"$args\"}'; }\n"
                           "location /badcrc { return 200 '{\"Contents\":[{\"Key\":\"a\",\"HashCrc64Ecma\":\"12x\"}]}'; }\n",
         .extraHttp = ""});
    ASSERT_TRUE(s) << s.error().Text();
    nginx_ = std::move(*s);
  }
  harness::TempDir root_;
  std::unique_ptr<harness::NginxServer> nginx_;
};

TEST_F(NginxTest, RedirectReturnedNotFollowed) {
  auto c = NewClient("http://127.0.0.1:" + std::to_string(nginx_->port()));
  ASSERT_TRUE(c);
  requestBuilder rb(**c, "redir", "x");
  Request req = rb.Build("GET", nullptr);
  auto resp = (*c)->transport()->RoundTrip(convoy::Background(), req);
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->StatusCode, 307);
  EXPECT_EQ(resp->Header.Get("Location"), "http://127.0.0.1:1/elsewhere");
  auto checked = requestBuilder(**c, "redir", "x").Request(convoy::Background(), "GET", nullptr, makeRoundTripper(**c, 200));
  ASSERT_FALSE(checked);
  EXPECT_EQ(StatusCode(checked.error()), 307);
}

TEST_F(NginxTest, BodyOfUnknownLengthIsChunked) {
  struct Opaque : ReadCloser {
    BytesReader inner{std::string(5000, 'c')};
    convoy::Result<size_t> Read(std::span<char> b) override { return inner.Read(b); }
  };
  auto c = NewClient("http://127.0.0.1:" + std::to_string(nginx_->port()));
  ASSERT_TRUE(c);
  auto r = requestBuilder(**c, "te", "x").Request(convoy::Background(), "PUT", std::make_shared<Opaque>(),
                                                  makeRoundTripper(**c, 200));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(readBody(*r->Body), "te=chunked");
}

// nginx echoes each request's query string back in a JSON member.
TEST_F(NginxTest, ListingQueriesOfBothFacades) {
  auto c = NewClientV2("http://127.0.0.1:" + std::to_string(nginx_->port()),
                       {WithCredentials(NewStaticCredentials("AK", "SK")), WithRegion("r")});
  ASSERT_TRUE(c);
  auto b = Bucket::New(**c, "qqq");
  ASSERT_TRUE(b);
  auto sent = [](const auto& out) -> std::string { return out ? out->Bucket : out.error().Text(); };
  ListUploadedPartsInput lup;
  lup.Key = "k";
  lup.UploadID = "u1";
  EXPECT_EQ(sent(ListUploadedParts(*b, convoy::Background(), lup)), "max-parts=0&part-number-marker=0&uploadId=u1");
  ListPartsInput lp;
  lp.Bucket = "qqq";
  lp.Key = "k";
  lp.UploadID = "u1";
  EXPECT_EQ(sent(ListParts(**c, convoy::Background(), lp)), "uploadId=u1");
  EXPECT_EQ(sent(ListMultipartUploads(*b, convoy::Background(), ListMultipartUploadsInput{})),
            "delimiter=&key-marker=&max-uploads=0&prefix=&upload-id-marker=&uploads=");
  ListMultipartUploadsV2Input lu;
  lu.Bucket = "qqq";
  EXPECT_EQ(sent(ListMultipartUploadsV2(**c, convoy::Background(), lu)), "uploads=");
  auto names = [](const auto& out) -> std::string { return out ? out->Name : out.error().Text(); };
  EXPECT_EQ(names(ListObjects(*b, convoy::Background(), ListObjectsInput{})),
            "delimiter=&encoding-type=&fetch-meta=false&marker=&max-keys=0&prefix=");
  ListObjectsV2Input lo;
  lo.Bucket = "qqq";
  EXPECT_EQ(names(ListObjectsV2(**c, convoy::Background(), lo)), "fetch-meta=false");
  ListObjectsType2Input t2;
  t2.Bucket = "qqq";
  EXPECT_EQ(names(ListObjectsType2(**c, convoy::Background(), t2)),
            "fetch-meta=false&fetch-owner=true&list-type=2&max-keys=1000");
  EXPECT_EQ(names(ListObjectVersions(*b, convoy::Background(), ListObjectVersionsInput{})),
            "delimiter=&encoding-type=&fetch-meta=false&key-marker=&max-keys=0&prefix=&version-id-marker=&versions=");
}

TEST_F(NginxTest, ListingEntryWithABadCrcText) {
  auto c = NewClientV2("http://127.0.0.1:" + std::to_string(nginx_->port()));
  ASSERT_TRUE(c);
  ListObjectsV2Input in;
  in.Bucket = "badcrc";
  auto out = ListObjectsV2(**c, convoy::Background(), in);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Text(), "nox: server returned invalid HashCrc64Ecma");
  EXPECT_EQ(StatusCode(out.error()), 0);
}

TEST_F(NginxTest, DNSCacheAndAccessLog) {
  const std::string host = "nox-dns.test:" + std::to_string(nginx_->port());
  int lookups = 0;
  auto lookup = [&](const std::string&) -> Result<std::vector<std::string>> {
    ++lookups;
    return std::vector<std::string>{"127.0.0.1"};
  };
  TransportConfig cfg = DefaultTransportConfig();
  cfg.DNSCacheTime = 59s;  // below a minute: no cache, the system resolves (and fails for .test)
  Request req;
  req.Scheme = "http";
  req.Method = "GET";
  req.Host = host;
  req.Path = "/k";
  EXPECT_FALSE(NewDefaultTransport(cfg, lookup)->RoundTrip(convoy::Background(), req));
  EXPECT_EQ(lookups, 0);

  cfg.DNSCacheTime = 60s;
  auto t = NewDefaultTransport(cfg, lookup);
  auto logger = std::make_shared<LineLogger>();
  t->WithDefaultTransportLogger(logger);
  for (int i = 0; i < 2; ++i) {
    auto r = t->RoundTrip(convoy::Background(), req);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(readBody(*r->Body), "nginx body");
  }
  EXPECT_EQ(lookups, 1);
  ASSERT_EQ(logger->lines.size(), 2u);
  EXPECT_TRUE(logger->lines[0].starts_with("[requestId: ] , method: GET, host: " + host + ", request uri: /k, "))
      << logger->lines[0];
  EXPECT_NE(logger->lines[0].find("tls handshake cost: -1 ms"), std::string::npos);
  // The second exchange rides the pooled connection.
  EXPECT_NE(logger->lines[1].find("dns cost: -1 ms, dial cost: -1 ms, tls handshake cost: -1 ms"), std::string::npos)
      << logger->lines[1];
  t->CloseIdleConnections();
}

}  // namespace
}  // namespace nox
