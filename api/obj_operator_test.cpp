#include "api/obj_operator.h"

#include <gtest/gtest.h>

#include "api/noxv4_operator.h"
#include "api/s3v4_operator.h"

namespace convoy::api {
namespace {

using common::ProtoVersion;
using server::model::ObjectEndpoint;
using server::model::ShuttleServer;

ObjectEndpoint endpoint(ProtoVersion type, const std::string& ep, int64_t vendor = 0) {
  ObjectEndpoint e;
  e.Type = type;
  e.Endpoint = ep;
  e.Vendor = vendor;
  e.BucketName = "bkt";
  e.Region = "r1";
  e.Ak = "ak";
  e.Sk = "sk";
  return e;
}

std::shared_ptr<server::model::ScannerInfo> urlTable() {
  auto si = std::make_shared<server::model::ScannerInfo>();
  si->Type = common::ScannerType::TableScan;
  si->Endpoint.Vendor = 129;
  si->Endpoint.Endpoint = "http://127.0.0.1:1/list";
  return si;
}

TEST(NewObjOperator, DispatchByProtocol) {
  struct Case {
    ObjectEndpoint ep;
    std::string type;
  };
  ObjectEndpoint url = endpoint(ProtoVersion::Url, "http://urls.example.com", 129);
  url.ScannerInfo = urlTable();
  for (const Case& c : std::vector<Case>{{endpoint(ProtoVersion::Noxv4, "nox.example.com"), "nox_v4_operator"},
                                         {endpoint(ProtoVersion::Noxv4, "s3.nox.example.com"), "s3_v4_operator"},
                                         {endpoint(ProtoVersion::S3, "s3.example.com"), "s3_v4_operator"},
                                         {endpoint(static_cast<ProtoVersion>(7), "x.example.com"), "s3_v4_operator"},
                                         {endpoint(ProtoVersion::Noxv1, "http://nox.example.com"), "nox_v1_operator"},
                                         {endpoint(ProtoVersion::Local, ""), "file_operator"},
                                         {url, "http_operator"}}) {
    auto op = NewObjOperator(c.ep, nullptr);
    ASSERT_TRUE(op) << c.ep.Endpoint << ": " << op.error().Text();
    EXPECT_EQ((*op)->Type(), c.type) << c.ep.Endpoint;
  }
}

TEST(NewObjOperator, PrivateLinkVendorAndFailures) {
  ShuttleServer link;
  link.VIP = "10.0.0.7";
  link.VPort = 8443;
  // The link's port is appended and the host is mapped to the link.
  auto s3 = NewObjOperator(endpoint(ProtoVersion::S3, "http://objects.example.com"), &link);
  ASSERT_TRUE(s3) << s3.error().Text();
  auto* s3op = dynamic_cast<S3v4Operator*>(s3->get());
  ASSERT_TRUE(s3op);
  EXPECT_EQ(s3op->client().options().endpoint, "http://objects.example.com:8443");
  EXPECT_TRUE(s3op->hasHostResolver());
  EXPECT_FALSE(s3op->mutatesAcceptEncoding());
  // The port makes no "s3" appear: a Nox endpoint behind a link stays Nox.
  auto nox = NewObjOperator(endpoint(ProtoVersion::Noxv4, "http://nox.example.com"), &link);
  ASSERT_TRUE(nox);
  auto* noxop = dynamic_cast<Noxv4Operator*>(nox->get());
  ASSERT_TRUE(noxop);
  EXPECT_TRUE(noxop->hasHostResolver());
  EXPECT_EQ(noxop->client().host(), "nox.example.com:8443");
  // Local and Nox v1 take no map.
  EXPECT_TRUE(NewObjOperator(endpoint(ProtoVersion::Local, ""), &link));
  EXPECT_TRUE(NewObjOperator(endpoint(ProtoVersion::Noxv1, "http://nox.example.com"), &link));
  for (int64_t vendor : {129, 128}) {
    ObjectEndpoint url = endpoint(ProtoVersion::Url, "http://urls.example.com", vendor);
    url.ScannerInfo = urlTable();
    auto op = NewObjOperator(url, &link);
    EXPECT_TRUE(op) << vendor << ": " << (op ? "" : op.error().Text());
  }

  auto gcs = NewObjOperator(endpoint(ProtoVersion::S3, "storage.example.com", 8), nullptr);
  ASSERT_TRUE(gcs);
  EXPECT_TRUE(dynamic_cast<S3v4Operator*>(gcs->get())->mutatesAcceptEncoding());

  // A table kept in a bucket whose name no store accepts: no scanner.
  ObjectEndpoint noTable = endpoint(ProtoVersion::Url, "http://urls.example.com", 128);
  noTable.ScannerInfo = std::make_shared<server::model::ScannerInfo>();
  noTable.ScannerInfo->Type = common::ScannerType::TableScan;
  noTable.ScannerInfo->Endpoint.BucketName = "Bad_Bucket!";
  auto noScanner = NewObjOperator(noTable, nullptr);
  ASSERT_FALSE(noScanner);
  EXPECT_EQ(noScanner.error().Text(), "new operator failed");
  auto badURL = NewObjOperator(endpoint(ProtoVersion::S3, "http://bad host/%zz"), &link);
  ASSERT_FALSE(badURL);
  EXPECT_NE(badURL.error().Text(), "new operator failed");

  EXPECT_TRUE(GetServiceIdentity().Ak.empty());
}

}  // namespace
}  // namespace convoy::api
