#include "api/s3v4_operator.h"

#include <gtest/gtest.h>

namespace convoy::api {
namespace {

TEST(S3v4Operator, Construction) {
  BucketInfo info{.Name = "b", .Region = "r1", .Endpoint = "s3.example.com", .Accesskey = "ak", .Secretkey = "sk"};
  auto op = NewS3v4Operator(info, nullptr);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->client().options().endpoint, "http://s3.example.com");
  EXPECT_EQ(op->Type(), "s3_v4_operator");
  EXPECT_FALSE(op->hasHostResolver());
  EXPECT_FALSE(op->mutatesAcceptEncoding());
  EXPECT_FALSE(op->fileBktScan());
  op->ModifyHostConv("h", {"10.0.0.1"});  // no map: nothing happens
  op->SetFileBktScan(true);
  EXPECT_TRUE(op->fileBktScan());
  auto lp = op->ListParts({});
  ASSERT_FALSE(lp);
  EXPECT_EQ(lp.error().OpErr, ErrUnsupportedFunction);

  for (const char* ep : {"https://s3.example.com", "http://s3.example.com:9000"}) {
    info.Endpoint = ep;
    auto o = NewS3v4Operator(info, nullptr);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->client().options().endpoint, ep);
  }
  info.HostConvs = HostConvMap{};  // present but empty still makes a resolver
  info.MutateAcceptEncoding = true;
  info.FileBktScan = true;
  auto o = NewS3v4Operator(info, nullptr);
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->hasHostResolver());
  EXPECT_TRUE(o->mutatesAcceptEncoding());
  EXPECT_TRUE(o->fileBktScan());

  info.HTTPProxy = "::not a url";
  EXPECT_FALSE(NewS3v4Operator(info, nullptr));
}

TEST(S3v4Operator, LogBridgeLine) {
  EXPECT_EQ(S3WarpLogger::Line("", "retrying 2"), "retrying 2");
  EXPECT_EQ(S3WarpLogger::Line("WARN", "retrying 2"), "WARN retrying 2");
}

TEST(S3v4Operator, AcceptEncodingIsSignedAgainWithoutIt) {
  auto cfg = std::make_shared<S3ClientConfig>();
  cfg->Region = "r1";
  cfg->Credentials = common::NewCredentialsProvider("AK", "SK");
  std::vector<http::Request> sent;
  auto m = NewMutateAcceptEncoding(
      [&](const Context&, http::Request req) -> Result<std::unique_ptr<http::Response>> {
        http::Request copy;
        copy.url = req.url;
        copy.method = req.method;
        copy.header = req.header;
        sent.push_back(std::move(copy));
        return std::make_unique<http::Response>();
      },
      cfg);
  auto signedReq = [](bool withAE) {
    http::Request r;
    r.method = "GET";
    r.url = "http://b.s3.example.com/k";
    if (withAE) r.header.Set("Accept-Encoding", "identity");
    r.header.Set("X-Amz-Content-Sha256", "UNSIGNED-PAYLOAD");
    EXPECT_FALSE(objstore::s3::SignRequest(r, {"AK", "SK", ""}, "r1", TimePoint(std::chrono::seconds(1700000000))));
    return r;
  };
  http::Request plain = signedReq(false);
  const std::string plainAuth = plain.header.Get("Authorization");
  ASSERT_TRUE(m->RoundTrip(Background(), std::move(plain)));
  EXPECT_EQ(sent[0].header.Get("Authorization"), plainAuth);  // sent exactly as signed

  http::Request ae = signedReq(true);
  EXPECT_NE(ae.header.Get("Authorization").find("accept-encoding"), std::string::npos);
  ASSERT_TRUE(m->RoundTrip(Background(), std::move(ae)));
  EXPECT_EQ(sent[1].header.Get("Accept-Encoding"), "identity");
  EXPECT_EQ(sent[1].header.Get("Authorization").find("accept-encoding"), std::string::npos);
  // Same time as the first signature, and the same signature as a request
  // that never had the header.
  EXPECT_EQ(sent[1].header.Get("X-Amz-Date"), "20231114T221320Z");
  EXPECT_EQ(sent[1].header.Get("Authorization"), plainAuth);
}

}  // namespace
}  // namespace convoy::api
