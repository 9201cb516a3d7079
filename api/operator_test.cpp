#include "api/operator.h"

#include <gtest/gtest.h>

#include "lib/platform/format.h"
#include "server/model/pack.h"

namespace convoy::api {
namespace {

TEST(ObjectEntry, FromPackObject) {
  server::model::ObjectEntry p;
  p.Key = "a";
  p.ReName = "b";
  p.Size = 7;
  p.Md5 = "m";
  p.CRC64 = "9";
  p.Mtime = "2024-01-31T23:59:59+08:00";
  auto e = NewObjectEntryFromPackObj(p);
  ASSERT_TRUE(e) << e.error().Text();
  EXPECT_EQ(e->Key, "a");
  EXPECT_EQ(e->ReName, "b");
  EXPECT_EQ(e->Size, 7);
  EXPECT_EQ(e->Md5, "m");
  EXPECT_EQ(e->CRC64, "");  // not carried over
  EXPECT_EQ(e->Mtime, TimePoint(std::chrono::seconds(1706716799)));

  p.Mtime = "";
  e = NewObjectEntryFromPackObj(p);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Mtime, TimePoint{});

  p.Mtime = "2024-02-30T00:00:00Z";
  EXPECT_FALSE(NewObjectEntryFromPackObj(p));
}

TEST(CompletedPart, JSONKeys) { EXPECT_EQ(CompletedPartJSON({3, "abc"}), R"({"partID":3,"ETag":"abc"})"); }

TEST(RecordTexts, SecretsAreMasked) {
  BucketInfo info{.Name = "b", .Accesskey = "AKID", .Secretkey = "topsecret"};
  info.SecurityToken = "tok-secret";
  info.ConvoyServiceSK = "svc-secret";
  info.ConvoyServiceAk = "svc-ak";
  const std::string text = Sprintf("%+v", info);
  EXPECT_NE(text.find("Name:b"), std::string::npos) << text;
  EXPECT_NE(text.find("AKID"), std::string::npos);
  EXPECT_NE(text.find("svc-ak"), std::string::npos);
  for (const char* secret : {"topsecret", "tok-secret", "svc-secret"}) EXPECT_EQ(text.find(secret), std::string::npos) << text;

  ReqPutObject put{.Bucket = "b", .Key = "k", .SSECKey = "sse-c-secret"};
  ReqHeadObject head{.Bucket = "b", .Key = "k", .SSECKey = "sse-c-secret"};
  ReqCreateUpload create{.Bucket = "b", .Key = "k", .SSECKey = "sse-c-secret"};
  ReqUploadPart part{.Bucket = "b", .Key = "k", .SSECKey = "sse-c-secret"};
  for (const std::string& t : {Sprintf("%+v", put), Sprintf("%+v", head), Sprintf("%+v", create), Sprintf("%+v", part)}) {
    EXPECT_EQ(t.find("sse-c-secret"), std::string::npos) << t;
    EXPECT_NE(t.find("Key:k"), std::string::npos) << t;
  }
}

TEST(ObjectEntry, LogText) {
  ObjectEntry e{.Key = "k", .Size = 5, .Etag = "\"e\""};
  const std::string s = e.String();
  EXPECT_TRUE(s.starts_with("k, ")) << s;
  EXPECT_TRUE(s.ends_with(", 5, \"e\"")) << s;
}

}  // namespace
}  // namespace convoy::api
