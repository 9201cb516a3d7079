#include "lib/objstore/v2/client.h"

#include <gtest/gtest.h>

namespace nox {
namespace {

TEST(SchemeHost, Table) {
  struct Case {
    std::string endpoint, scheme, host;
    urlMode mode;
  } cases[] = {
      {"http://127.0.0.1:9000", "http", "127.0.0.1:9000", urlMode::Path},
      {"127.0.0.1:9000", "https", "127.0.0.1:9000", urlMode::Path},
      {"https://10.1.2.3", "https", "10.1.2.3", urlMode::Path},
      {"http://[::1]:80", "http", "[::1]:80", urlMode::Path},
      {"::1", "https", "::1", urlMode::Path},
      {"http://localhost:8080", "http", "localhost:8080", urlMode::VirtualHost},
      {"HTTP://nox.example.com", "https", "HTTP://nox.example.com", urlMode::VirtualHost},
      {"nox-cn-beijing.noxcloud.com/extra", "https", "nox-cn-beijing.noxcloud.com/extra", urlMode::VirtualHost},
  };
  for (const auto& c : cases) {
    SchemeHost sh = schemeHost(c.endpoint);
    EXPECT_EQ(sh.scheme, c.scheme) << c.endpoint;
    EXPECT_EQ(sh.host, c.host) << c.endpoint;
    EXPECT_EQ(sh.mode, c.mode) << c.endpoint;
  }
}

TEST(NewClient, S3EndpointRefusedOnlyByV2) {
  auto v2 = NewClientV2("https://bucket-s3-cn.example.com");
  ASSERT_FALSE(v2);
  EXPECT_EQ(v2.error(), ErrS3Endpoint);
  EXPECT_EQ(v2.error().Text(), "do not support s3 endpoint, please use nox endpoint");
  EXPECT_TRUE(NewClientV2("https://bucket-S3-cn.example.com"));
  auto v1 = NewClient("https://bucket-s3-cn.example.com");
  ASSERT_TRUE(v1);
  EXPECT_FALSE((*v1)->enableCRC());
}

TEST(NewClient, RegionAndEndpoint) {
  auto creds = NewStaticCredentials("ak", "sk");
  // Empty endpoint: the region's host.
  auto c = NewClientV2("", {WithRegion("cn-beijing"), WithCredentials(creds)});
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ((*c)->host(), regionEndpoints()["cn-beijing"]);
  EXPECT_EQ((*c)->scheme(), "https");
  EXPECT_EQ((*c)->mode(), urlMode::VirtualHost);
  EXPECT_EQ((*c)->config().Region, "cn-beijing");
  EXPECT_TRUE((*c)->enableCRC());
  EXPECT_TRUE((*c)->signer());

  // An IP endpoint with credentials needs a region.
  auto missing = NewClientV2("http://127.0.0.1:9000", {WithCredentials(creds)});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "nox: missing Region option");
  ASSERT_NE(AsClientError(missing.error()), nullptr);
  auto withRegion = NewClientV2("http://127.0.0.1:9000", {WithCredentials(creds), WithRegion("any")});
  ASSERT_TRUE(withRegion);
  EXPECT_EQ((*withRegion)->mode(), urlMode::Path);

  // A host of the table gives its region.
  auto fromTable = NewClientV2(regionEndpoints()["cn-shanghai"], {WithCredentials(creds)});
  ASSERT_TRUE(fromTable);
  EXPECT_EQ((*fromTable)->config().Region, "cn-shanghai");

  // Without credentials: no region, no signer.
  auto anon = NewClient("http://10.0.0.1");
  ASSERT_TRUE(anon);
  EXPECT_FALSE((*anon)->signer());
  EXPECT_EQ((*anon)->config().Region, "");

  // A region outside the table leaves an empty endpoint empty.
  auto unknown = NewClient("", {WithRegion("mars-1")});
  ASSERT_TRUE(unknown);
  EXPECT_EQ((*unknown)->host(), "");
}

TEST(NewClient, UserAgentSuffixes) {
  auto c = NewClient("http://10.0.0.1", {WithUserAgentSuffix("a"), WithUserAgentSuffix("b")});
  ASSERT_TRUE(c);
  EXPECT_TRUE((*c)->userAgent().starts_with("nox-host-sdk/v2.5.4 (linux/amd64;"));
  EXPECT_TRUE((*c)->userAgent().ends_with(") a b"));
}

TEST(Regions, TablesAreInverse) {
  auto regions = SupportedRegion();
  auto endpoints = SupportedEndpoint();
  ASSERT_EQ(regions.size(), 3u);
  for (const auto& [r, h] : regions) EXPECT_EQ(endpoints[h], r);
}

}  // namespace
}  // namespace nox
