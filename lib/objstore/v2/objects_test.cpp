#include "lib/objstore/v2/objects.h"

#include <gtest/gtest.h>

#include "lib/objstore/v2/marshal.h"

namespace nox {
namespace {

Response withHeaders(std::initializer_list<std::pair<std::string, std::string>> h) {
  Response r;
  r.StatusCode = 200;
  for (const auto& [k, v] : h) r.Header.Add(k, v);
  return r;
}

TEST(ObjectMeta, FromHeaders) {
  Response r = withHeaders({{"X-Nox-Meta-My%20Key", "a%2Fb"},
                            {"X-Nox-Meta-Pct", "100%"},
                            {"X-Nox-Meta-%E5%90%8D", "%E5%80%BC"},
                            {"Content-Disposition", "attachment%3B%20filename%3Da.txt"},
                            {"X-Nox-Hash-Crc64ecma", "18446744073709551615"},
                            {"X-Nox-Delete-Marker", "True"},
                            {"Last-Modified", "Tue, 14 Nov 2023 22:13:20 GMT"},
                            {"Expires", "not a date"},
                            {"Content-Length", "12"}});
  ObjectMetaV2 v2;
  v2.fromResponseV2(r);
  EXPECT_EQ(v2.Meta->Get("MY KEY"), std::make_pair(std::string("a/b"), true));
  EXPECT_EQ(v2.Meta->Get("pct").first, "100%");
  EXPECT_EQ(v2.Meta->Get("\xe5\x90\x8d").first, "\xe5\x80\xbc");
  EXPECT_FALSE(v2.Meta->Get("absent").second);
  EXPECT_EQ(v2.ContentDisposition, "attachment; filename=a.txt");
  EXPECT_EQ(v2.HashCrc64ecma, 18446744073709551615ull);
  EXPECT_TRUE(v2.DeleteMarker);
  EXPECT_EQ(v2.LastModified, convoy::TimePoint{std::chrono::seconds(1700000000)});
  EXPECT_EQ(v2.Expires, convoy::TimePoint{});
  EXPECT_EQ(v2.ContentLength, 12);
  ObjectMeta v1;
  v1.fromResponse(r);
  EXPECT_EQ(v1.ContentDisposition, "attachment%3B%20filename%3Da.txt");
  EXPECT_EQ(v1.Metadata.at("my key"), "a/b");
  EXPECT_EQ(v1.ContentLength, -1);

  Response bad = withHeaders({{"X-Nox-Hash-Crc64ecma", "12x"}, {"Content-Disposition", "50%"}, {"X-Nox-Delete-Marker", "yes"}});
  v2 = ObjectMetaV2{};
  v2.fromResponseV2(bad);
  EXPECT_EQ(v2.HashCrc64ecma, 0u);
  EXPECT_EQ(v2.ContentDisposition, "");
  EXPECT_FALSE(v2.DeleteMarker);
  EXPECT_TRUE(v2.Meta);
}

TEST(ObjectMeta, ParseUserMetaData) {
  EXPECT_EQ(parseUserMetaData({}), nullptr);
  auto m = parseUserMetaData({{"A%20B", "1"}, {"a b", "2"}});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->AllKeys(), std::vector<std::string>{"a b"});
  EXPECT_EQ(m->Get("A B").first, "2");
  int visited = 0;
  CustomMeta two({{"x", "1"}, {"y", "2"}});
  two.Range([&](const std::string&, const std::string&) { return ++visited < 1; });
  EXPECT_EQ(visited, 1);
}

TEST(ObjectWrites, MultiDeleteBody) {
  DeleteMultiObjectsInput in;
  in.Objects = {{"a", ""}, {"b", "v1"}};
  auto m = marshalInput("DeleteMultiObjectsInput", in);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->body, R"({"Objects":[{"Key":"a"},{"Key":"b","VersionId":"v1"}]})");
  in.Quiet = true;
  EXPECT_EQ(marshalInput("x", in)->body, R"({"Objects":[{"Key":"a"},{"Key":"b","VersionId":"v1"}],"Quiet":true})");
  EXPECT_EQ(marshalInput("x", DeleteMultiObjectsInput{})->body, "{}");
}

TEST(ObjectWrites, CheckCrc64) {
  auto checker = NewCRC64(0);
  checker->Write(std::string_view("abc"));
  const std::string good = std::to_string(checker->Sum64());
  EXPECT_FALSE(checkCrc64(withHeaders({}), checker.get()));
  EXPECT_FALSE(checkCrc64(withHeaders({{"X-Nox-Hash-Crc64ecma", "1"}}), nullptr));
  EXPECT_FALSE(checkCrc64(withHeaders({{"X-Nox-Hash-Crc64ecma", good}}), checker.get()));
  Error invalid = checkCrc64(withHeaders({{"X-Nox-Hash-Crc64ecma", "-1"}, {"X-Nox-Request-Id", "r"}}), checker.get());
  EXPECT_EQ(invalid.Text(), "nox: server returned invalid crc");
  EXPECT_EQ(RequestID(invalid), "r");
  EXPECT_EQ(checkCrc64(withHeaders({{"X-Nox-Hash-Crc64ecma", "7"}}), checker.get()).Text(),
            "nox: crc64 check failed, expected:7, in fact:" + good);
}

TEST(ObjectWrites, ValidationSendsNothing) {
  auto c = NewClientV2("http://127.0.0.1:1", {WithCredentials(NewStaticCredentials("AK", "SK")), WithRegion("r")});
  ASSERT_TRUE(c);
  auto bucket = Bucket::New(**c, "bkt");
  ASSERT_TRUE(bucket);
  DeleteMultiObjectsInput in;
  in.Objects = {{"a", ""}, {"", ""}};
  EXPECT_EQ(bucket->DeleteMultiObjects(convoy::Background(), in).error(), ErrObjectNameLength);
  EXPECT_EQ(Bucket::New(**c, "Bad").error(), ErrBucketNameCharset);
  GetObjectV2Input get;
  get.Bucket = "bkt";
  get.Key = "k";
  get.RangeStart = 5;
  EXPECT_EQ(GetObjectV2(**c, convoy::Background(), get).error().Text(), "nox: invalid range");
  PutObjectV2Input put;
  put.PutObjectBasicInput.Bucket = "bkt";
  put.PutObjectBasicInput.Key = "k";
  put.PutObjectBasicInput.StorageClass = "standard";
  EXPECT_EQ(PutObjectV2(**c, convoy::Background(), put).error(), ErrInvalidStorageClass);
}

}  // namespace
}  // namespace nox

#include "lib/objstore/v2/listing.h"

namespace nox {
namespace {

TEST(Listing, CrcTexts) {
  EXPECT_EQ(parseListCrc(""), 0u);
  EXPECT_EQ(parseListCrc("18446744073709551615"), 18446744073709551615ull);
  for (const char* bad : {"12a", "-1", "+1", "18446744073709551616"}) EXPECT_FALSE(parseListCrc(bad)) << bad;
}

}  // namespace
}  // namespace nox

#include "lib/objstore/v2/fetch.h"

namespace nox {
namespace {

TEST(Fetch, Bodies) {
  FetchObjectInputV2 in;
  in.Key = "k";
  in.URL = "http://h/a?b=1&c=<2>";
  EXPECT_EQ(fetchBody(in, false), R"({"URL":"http://h/a?b=1\u0026c=\u003c2\u003e"})");
  in.IgnoreSameKey = true;
  in.HexMD5 = "abc";
  EXPECT_EQ(fetchBody(in, true),
            R"({"URL":"http://h/a?b=1\u0026c=\u003c2\u003e","IgnoreSameKey":true,"ContentMD5":"abc","Object":"k"})");
}

}  // namespace
}  // namespace nox
