// The Convoy API's generated enumerations, action names, error table and
// records against the names, texts, JSON and byte layouts the API fixes.
#include "convoy/server/server.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "convoy/errcode/errcode.h"
#include "lib/rpc/pkg/protocol/bthrift/memory_protocol.h"

namespace server {
namespace {

namespace bt = ::brisk::bthrift;

std::string hexOf(const std::vector<uint8_t>& b) {
  static const char* k = "0123456789abcdef";
  std::string out;
  for (uint8_t c : b) {
    out += k[c >> 4];
    out += k[c & 15];
  }
  return out;
}

TEST(ServerEnums, NamesAndReaders) {
  // String of values inside and outside the tables.
  struct Name {
    std::string got, want;
  } names[] = {
      {String(StorageVendor(9)), "<UNSET>"},
      {String(StorageVendor(127)), "<UNSET>"},
      {String(StorageVendor(132)), "<UNSET>"},
      {String(StorageVendor(-1)), "<UNSET>"},
      {String(StorageVendor(131)), "StorageVendorBucketInventory"},
      {String(MetricsFunc(0)), "<UNSET>"},
      {String(CaptchaType(1)), "<UNSET>"},
      {String(CallBackType(1)), "<UNSET>"},
      {String(CallBackType(0)), "Order"},
      {String(HoldfastStatus(2)), "Ready"},
      {String(HoldfastStatus(-1)), "<UNSET>"},
      {String(OrderStatus(-1)), "<UNSET>"},
      {String(Action(42)), "ActionTotal"},
      {String(Action(43)), "<UNSET>"},
      {String(Action(-1)), "<UNSET>"},
      {String(Action(16)), "DeleteOrder"},
      {String(Action(25)), "GetPreSignUrl"},
      {String(Action(26)), "GetPreSignURLList"},
      {String(Action::CreateObjectMigrateTask), "CreateObjectMigrateTask"},
      {String(OpType(26)), "ListDataMigrateTask"},
      {String(OpType(27)), "<UNSET>"},
      {String(DiskStatus(0)), "UnKnown"},
      {MarshalText(StorageVendor(200)), "<UNSET>"},
  };
  for (const auto& n : names) EXPECT_EQ(n.got, n.want);
  EXPECT_EQ(int64_t(Action::CreateObjectMigrateTask), 4);
  EXPECT_EQ(int64_t(Action::ListMigrateTask), 0);
  EXPECT_EQ(int64_t(OpType::ListMigrateTask), 4);
  EXPECT_EQ(int64_t(OpType::StopMigrateTask), 8);

  // Readers: the value, or 0 with the enumeration's fixed error text.
  struct Read {
    convoy::Result<int64_t> got;
    int64_t want;
    std::string err;
  };
  auto r = [](auto res) -> convoy::Result<int64_t> {
    if (!res) return convoy::Unexpected(res.error());
    return int64_t(*res);
  };
  Read reads[] = {
      {r(StorageVendorFromString("StorageVendorBucketInventory")), 131, ""},
      {r(StorageVendorFromString("StorageVendorNOX")), 0, ""},
      {r(StorageVendorFromString("S3")), 0, "not a valid StorageVendor string"},
      {r(StorageVendorFromString("StorageVendorS3 ")), 0, "not a valid StorageVendor string"},
      {r(StorageVendorFromString("1")), 0, "not a valid StorageVendor string"},
      {r(MigrateTaskStateFromString("Success")), 3, ""},
      {r(OrderStatusFromString("Success")), 11, ""},
      {r(CBStatusFromString("Success")), 1, ""},
      {r(MigrateTaskStateFromString("success")), 0, "not a valid MigrateTaskState string"},
      {r(OrderStatusFromString("success")), 0, "not a valid OrderStatus string"},
      {r(CBStatusFromString("success")), 0, "not a valid CBStatus string"},
      {r(DiskStatusFromString("UnKnown")), 0, ""},
      {r(DiskStatusFromString("Unknown")), 0, "not a valid DiskStatus string"},
      {r(ServerStatusFromString("Unknown")), 3, ""},
      {r(MetricsFuncFromString("EmitStore")), 3, ""},
      {r(MetricsFuncFromString("<UNSET>")), 0, "not a valid MetricsFunc string"},
      {r(OrderStatusFromString("<UNSET>")), 0, "not a valid OrderStatus string"},
      {r(DMZActionFromString("CreateObjectMigrateTask")), 0, ""},
      {r(OpTypeFromString("ListMigrateTask")), 4, ""},
      {r(OpTypeFromString("<UNSET>")), 0, "not a valid OpType string"},
      {r(OpTypeFromString("4")), 0, "not a valid OpType string"},
  };
  for (const auto& x : reads) {
    if (x.err.empty()) {
      ASSERT_TRUE(x.got.has_value()) << x.got.error().Text();
      EXPECT_EQ(*x.got, x.want);
    } else {
      ASSERT_FALSE(x.got.has_value());
      EXPECT_EQ(x.got.error().Text(), x.err);
    }
  }

  // A failed UnmarshalText keeps the target.
  OrderStatus st = OrderStatus(5);
  EXPECT_EQ(UnmarshalText(st, "success").Text(), "not a valid OrderStatus string");
  EXPECT_EQ(int64_t(st), 5);
  EXPECT_FALSE(UnmarshalText(st, "End"));
  EXPECT_EQ(st, OrderStatus::End);

  std::optional<StorageVendor> v = StorageVendorPtr(StorageVendor(5));
  ASSERT_TRUE(v.has_value());
  ObjectEndpoint ep;
  ep.SetVendor(v);
  EXPECT_NE(ep.MarshalJSON().find(R"("Vendor":"StorageVendorOSS")"), std::string::npos);
}

TEST(ServerErrorTable, RowsAndFieldNames) {
  const auto& t = convoy::apierr::ErrorTable();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t.at(convoy::apierr::ErrCode(100))->HttpErrCode, 400);
  EXPECT_EQ(t.at(convoy::apierr::ErrCode(100))->Description, "The request is invalid.");
  EXPECT_EQ(t.at(convoy::apierr::ErrCode(7001))->HttpErrCode, 503);
  EXPECT_EQ(t.at(convoy::apierr::ErrCode(7001))->Description, "The request has failed due to a temporary failure of the server.");
  EXPECT_EQ(convoy::apierr::ErrorDetail::FieldIDToName(1), "HttpErrCode");
  EXPECT_EQ(convoy::apierr::ErrorDetail::FieldIDToName(2), "Description");
  EXPECT_EQ(ObjectEndpoint::FieldIDToName(5), "BucketName");
  EXPECT_EQ(ObjectEndpoint::FieldIDToName(19), "BucketInventoryManifest");
  EXPECT_EQ(ObjectEndpoint::FieldIDToName(20), "");
  EXPECT_EQ(TaskProgress::FieldIDToName(13), "");
  EXPECT_EQ(TaskProgress::FieldIDToName(14), "SkipBytes");
}

TEST(ObjectEndpoint, TextAndEquality) {
  auto ep = NewObjectEndpoint();
  EXPECT_EQ(ep->String(),
            "ObjectEndpoint({Region:<nil> Endpoint:<nil> AK:<nil> SK:<nil> BucketName: Type:StorageTypeObject "
            "Vendor:<nil> Prefix:<nil> Suffix:<nil> StartTime:<nil> Policy:<nil> RoleXrn:<nil> SecurityToken:<nil> "
            "HTTPProxy:<nil> IsFileBktScan:<nil> PrefixList:[] KeyListFile:<nil> PrefixListFile:<nil> "
            "BucketInventoryManifest:<nil>})");
  ObjectEndpoint* none = nullptr;
  EXPECT_EQ(bt::StringOf(none), "<nil>");

  ObjectEndpoint e;
  e.SetSK(std::string("top-secret-key"));
  e.SetBucketName("b");
  e.SetPolicy(OverwritePolicy::LastModify);
  std::string s = e.String();
  EXPECT_EQ(s.find("top-secret-key"), std::string::npos);
  EXPECT_NE(s.find("BucketName:b "), std::string::npos);
  EXPECT_NE(s.find("SK:0x"), std::string::npos);
  EXPECT_NE(s.find("Policy:LastModify"), std::string::npos);

  // Getter defaults of unset optional fields.
  ObjectEndpoint z;
  EXPECT_EQ(z.GetVendor(), StorageVendor::StorageVendorNOX);
  EXPECT_EQ(z.GetPolicy(), OverwritePolicy::Force);
  EXPECT_FALSE(z.GetIsFileBktScan());
  EXPECT_FALSE(z.IsSetPrefixList());

  // Present-empty and absent lists are equal; absent and empty texts are not.
  ObjectEndpoint a, b;
  b.SetPrefixList(std::vector<std::string>{});
  EXPECT_TRUE(a.IsSetPrefixList() == false && b.IsSetPrefixList());
  EXPECT_TRUE(a.DeepEqual(&b));
  b.SetRegion(std::string());
  EXPECT_FALSE(a.DeepEqual(&b));
  EXPECT_FALSE(a.Field1DeepEqual(b.Region));
  EXPECT_TRUE(bt::DeepEqualOf<ObjectEndpoint>(nullptr, nullptr));
  EXPECT_FALSE(a.DeepEqual(nullptr));

  b.InitDefault();
  EXPECT_TRUE(b.DeepEqual(NewObjectEndpoint().get()));
}

TEST(ObjectEndpoint, JsonWriteAndRead) {
  ObjectEndpoint e;
  EXPECT_EQ(e.MarshalJSON(), R"({"BucketName":"","Type":"StorageTypeObject"})");
  ObjectEndpoint back;
  ASSERT_FALSE(back.UnmarshalJSON(e.MarshalJSON()));
  EXPECT_TRUE(back.DeepEqual(&e));

  // Present zero values are written; an empty optional list is not.
  e.SetPrefix(std::string());
  e.SetIsFileBktScan(false);
  e.SetPrefixList(std::vector<std::string>{});
  EXPECT_EQ(e.MarshalJSON(), R"({"BucketName":"","Type":"StorageTypeObject","Prefix":"","IsFileBktScan":false})");
  e.SetPrefixList(std::vector<std::string>{"a", "b"});
  e.SetVendor(StorageVendor(9));
  EXPECT_EQ(e.MarshalJSON(),
            R"({"BucketName":"","Type":"StorageTypeObject","Vendor":"\u003cUNSET\u003e","Prefix":"","IsFileBktScan":false,"PrefixList":["a","b"]})");

  struct Case {
    std::string body;
    bool ok;
    std::function<void(const ObjectEndpoint&)> check;
  };
  std::vector<Case> cases = {
      {R"({"BucketName":"b"})", true,
       [](const ObjectEndpoint& r) {
         EXPECT_EQ(r.BucketName, "b");
         EXPECT_EQ(r.Type, StorageType::StorageTypeObject);
         EXPECT_FALSE(r.IsSetPrefixList());
       }},
      {R"({"bucketname":"x","REGION":"r","region":"q"})", true,
       [](const ObjectEndpoint& r) {
         EXPECT_EQ(r.BucketName, "x");
         EXPECT_EQ(r.GetRegion(), "q");
       }},
      {R"({"Region":"r","Region":null,"BucketName":"b","BucketName":null})", true,
       [](const ObjectEndpoint& r) {
         EXPECT_FALSE(r.IsSetRegion());
         EXPECT_EQ(r.BucketName, "b");
       }},
      {R"({"Type":null,"Vendor":null,"PrefixList":null,"Unknown":{"a":[1,{"b":null}]}})", true,
       [](const ObjectEndpoint& r) {
         EXPECT_EQ(r.Type, StorageType::StorageTypeObject);
         EXPECT_FALSE(r.IsSetVendor());
         EXPECT_FALSE(r.IsSetPrefixList());
       }},
      {R"({"PrefixList":[]})", true, [](const ObjectEndpoint& r) { EXPECT_TRUE(r.IsSetPrefixList()); }},
      {R"({"IsFileBktScan":false})", true, [](const ObjectEndpoint& r) { EXPECT_TRUE(r.IsSetIsFileBktScan()); }},
      {R"({"vendor":"StorageVendorS3","Type":"StorageTypeUrl"})", true,
       [](const ObjectEndpoint& r) {
         EXPECT_EQ(r.GetVendor(), StorageVendor::StorageVendorS3);
         EXPECT_EQ(r.Type, StorageType::StorageTypeUrl);
       }},
      {R"({"PrefixList":["a","b","c"],"PrefixList":["x"]})", true,
       [](const ObjectEndpoint& r) { EXPECT_EQ(r.GetPrefixList(), std::vector<std::string>{"x"}); }},
      {R"( {"Prefix":"a\u003c\ud83d\ude00\ud800"} )", true,
       [](const ObjectEndpoint& r) { EXPECT_EQ(r.GetPrefix(), "a<\xF0\x9F\x98\x80\xEF\xBF\xBD"); }},
      {"{\"Prefix\":\"\xff\"}", true, [](const ObjectEndpoint& r) { EXPECT_EQ(r.GetPrefix(), "\xEF\xBF\xBD"); }},
      {R"({"Vendor":1})", false, nullptr},
      {R"({"Vendor":"storagevendors3"})", false, nullptr},
      {R"({"Type":0})", false, nullptr},
      {R"({"Type":"StorageTypeObject "})", false, nullptr},
      {R"({"BucketName":1})", false, nullptr},
      {R"({"IsFileBktScan":"true"})", false, nullptr},
      {R"({"PrefixList":"a"})", false, nullptr},
      {R"({"BucketName":"b",})", false, nullptr},
      {R"({"BucketName":"b"} x)", false, nullptr},
      {R"([])", false, nullptr},
      {"", false, nullptr},
      {"{\"Prefix\":\"a\nb\"}", false, nullptr},
      {"{\"x\":" + std::string(20000, '[') + std::string(20000, ']') + "}", false, nullptr},
      {"{\"x\":" + std::string(5000, '[') + std::string(5000, ']') + ",\"BucketName\":\"d\"}", true,
       [](const ObjectEndpoint& r) { EXPECT_EQ(r.BucketName, "d"); }},
  };
  for (const auto& c : cases) {
    ObjectEndpoint r;
    auto err = r.UnmarshalJSON(c.body);
    EXPECT_EQ(!err, c.ok) << c.body << ": " << err.Text();
    if (c.ok && !err && c.check) c.check(r);
  }
  ObjectEndpoint vendorErr;
  EXPECT_NE(vendorErr.UnmarshalJSON(R"({"Vendor":"S3"})").Text().find("not a valid StorageVendor string"),
            std::string::npos);
}

TEST(ObjectEndpoint, JsonEscapes) {
  ObjectEndpoint e;
  static const char kRaw[] = "q\"\\/\n\r\t\b\x01<>&\xE2\x80\xA8\xE2\x80\xA9\xC3\xA9\xFF\xC0\x80\xED\xA0\x80\xEF\xBF\xBD\x7F";
  e.SetBucketName(std::string(kRaw, sizeof kRaw - 1));
  std::string j = e.MarshalJSON();
  EXPECT_EQ(j, "{\"BucketName\":\"q\\\"\\\\/\\n\\r\\t\\u0008\\u0001\\u003c\\u003e\\u0026\\u2028\\u2029\xC3\xA9"
               "\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\xEF\xBF\xBD\x7F\",\"Type\":\"StorageTypeObject\"}");
  ObjectEndpoint back;
  ASSERT_FALSE(back.UnmarshalJSON(j));
  EXPECT_EQ(back.BucketName.substr(0, 15), e.BucketName.substr(0, 15));
}

TEST(ObjectEndpoint, ThriftBytes) {
  ObjectEndpoint e;
  ASSERT_FALSE(e.UnmarshalJSON(R"({"BucketName":"abc","Type":"StorageTypeObject"})"));
  std::vector<uint8_t> b(size_t(e.BLength()));
  ASSERT_EQ(e.FastWriteNocopy(b, nullptr), int(b.size()));
  EXPECT_EQ(hexOf(b), "0b0005000000036162630800060000000000");
  bt::MemoryProtocol p;
  ASSERT_FALSE(e.Write(p));
  EXPECT_EQ(hexOf(p.Bytes()), "0b0005000000036162630800060000000000");

  // Enumerations travel as the low 32 bits and come back sign-widened.
  e.Type = StorageType(-2);
  b.assign(size_t(e.BLength()), 0);
  e.FastWriteNocopy(b, nullptr);
  ObjectEndpoint r;
  ASSERT_FALSE(r.FastRead(b).err);
  EXPECT_EQ(int64_t(r.Type), -2);

  // A present empty optional list is written; an absent one is not.
  ObjectEndpoint l;
  int bare = l.BLength();
  l.SetPrefixList(std::vector<std::string>{});
  EXPECT_EQ(l.BLength(), bare + 8);

  // A failing field is named from the field-name table.
  ObjectEndpoint f;
  auto fe = f.FastRead(std::vector<uint8_t>{0x0b, 0x00, 0x05, 0, 0, 0, 9, 'a'});
  EXPECT_NE(fe.err.Text().find("*server.ObjectEndpoint read field 5 'BucketName' error: "), std::string::npos)
      << fe.err.Text();

  // Missing required fields, in the order the decoders test them.
  ObjectEndpoint m;
  auto s = m.FastRead(std::vector<uint8_t>{0x00});
  EXPECT_NE(s.err.Text().find("required field BucketName is not set"), std::string::npos) << s.err.Text();
  s = m.FastRead(std::vector<uint8_t>{0x0b, 0x00, 0x05, 0, 0, 0, 0, 0x00});
  EXPECT_NE(s.err.Text().find("required field Type is not set"), std::string::npos) << s.err.Text();
}

TEST(TaskProgress, ConventionsAndJson) {
  auto p = NewTaskProgress();
  TaskProgress q;
  EXPECT_TRUE(p->DeepEqual(&q));
  q.SetLeftObjects(1);
  EXPECT_FALSE(p->DeepEqual(&q));
  p->TotalBytes = -1;
  EXPECT_EQ(p->String(),
            "TaskProgress({TotalBytes:-1 TransferBytes:0 LeftBytes:0 TotalObjects:0 TransferObjects:0 FailedObjects:0 "
            "LeftObjects:0 TotalSeconds:0 LeftSeconds:0 SkipObjectCount:0 NotExistObjectCount:0 FailedBytes:0 "
            "SkipBytes:0 NotExistBytes:0 TransferCountSpeed:0 TransferBytesSpeed:0})");
  EXPECT_EQ(p->MarshalJSON(),
            R"({"TotalBytes":-1,"TransferBytes":0,"LeftBytes":0,"TotalObjects":0,"TransferObjects":0,)"
            R"("FailedObjects":0,"LeftObjects":0,"TotalSeconds":0,"LeftSeconds":0,"SkipObjectCount":0,)"
            R"("NotExistObjectCount":0,"FailedBytes":0,"SkipBytes":0,"NotExistBytes":0,"TransferCountSpeed":0,)"
            R"("TransferBytesSpeed":0})");

  TaskProgress r;
  ASSERT_FALSE(r.UnmarshalJSON(R"({"totalbytes":9223372036854775807,"SkipBytes":-9223372036854775808})"));
  EXPECT_EQ(r.TotalBytes, INT64_MAX);
  EXPECT_EQ(r.SkipBytes, INT64_MIN);
  for (const char* bad : {R"({"TotalBytes":"1"})", R"({"TotalBytes":1.5})", R"({"TotalBytes":1e3})",
                          R"({"TotalBytes":9223372036854775808})", R"({"TotalBytes":-01})", R"({"TotalBytes":true})"}) {
    TaskProgress t;
    EXPECT_TRUE(t.UnmarshalJSON(bad)) << bad;
  }
}

}  // namespace
}  // namespace server
