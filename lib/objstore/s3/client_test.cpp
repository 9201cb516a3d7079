#include "lib/objstore/s3/client.h"

#include <gtest/gtest.h>

namespace objstore::s3 {
namespace {

TEST(S3Addressing, VirtualHostOnlyWhereItResolves) {
  struct Case {
    const char* bucket;
    const char* host;
    const char* scheme;
    bool vhost;
  } cases[] = {
      {"my-bucket", "s3.example.com", "http", true},
      {"my-bucket", "s3.example.com:9000", "https", true},
      {"my-bucket", "127.0.0.1:9000", "http", false},  // an IP literal never takes a bucket label
      {"my-bucket", "[::1]:9000", "http", false},
      {"my-bucket", "localhost:9000", "http", false},
      {"My_Bucket", "s3.example.com", "http", false},
      {"ab", "s3.example.com", "http", false},
      {"a.b.c", "s3.example.com", "http", true},
      {"a.b.c", "s3.example.com", "https", false},  // the certificate would not match
      {"a..b", "s3.example.com", "http", false},
      {"-ab", "s3.example.com", "http", false},
      {"10.0.0.1", "s3.example.com", "http", false},
  };
  for (const Case& c : cases) EXPECT_EQ(UseVirtualHost(c.bucket, c.host, c.scheme), c.vhost) << c.bucket << " " << c.host;
}

// The client's requests as a transport sees them.
struct Seen {
  std::vector<convoy::http::Request> reqs;
};

Client newClient(Seen* seen, std::string endpoint, int status = 500) {
  Options o;
  o.endpoint = std::move(endpoint);
  o.region = "r1";
  o.credentials = [](const convoy::Context&) { return Credentials{"AK", "SK", "TOK"}; };
  o.retry.baseDelay = std::chrono::milliseconds(1);
  o.transport = [seen, status](const convoy::Context&, convoy::http::Request req)
      -> convoy::Result<std::unique_ptr<convoy::http::Response>> {
    convoy::http::Request copy;
    copy.method = req.method;
    copy.url = req.url;
    copy.header = req.header;
    copy.contentLength = req.contentLength;
    seen->reqs.push_back(std::move(copy));
    auto r = std::make_unique<convoy::http::Response>();
    r->StatusCode = status;
    r->Status = std::to_string(status);
    return r;
  };
  return Client(std::move(o));
}

TEST(S3Client, AddressingSigningAndRetries) {
  Seen seen;
  Client c = newClient(&seen, "http://s3.example.com");
  auto r = c.HeadObject(convoy::Background(), {.Bucket = "bkt", .Key = "a b/c+d", .RequestPayer = true});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("StatusCode=500,"), std::string::npos) << r.error().Text();
  ASSERT_EQ(seen.reqs.size(), 3u);  // three attempts for a 5xx
  const auto& q = seen.reqs[0];
  EXPECT_EQ(q.url, "http://bkt.s3.example.com/a%20b/c%2Bd");
  EXPECT_EQ(q.header.Get("X-Amz-Request-Payer"), "requester");
  EXPECT_EQ(q.header.Get("X-Amz-Security-Token"), "TOK");
  EXPECT_NE(q.header.Get("Authorization").find("SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-request-payer;x-amz-security-token"),
            std::string::npos)
      << q.header.Get("Authorization");

  // A body the caller streams is never sent twice.
  seen.reqs.clear();
  convoy::http::StringReader body("abc");
  auto p = c.PutObject(convoy::Background(), {.Bucket = "bkt", .Key = "k", .Body = &body, .ContentLength = 3});
  ASSERT_FALSE(p);
  ASSERT_EQ(seen.reqs.size(), 1u);
  EXPECT_EQ(seen.reqs[0].header.Get("X-Amz-Content-Sha256"), "UNSIGNED-PAYLOAD");
  EXPECT_EQ(seen.reqs[0].contentLength, 3);

  // A 4xx is not retried; an IP-literal endpoint is addressed path style.
  Seen seen2;
  Client ip = newClient(&seen2, "http://127.0.0.1:9000", 403);
  ASSERT_FALSE(ip.ListObjects(convoy::Background(), {.Bucket = "bkt", .MaxKeys = 5}));
  ASSERT_EQ(seen2.reqs.size(), 1u);
  EXPECT_EQ(seen2.reqs[0].url, "http://127.0.0.1:9000/bkt?marker=&max-keys=5");
}

TEST(S3Client, PresignedURLCarriesTheExpiry) {
  Seen seen;
  Client c = newClient(&seen, "http://127.0.0.1:9000");
  auto u = c.PresignUploadPart(convoy::Background(), "bkt", "k", 2, "up1", std::chrono::seconds(604800));
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->starts_with("http://127.0.0.1:9000/bkt/k?")) << *u;
  for (const char* part : {"X-Amz-Expires=604800", "partNumber=2", "uploadId=up1", "X-Amz-Signature=",
                           "X-Amz-Security-Token=TOK", "X-Amz-Credential=AK%2F"})
    EXPECT_NE(u->find(part), std::string::npos) << part << " in " << *u;
  EXPECT_TRUE(seen.reqs.empty());
}

}  // namespace
}  // namespace objstore::s3
