#include <gtest/gtest.h>

#include "server/config/store.h"
#include "server/model/endpoint.h"

namespace convoy::server::model {
namespace {

ObjectEndpoint sampleEndpoint() {
  ObjectEndpoint ep;
  ep.Type = common::ProtoVersion::S3;
  ep.ScannerInfo = std::make_shared<ScannerInfo>();
  ep.ScannerInfo->Type = common::ScannerType::ArrayScan;
  ep.ScannerInfo->Endpoint.BucketName = "inner";
  ep.ScannerInfo->Endpoint.Vendor = kStorageVendorURLAtInnerBkt;
  ep.ScannerInfo->Endpoint.Prefix = "convoy/x/";
  ep.Prefix = "p/";
  ep.Policy = Policy::LastModify;
  ep.Vendor = 5;
  ep.Endpoint = "s3.example.com";
  ep.Region = "r1";
  ep.BucketName = "src";
  ep.Ak = "AKID";
  ep.Sk = "SECRET-KEY";
  ep.IsEncodingTypeURL = true;
  ep.PrefixList = {"a/", "b/"};
  return ep;
}

// Keys in stored order; empty list files, token and proxy left out; an unset
// list is null.
constexpr const char* kGolden =
    R"({"type":1,"scanner_info":{"type":2,"scanner_endpoint":{"type":0,"prefix":"convoy/x/","suffix":"",)"
    R"("bucket_inventory_manifest":"","start_time":"","overwrite":0,"vendor":128,"endpoint":"","region":"",)"
    R"("bucket_name":"inner","ak":"","role_xrn":"","file_bkt_scan":false,"is_encoding_type_url":false,)"
    R"("is_request_payer":false,"prefix_list":null}},"prefix":"p/","suffix":"","bucket_inventory_manifest":"",)"
    R"("start_time":"","overwrite":2,"vendor":5,"endpoint":"s3.example.com","region":"r1","bucket_name":"src",)"
    R"("ak":"AKID","sk":"SECRET-KEY","role_xrn":"","file_bkt_scan":false,"is_encoding_type_url":true,)"
    R"("is_request_payer":false,"prefix_list":["a/","b/"]})";

TEST(ObjectEndpoint, GoldenJson) {
  ObjectEndpoint ep = sampleEndpoint();
  EXPECT_EQ(MarshalEndpoint(ep), kGolden);
  ObjectEndpoint back;
  ASSERT_FALSE(UnmarshalEndpoint(kGolden, back));
  EXPECT_EQ(back, ep);

  // Every optional key present.
  ep.KeyListFile = "keys.txt";
  ep.PrefixListFile = "prefixes.txt";
  ep.StsToken = "TOKEN";
  ep.HTTPProxy = "http://proxy:3128";
  ep.IsRequestPayer = true;
  std::string full = MarshalEndpoint(ep);
  for (const char* key : {R"("key_list_file":"keys.txt")", R"("prefix_list_file":"prefixes.txt")",
                          R"("sts_token":"TOKEN")", R"("http_proxy":"http://proxy:3128")", R"("is_request_payer":true)"}) {
    EXPECT_NE(full.find(key), std::string::npos) << key;
  }
  ASSERT_FALSE(UnmarshalEndpoint(full, back));
  EXPECT_EQ(back, ep);
}

TEST(ObjectEndpoint, DecodingKeepsWhatItCould) {
  ObjectEndpoint ep;
  ep.BucketName = "left over";
  // A wrongly typed field is reported; the fields around it still decode.
  Error err = UnmarshalEndpoint(R"({"type":3,"bucket_name":7,"region":"r2","sk":"S","prefix_list":["x",null]})", ep);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("bucket_name"), std::string::npos) << err.Text();
  EXPECT_EQ(ep.Type, common::ProtoVersion::Local);
  EXPECT_EQ(ep.BucketName, "");  // a fresh endpoint, not the old one
  EXPECT_EQ(ep.Region, "r2");
  EXPECT_EQ(ep.Sk, "S");
  EXPECT_EQ(ep.PrefixList, (std::vector<std::string>{"x", ""}));

  for (const char* bad : {"", "{", "[1]", R"({"overwrite":1.5})", R"({"type":99999999999})", R"({"scanner_info":3})"}) {
    ObjectEndpoint e;
    EXPECT_TRUE(UnmarshalEndpoint(bad, e)) << bad;
  }
  // Absent and null keys keep the zero values; unknown keys are ignored.
  ASSERT_FALSE(UnmarshalEndpoint(R"({"scanner_info":null,"ak":null,"unknown":{"a":1}})", ep));
  EXPECT_FALSE(ep.ScannerInfo);
}

TEST(ObjectEndpoint, TextFormHidesSecrets) {
  ObjectEndpoint ep = sampleEndpoint();
  ep.StsToken = "TOKEN-VALUE";
  std::string text = ep.String();
  EXPECT_EQ(text.find("SECRET-KEY"), std::string::npos) << text;
  EXPECT_EQ(text.find("TOKEN-VALUE"), std::string::npos) << text;
  EXPECT_NE(text.find("BucketName:src"), std::string::npos) << text;
  EXPECT_NE(text.find("Sk:******"), std::string::npos) << text;
}

TEST(ScannerInfo, DefaultsFollowTheConfiguration) {
  config::Config cfg;
  cfg.Region = "cn-a";
  cfg.BktName = "inner-bkt";
  config::SetCurrentConfig(cfg);  // this test binary is a service-mode build
  auto url = NewDefaultURLScannerInfo("list-1", "cn-b");
  EXPECT_EQ(url->Type, common::ScannerType::TableScan);
  EXPECT_EQ(url->Endpoint.BucketName, "cn-b-url");
  EXPECT_EQ(url->Endpoint.Region, "cn-b");
  EXPECT_EQ(url->Endpoint.Vendor, 128);
  EXPECT_EQ(url->Endpoint.Prefix, "list-1");
  EXPECT_EQ(url->Endpoint.Suffix, "list-1");

  auto failed = NewFailureTryScannerInfo("convoy/account1/t-9/failed/");
  EXPECT_EQ(failed->Type, common::ScannerType::ArrayScan);
  EXPECT_EQ(failed->Endpoint.BucketName, "inner-bkt");
  EXPECT_EQ(failed->Endpoint.Region, "cn-a");
  EXPECT_EQ(failed->Endpoint.Prefix, "convoy/account1/t-9/failed/");
  EXPECT_EQ(failed->Endpoint.Vendor, 128);
  config::SetCurrentConfig(config::Config{});
}

}  // namespace
}  // namespace convoy::server::model
