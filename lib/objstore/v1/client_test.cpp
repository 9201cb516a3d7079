#include "lib/objstore/v1/client.h"

#include <gtest/gtest.h>

#include <regex>

#include "lib/objstore/auth/signer_v1.h"
#include "lib/objstore/auth/signer_v4.h"

namespace objstore::v1 {
namespace {

class CountingLogger final : public Logger {
 public:
  void Infof(const std::string&) override {}
  void Warningf(const std::string&) override {}
};

TEST(NewNox, Defaults) {
  EXPECT_EQ(NewNox({}).error().Text(), "bucket not set");

  auto n = NewNox({WithBucket("a"), WithBucket("b")});
  ASSERT_TRUE(n) << n.error().Text();
  const auto& o = (*n)->opts();
  EXPECT_EQ((*n)->BucketName(), "b");
  EXPECT_EQ(o.Endpoint, "");
  EXPECT_TRUE((*n)->hasWayfind());
  EXPECT_EQ(o.Cluster, "default");
  EXPECT_EQ(o.ServiceName, "plover.nox.noxapi");
  EXPECT_EQ(o.logLevel, 3);
  EXPECT_EQ(o.Protocol, "http");
  EXPECT_FALSE(o.RemoteMONIKER.empty());
  EXPECT_NE(dynamic_cast<const objstore::auth::v1::PublicSigner*>((*n)->signer().get()), nullptr);
  EXPECT_EQ((*n)->orvtTrace().clientName, "resource.nox.b");
  EXPECT_TRUE((*n)->orvtTrace().traceSwitch);

  auto tob = NewNox({WithTobEnv(true)});
  ASSERT_TRUE(tob);
  EXPECT_EQ((*tob)->opts().Cluster, "");
}

TEST(NewNox, LoggerAndLevel) {
  auto logger = std::make_shared<CountingLogger>();
  auto n = NewNox({WithBucket("b"), WithEndpoint("127.0.0.1:1"), WithLogger(logger, 1)});
  ASSERT_TRUE(n);
  EXPECT_EQ((*n)->opts().logLevel, 1);
  EXPECT_EQ((*n)->opts().logger, logger);
  auto none = NewNox({WithBucket("b"), WithEndpoint("127.0.0.1:1"), WithLogger(nullptr, 1)});
  ASSERT_TRUE(none);
  EXPECT_EQ((*none)->opts().logLevel, 3);
  EXPECT_NE(dynamic_cast<noopLogger*>((*none)->opts().logger.get()), nullptr);
}

TEST(NewNox, SignerFollowsVersionAndCredentials) {
  auto creds = NewBucketCredentials("bkt", "key");
  struct Case {
    SignVersion v;
    const char* kind;
  } cases[] = {{0, "v1"}, {1, "plain"}, {2, "public"}, {3, "v1"}, {4, "v4"}, {9, "v1"}};
  for (const auto& c : cases) {
    auto n = NewNox({WithBucket("bkt"), WithEndpoint("127.0.0.1:1"), WithCredentials(creds), WithSignVersion(c.v),
                     WithRegion("r1")});
    ASSERT_TRUE(n);
    const Signer* s = (*n)->signer().get();
    const std::string kind = dynamic_cast<const objstore::auth::v1::SignerV1*>(s)      ? "v1"
                             : dynamic_cast<const objstore::auth::v1::PlainSigner*>(s) ? "plain"
                             : dynamic_cast<const objstore::auth::v1::SignerV4*>(s)    ? "v4"
                             : dynamic_cast<const objstore::auth::v1::PublicSigner*>(s) ? "public"
                                                                                       : "?";
    EXPECT_EQ(kind, c.kind) << int(c.v);
  }
  auto v1 = NewNox({WithBucket("bkt"), WithEndpoint("127.0.0.1:1"), WithCredentials(creds)});
  const auto* s = dynamic_cast<const objstore::auth::v1::SignerV1*>((*v1)->signer().get());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Service, "nox");
  EXPECT_EQ(s->Region, "");
  EXPECT_EQ(s->AccessKey, "bkt");
  // Without credentials nothing is signed, whatever the version.
  auto bare = NewNox({WithBucket("bkt"), WithEndpoint("127.0.0.1:1"), WithSignVersion(0)});
  EXPECT_NE(dynamic_cast<const objstore::auth::v1::PublicSigner*>((*bare)->signer().get()), nullptr);
  EXPECT_EQ(NewNox({WithBucket("bkt"), WithEndpoint("h:1"), WithSignVersion(4)}).error().Text(), "region not set");
}

TEST(NewNox, ServiceNameSplit) {
  auto n = NewNox({WithBucket("b"), WithEndpoint("h:1"), WithServiceName("a.b.service.dc1")});
  ASSERT_TRUE(n);
  EXPECT_EQ((*n)->opts().ServiceName, "a.b");
  EXPECT_EQ((*n)->opts().IDC, "dc1");
  EXPECT_EQ((*n)->orvtTrace().idc, "dc1");
  auto whole = NewNox({WithBucket("b"), WithEndpoint("h:1"), WithServiceName("service.x")});
  EXPECT_EQ((*whole)->opts().ServiceName, "service.x");
  EXPECT_EQ(splitServiceName("a.b.service.dc1"), (std::pair<std::string, std::string>{"a.b", "dc1"}));
}

TEST(NewNox, UserAgentFromTheKernel) {
  EXPECT_TRUE(std::regex_match(userAgent(), std::regex(R"(nox-sdk-host/v1\.4\.12 \(Linux/[^/]+/[^/;]+;g\+\+.+\))")))
      << userAgent();
}

TEST(Pipeline, URIsAndSigningPaths) {
  SetValidDomains({"nox.example.com"});
  auto dom = NewNox({WithBucket("bkt"), WithEndpoint("cn.nox.example.com")});
  EXPECT_EQ((*dom)->makeURI(""), "http://bkt.cn.nox.example.com");
  EXPECT_EQ((*dom)->makeURI("a b/c?#%"), "http://bkt.cn.nox.example.com/a%20b/c%3F%23%25");
  auto other = NewNox({WithBucket("bkt"), WithEndpoint("10.0.0.7:81")});
  EXPECT_EQ((*other)->makeURI(""), "http://10.0.0.7:81/bkt");
  EXPECT_EQ((*other)->makeURI("k"), "http://10.0.0.7:81/bkt/k");
  EXPECT_EQ((*other)->makeURIWithoutBkt(), "http://10.0.0.7:81/");
  auto none = NewNox({WithBucket("bkt"), WithIDC("dc9")});
  EXPECT_EQ((*none)->makeURI("k"), "http://plover.nox.noxapi.service.dc9/bkt/k");
  EXPECT_EQ(Nox::pathStyle("bkt", ""), "/bkt");
  EXPECT_EQ(Nox::pathStyle("bkt", "a b"), "/bkt/a b");
  SetValidDomains({});
  EXPECT_EQ(MethodOf("UploadPartCopy"), "PUT");
  EXPECT_EQ(MethodOf("Nope"), "");
}

}  // namespace
}  // namespace objstore::v1
