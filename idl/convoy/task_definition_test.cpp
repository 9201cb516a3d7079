// The task-definition records (endpoint, private link, rename rule, rounds,
// bandwidth windows, the create, create-failure, modify and delete
// requests): byte layouts of both writers, what both readers accept and the
// exact texts they fail with, the text form and JSON.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "convoy/server/server.h"
#include "idl/convoy/test_util.h"

namespace server {
namespace {

using namespace ::convoy::idltest;
namespace pe = ::brisk::perrors;

std::shared_ptr<PrivateLinkMeta> sampleLink() {
  auto l = NewPrivateLinkMeta();
  l->SetVpcID("v");
  l->SetSubnetID("s");
  l->SetSecurityGroupIDs(std::vector<std::string>{"g"});
  l->SetIdcIP("i");
  l->SetIdcPort(80);
  return l;
}

std::shared_ptr<ObjectEndpoint> endpointOf(const std::string& bucket) {
  auto e = NewObjectEndpoint();
  e->SetBucketName(bucket);
  return e;
}

std::shared_ptr<TimeBandwidth> window(int32_t start, int32_t end, int64_t bw) {
  auto t = NewTimeBandwidth();
  t->SetStart(start);
  t->SetEnd(end);
  t->SetBandwidth(bw);
  return t;
}

// A request with every field set.
CreateObjectMigrateTaskReq fullRequest() {
  CreateObjectMigrateTaskReq r;
  r.SetTaskName("logs");
  auto src = endpointOf("src");
  src->SetRegion(std::string("r1"));
  src->SetEndpoint(std::string("https://s3.example"));
  src->SetAK(std::string("AKID"));
  src->SetSK(std::string("sk-secret-text"));
  src->SetType(StorageType::StorageTypeObject);
  src->SetVendor(StorageVendor::StorageVendorS3);
  src->SetPrefix(std::string("p/"));
  src->SetSuffix(std::string(".log"));
  src->SetStartTime(std::string("2024-01-31 08:30:00"));
  src->SetPolicy(OverwritePolicy::LastModify);
  src->SetRoleXrn(std::string("xrn:role"));
  src->SetSecurityToken(std::string("token-secret-text"));
  src->SetHTTPProxy(std::string("http://proxy:8080"));
  src->SetIsFileBktScan(true);
  src->SetPrefixList(std::vector<std::string>{"a/", "b/"});
  src->SetKeyListFile(std::string("keys.txt"));
  src->SetPrefixListFile(std::string("prefixes.txt"));
  src->SetBucketInventoryManifest(std::string("manifest.json"));
  r.SetSource(src);
  auto dst = endpointOf("dst");
  dst->SetType(StorageType::StorageTypePosix);
  r.SetTarget(dst);
  auto inc = NewIncreaseMigrate();
  inc->SetTimes(3);
  inc->SetInterval(3600);
  r.SetIncrease(inc);
  r.SetBandwidth(1048576);
  r.SetRanges(std::vector<std::shared_ptr<TimeBandwidth>>{window(0, 8, 100), window(8, 24, -1)});
  auto rf = NewRenameFilter();
  rf->SetPattern("^logs/");
  rf->SetReplaceStr("archive/");
  r.SetRenameFilter(rf);
  r.SetMps(500);
  r.SetMd5Enable(false);
  r.SetCrcEnable(true);
  r.SetSkipArchiveObject(true);
  r.SetDirective(StorageClassDirective::Archive);
  r.SetReportPathPrefix(std::string("report"));
  auto link = sampleLink();
  link->SetENIRole(std::string("role"));
  r.SetPrivateLinkMeta(link);
  r.SetIsURLTryRangeGet(true);
  r.SetKeepLastModified(false);
  r.SetAllowFailedNum(-1);
  r.SetIsForbiddenRangeCheck(true);
  r.SetUrlFastList(false);
  r.SetSecretKey(std::string("0123456789abcdef-key-secret"));
  r.SetSecretAlgorithm(std::string("parcel-cbc-encrypt"));
  return r;
}

TEST(TaskDefinitionCodec, ByteVectorsOfBothWriters) {
  ObjectEndpoint none;
  ObjectEndpoint abc;
  abc.SetBucketName("abc");
  ObjectEndpoint abcMore = abc;
  abcMore.SetIsFileBktScan(true);
  abcMore.SetPrefixList(std::vector<std::string>{"x"});
  auto link = sampleLink();
  auto linkRole = sampleLink();
  linkRole->SetENIRole(std::string("r"));
  auto linkNoGroups = sampleLink();
  linkNoGroups->SecurityGroupIDs.Reset();
  RenameFilter rf;
  rf.SetPattern("a");
  rf.SetReplaceStr("b");
  IncreaseMigrate inc;
  inc.SetTimes(3);
  inc.SetInterval(3600);
  auto tb = window(0, 24, 1048576);
  IncreaseMigrateInfo info;
  info.SetTimes(3);
  info.SetInterval(3600);
  info.SetStage(1);
  CreateObjectMigrateTaskReq onlyName;
  onlyName.SetTaskName("t");
  const CreateObjectMigrateTaskReq* absent = nullptr;
  const TimeBandwidth* absentWindow = nullptr;
  CreateObjectMigrateTaskReq emptyRanges;
  emptyRanges.SetRanges(std::vector<std::shared_ptr<TimeBandwidth>>{});
  ModifyObjectMigrateTaskReq mod;
  mod.SetValue("0123456789");
  DeleteMigrateTaskReq del;
  del.SetTaskName("logs");
  CreateFailureMigrateTaskReq failure;
  failure.SetOriginTaskID(7);
  failure.SetTaskName("t");

  struct Vec {
    const char* name;
    Bytes fastOut, plainOut;
    const char* want;
    const char* wantPlain;  // null: the same bytes as the fast writer's
  };
  const std::vector<Vec> vecs = {
      {"endpoint, nothing set", fast(none), plain(none), "0b0005 00000000 080006 00000000 00", nullptr},
      {"endpoint abc", fast(abc), plain(abc), "0b0005 00000003 616263 080006 00000000 00", nullptr},
      {"endpoint with scan and prefix list", fast(abcMore), plain(abcMore),
       "02000f 01 0b0005 00000003 616263 080006 00000000 0f0010 0b 00000001 00000001 78 00",
       "0b0005 00000003 616263 080006 00000000 02000f 01 0f0010 0b 00000001 00000001 78 00"},
      {"private link", fast(*link), plain(*link),
       "080005 00000050 0b0001 00000001 76 0b0002 00000001 73 0f0003 0b 00000001 00000001 67 0b0004 00000001 69 00",
       "0b0001 00000001 76 0b0002 00000001 73 0f0003 0b 00000001 00000001 67 0b0004 00000001 69 080005 00000050 00"},
      {"private link with role", fast(*linkRole), plain(*linkRole),
       "080005 00000050 0b0001 00000001 76 0b0002 00000001 73 0f0003 0b 00000001 00000001 67 0b0004 00000001 69 "
       "0b0006 00000001 72 00",
       "0b0001 00000001 76 0b0002 00000001 73 0f0003 0b 00000001 00000001 67 0b0004 00000001 69 080005 00000050 "
       "0b0006 00000001 72 00"},
      {"private link without groups", fast(*linkNoGroups), plain(*linkNoGroups),
       "080005 00000050 0b0001 00000001 76 0b0002 00000001 73 0f0003 0b 00000000 0b0004 00000001 69 00",
       "0b0001 00000001 76 0b0002 00000001 73 0f0003 0b 00000000 0b0004 00000001 69 080005 00000050 00"},
      {"rename filter", fast(rf), plain(rf), "0b0001 00000001 61 0b0002 00000001 62 00", nullptr},
      {"rounds", fast(inc), plain(inc), "080001 00000003 080002 00000e10 00", nullptr},
      {"window", fast(*tb), plain(*tb), "080001 00000000 080002 00000018 0a0003 0000000000100000 00", nullptr},
      {"absent window", fast(absentWindow), plain(absentWindow), "00", nullptr},
      {"round state", fast(info), plain(info), "080001 00000003 080002 00000e10 080003 00000001 00", nullptr},
      {"request with a name only", fast(onlyName), plain(onlyName), "0b0001 00000001 74 0c0002 00 0c0003 00 00", nullptr},
      {"absent request", fast(absent), plain(absent), "00", nullptr},
      {"present empty ranges", fast(emptyRanges), plain(emptyRanges),
       "0b0001 00000000 0c0002 00 0c0003 00 0f0006 0c 00000000 00", nullptr},
      {"modify, 10-byte value", fast(mod), plain(mod),
       "0a0001 0000000000000000 080002 00000000 0b0003 0000000a 30313233343536373839 00", nullptr},
      {"delete, 4-byte name", fast(del), plain(del), "0a0001 0000000000000000 0b0002 00000004 6c6f6773 00", nullptr},
      {"create failure", fast(failure), plain(failure), "0a0001 0000000000000007 0b0002 00000001 74 00", nullptr},
  };
  for (const auto& v : vecs) {
    EXPECT_EQ(hexOf(v.fastOut), hexOf(hex(v.want))) << v.name;
    EXPECT_EQ(hexOf(v.plainOut), hexOf(hex(v.wantPlain ? v.wantPlain : v.want))) << v.name;
  }
  EXPECT_EQ(abcMore.BLength(), 35);
  EXPECT_EQ(link->BLength(), 45);
  EXPECT_EQ(linkRole->BLength(), 53);
  EXPECT_EQ(onlyName.BLength(), 17);
  EXPECT_EQ(mod.BLength(), 36);
  EXPECT_EQ(del.BLength(), 23);

  // Every encoding that carries its required fields reads back equal, in
  // either field order.
  auto roundTrip = [](const auto& m, const char* name) {
    using M = std::decay_t<decltype(m)>;
    for (const Bytes& b : {fast(m), plain(m)}) {
      M f, p;
      EXPECT_FALSE(readAll<M>(b, &f, &p)) << name;
      EXPECT_TRUE(f.DeepEqual(&m)) << name;
      EXPECT_TRUE(p.DeepEqual(&m)) << name;
    }
  };
  roundTrip(none, "none");
  roundTrip(abcMore, "abcMore");
  roundTrip(*link, "link");
  roundTrip(*linkRole, "linkRole");
  roundTrip(rf, "rf");
  roundTrip(inc, "inc");
  roundTrip(*tb, "tb");
  roundTrip(info, "info");
  roundTrip(mod, "mod");
  roundTrip(del, "del");
  roundTrip(failure, "failure");
  CreateObjectMigrateTaskReq full = fullRequest();
  roundTrip(full, "full request");

  // A link written without groups reads back with a present, empty list.
  PrivateLinkMeta back;
  ASSERT_FALSE(readAll<PrivateLinkMeta>(fast(*linkNoGroups), &back));
  EXPECT_TRUE(back.SecurityGroupIDs.IsPresent());
  EXPECT_TRUE(back.SecurityGroupIDs.empty());
  EXPECT_EQ(back.MarshalJSON().find(R"("SecurityGroupIDs":[])") != std::string::npos, true);

  // The request with a name only fails inside Source, after 11 bytes.
  CreateObjectMigrateTaskReq r;
  auto s = r.FastRead(fast(onlyName));
  EXPECT_EQ(s.n, 11);
  convoy::Error e = readAll<CreateObjectMigrateTaskReq>(fast(onlyName));
  EXPECT_EQ(e.Text(), "*server.CreateObjectMigrateTaskReq read field 2 'Source' error: required field BucketName is not set");
  EXPECT_EQ(pe::TypeId(e), pe::InvalidData);
  EXPECT_EQ(readAll<CreateObjectMigrateTaskReq>(hex("00")).Text(), "required field TaskName is not set");
  CreateObjectMigrateTaskReq ranges;
  ASSERT_FALSE(readAll<CreateObjectMigrateTaskReq>(
      cat({hex("0b0001 00000000 0c0002"), fast(abc), hex("0c0003"), fast(abc), hex("0f0006 0c 00000000 00")}), &ranges));
  EXPECT_TRUE(ranges.IsSetRanges());
  EXPECT_TRUE(ranges.GetRanges().empty());
}

TEST(TaskDefinitionCodec, EveryRecordFollowsTheFieldOrderAndRequiredRules) {
  struct Rule {
    const brisk::bthrift::StructDesc& d;
    std::vector<int> fastOrder, required;
  };
  const std::vector<Rule> rules = {
      {ObjectEndpoint::Descriptor(), {15, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19}, {5, 6}},
      {PrivateLinkMeta::Descriptor(), {5, 1, 2, 3, 4, 6}, {1, 2, 3, 4, 5}},
      {RenameFilter::Descriptor(), {1, 2}, {1, 2}},
      {IncreaseMigrate::Descriptor(), {1, 2}, {}},
      {TimeBandwidth::Descriptor(), {1, 2, 3}, {}},
      {IncreaseMigrateInfo::Descriptor(), {1, 2, 3}, {}},
      {CreateObjectMigrateTaskReq::Descriptor(),
       {5, 8, 9, 10, 11, 15, 16, 17, 18, 19, 1, 2, 3, 4, 6, 7, 12, 13, 14, 20, 21},
       {1, 2, 3}},
      {CreateFailureMigrateTaskReq::Descriptor(), {1, 2}, {1, 2}},
      {ModifyObjectMigrateTaskReq::Descriptor(), {1, 2, 3}, {}},
      {DeleteMigrateTaskReq::Descriptor(), {1, 2}, {}},
  };
  for (const auto& r : rules) {
    EXPECT_EQ(fastOrderIds(r.d), r.fastOrder) << r.d.typeName;
    EXPECT_EQ(requiredIds(r.d), r.required) << r.d.typeName;
  }
  // The field-name tables hold the IDL names; the window's differ from its members.
  EXPECT_EQ(TimeBandwidth::FieldIDToName(1), "start");
  EXPECT_EQ(TimeBandwidth::FieldIDToName(2), "end");
  EXPECT_EQ(TimeBandwidth::FieldIDToName(4), "");
  EXPECT_EQ(CreateObjectMigrateTaskReq::FieldIDToName(14), "PrivateLinkMeta");
  EXPECT_EQ(CreateObjectMigrateTaskReq::FieldIDToName(21), "SecretAlgorithm");
  EXPECT_EQ(ModifyObjectMigrateTaskReq::FieldIDToName(2), "Key");

  // Required fields missing, wrong wire types and a field-value failure in
  // the window, named from the field-name tables.
  struct Missing {
    const char* name;
    convoy::Error got;
    std::string want;
  };
  const std::vector<Missing> missing = {
      {"link without port", readAll<PrivateLinkMeta>(hex("0b0001 00000000 0b0002 00000000 0f0003 0b 00000000 0b0004 00000000 00")),
       "required field IdcPort is not set"},
      {"link without subnet and port", readAll<PrivateLinkMeta>(hex("0b0001 00000000 0f0003 0b 00000000 0b0004 00000000 00")),
       "required field SubnetID is not set"},
      {"link port as i64",
       readAll<PrivateLinkMeta>(
           hex("0b0001 00000000 0b0002 00000000 0f0003 0b 00000000 0b0004 00000000 0a0005 0000000000000050 00")),
       "required field IdcPort is not set"},
      {"rename, field 2 only", readAll<RenameFilter>(hex("0b0002 00000000 00")), "required field Pattern is not set"},
      {"rename, field 1 only", readAll<RenameFilter>(hex("0b0001 00000000 00")), "required field ReplaceStr is not set"},
      {"rename, nothing", readAll<RenameFilter>(hex("00")), "required field Pattern is not set"},
      {"rename, pattern as struct", readAll<RenameFilter>(hex("0c0001 00 0b0002 00000000 00")),
       "required field Pattern is not set"},
      {"failure task, nothing", readAll<CreateFailureMigrateTaskReq>(hex("00")), "required field OriginTaskID is not set"},
      {"failure task, id only", readAll<CreateFailureMigrateTaskReq>(hex("0a0001 0000000000000007 00")),
       "required field TaskName is not set"},
      {"failure task, id as string",
       readAll<CreateFailureMigrateTaskReq>(hex("0b0001 00000000 0b0002 00000000 00")),
       "required field OriginTaskID is not set"},
      {"request, name and source", readAll<CreateObjectMigrateTaskReq>(cat({hex("0b0001 00000000 0c0002"), fast(*endpointOf("a")), hex("00")})),
       "required field Target is not set"},
      {"request, name and target", readAll<CreateObjectMigrateTaskReq>(cat({hex("0b0001 00000000 0c0003"), fast(*endpointOf("a")), hex("00")})),
       "required field Source is not set"},
      {"request, source as string",
       readAll<CreateObjectMigrateTaskReq>(cat({hex("0b0001 00000000 0b0002 00000000 0c0003"), fast(*endpointOf("a")), hex("00")})),
       "required field Source is not set"},
      {"modify, nothing", readAll<ModifyObjectMigrateTaskReq>(hex("00")), ""},
      {"delete, nothing", readAll<DeleteMigrateTaskReq>(hex("00")), ""},
      {"window, bandwidth as i32 skipped", readAll<TimeBandwidth>(hex("080003 00000005 00")), ""},
      {"window cut in end", readAll<TimeBandwidth>(hex("080002 0000")),
       "*server.TimeBandwidth read field 2 'end' error: [ReadI32] buf length less than 4"},
  };
  for (const auto& m : missing) {
    EXPECT_EQ(m.got.Text(), m.want) << m.name;
    if (m.got) { EXPECT_EQ(pe::TypeId(m.got), pe::InvalidData) << m.name; }
  }

  // The modify key travels as its low 32 bits and comes back sign-widened.
  for (auto [held, back] : std::vector<std::pair<int64_t, int64_t>>{{(int64_t(1) << 32) + 3, 3}, {-1, -1}}) {
    ModifyObjectMigrateTaskReq m;
    m.SetKey(ModifyKey(held));
    ModifyObjectMigrateTaskReq f, p;
    ASSERT_FALSE(readAll<ModifyObjectMigrateTaskReq>(fast(m), &f));
    ASSERT_FALSE(readAll<ModifyObjectMigrateTaskReq>(plain(m), &p));
    EXPECT_EQ(int64_t(f.GetKey()), back);
    EXPECT_EQ(int64_t(p.GetKey()), back);
  }
  // Fields of a window in another order and twice: the last occurrence wins.
  TimeBandwidth w;
  ASSERT_FALSE(readAll<TimeBandwidth>(hex("0a0003 0000000000000009 080002 00000002 080001 00000001 080002 00000007 00"), &w));
  EXPECT_EQ(w.String(), "TimeBandwidth({Start:1 End:7 Bandwidth:9})");
}

// The failure table of the fast codec, on the endpoint; the plain reader
// must fail with the same texts.
TEST(TaskDefinitionCodec, EndpointFailureTable) {
  const Bytes req = hex("0b0005 00000000 080006 00000000");  // the two required fields, 14 bytes
  // A value of `levels` nested structs under unknown field 20.
  auto nested = [&](int levels) {
    Bytes b = cat({req, hex("0c0014")});
    for (int i = 1; i < levels; ++i) b = cat({b, hex("0c0001")});
    for (int i = 0; i < levels; ++i) b.push_back(0);
    b.push_back(0);
    return b;
  };
  struct Fail {
    const char* name;
    Bytes in;
    std::string want;
    int kind;
    int n;  // bytes the fast reader reports; -1: not checked
  };
  const std::string ep = "*server.ObjectEndpoint ";
  const std::vector<Fail> fails = {
      {"empty buffer", {}, ep + "read field 0 begin error: [ReadByte] buf length less than 1", 1, 0},
      {"stop byte alone", hex("00"), "required field BucketName is not set", 1, 1},
      {"field 5 alone", hex("0b0005 00000000 00"), "required field Type is not set", 1, 8},
      {"Type sent as string", hex("0b0005 00000000 0b0006 00000001 61 00"), "required field Type is not set", 1, 16},
      {"ids 0, -1 and 20 skipped",
       cat({hex("0b0000 00000001 61 08ffff 00000001 0a0014 0000000000000001 0c0014 0b0001 00000000 00"), req, hex("00")}), "", 0,
       -1},
      {"id 20 of wire type 7", cat({req, hex("070014 00")}), ep + "field 20 skip type 7 error: unknown data type 7", 1, -1},
      {"nesting of 64 levels", nested(64), "", 0, -1},
      {"nesting of 65 levels", nested(65), ep + "field 20 skip type 12 error: depth limit exceeded", 6, -1},
      {"list count -1", cat({req, hex("0f0010 0b ffffffff")}), ep + "read field 16 'PrefixList' error: Invalid data length", 1, -1},
      {"third of five elements cut",
       cat({req, hex("0f0010 0b 00000005 00000001 61 00000001 62 00000009 63")}),
       ep + "read field 16 'PrefixList' error: [ReadString] the string size greater than buf length", 1, 32},
      {"string one byte too long", hex("0b0005 00000002 61"),
       ep + "read field 5 'BucketName' error: [ReadString] the string size greater than buf length", 1, 3},
      {"string far too long", hex("0b0005 7fffffff 61"),
       ep + "read field 5 'BucketName' error: [ReadString] the string size greater than buf length", 1, 3},
      {"string length negative", hex("0b0005 ffffffff 61"),
       ep + "read field 5 'BucketName' error: [ReadString] the string size greater than buf length", 1, 3},
      {"cut inside a field id", hex("0b00"), ep + "read field 0 begin error: [ReadI16] buf length less than 2", 1, -1},
      {"cut inside Type", hex("0b0005 00000000 080006 0000"), ep + "read field 6 'Type' error: [ReadI32] buf length less than 4", 1,
       10},
      {"no stop byte", req, ep + "read field 0 begin error: [ReadByte] buf length less than 1", 1, 14},
  };
  for (const auto& f : fails) {
    ObjectEndpoint fr, pr;
    convoy::Error e = readAll<ObjectEndpoint>(f.in, &fr, &pr);
    EXPECT_EQ(e.Text(), f.want) << f.name;
    if (e) { EXPECT_EQ(pe::TypeId(e), f.kind) << f.name; }
    if (f.n >= 0) { EXPECT_EQ(ObjectEndpoint().FastRead(f.in).n, f.n) << f.name; }
  }

  // A list's element type is not looked at; a failing element keeps the ones before it.
  ObjectEndpoint fr, pr;
  ASSERT_FALSE(readAll<ObjectEndpoint>(cat({req, hex("0f0010 08 00000002 00000001 61 00000001 62 00")}), &fr));
  EXPECT_EQ(fr.GetPrefixList(), (std::vector<std::string>{"a", "b"}));
  readAll<ObjectEndpoint>(cat({req, hex("0f0010 0b 00000005 00000001 61 00000001 62 00000009 63")}), &fr, &pr);
  EXPECT_EQ(fr.GetPrefixList(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(pr.GetPrefixList(), (std::vector<std::string>{"a", "b"}));
  // A failing list header leaves an absent list absent and a held list as it was.
  readAll<ObjectEndpoint>(cat({req, hex("0f0010 0b ffffffff")}), &fr, &pr);
  EXPECT_FALSE(fr.IsSetPrefixList());
  EXPECT_FALSE(pr.IsSetPrefixList());
  ObjectEndpoint held;
  held.SetPrefixList(std::vector<std::string>{"kept"});
  readAll<ObjectEndpoint>(cat({req, hex("0f0010 0b ffffffff")}), &fr, &pr, held);
  EXPECT_EQ(fr.GetPrefixList(), (std::vector<std::string>{"kept"}));
  EXPECT_EQ(pr.GetPrefixList(), (std::vector<std::string>{"kept"}));

  // Numbers no member has go through unchanged.
  const Bytes odd = hex("0b0005 00000000 080006 ffffffff 080007 00000063 00");
  ASSERT_FALSE(readAll<ObjectEndpoint>(odd, &fr));
  EXPECT_EQ(int64_t(fr.GetType()), -1);
  EXPECT_EQ(int64_t(fr.GetVendor()), 99);
  EXPECT_EQ(fast(fr), odd);
  EXPECT_EQ(plain(fr), odd);

  // Only the byte 1 is true; a later occurrence replaces an earlier one; a
  // field the input lacks keeps what the record held; bytes after the stop
  // byte are not read.
  ASSERT_FALSE(readAll<ObjectEndpoint>(cat({hex("02000f 02"), req, hex("00")}), &fr));
  EXPECT_TRUE(fr.IsSetIsFileBktScan());
  EXPECT_FALSE(fr.GetIsFileBktScan());
  ASSERT_FALSE(readAll<ObjectEndpoint>(
      hex("0b0005 00000001 61 0f0010 0b 00000002 00000001 78 00000001 79 080006 00000000 0b0005 00000001 62 "
          "0f0010 0b 00000001 00000001 7a 00"),
      &fr));
  EXPECT_EQ(fr.GetBucketName(), "b");
  EXPECT_EQ(fr.GetPrefixList(), std::vector<std::string>{"z"});
  ObjectEndpoint withPrefix;
  withPrefix.SetPrefix(std::string("keep"));
  ASSERT_FALSE(readAll<ObjectEndpoint>(cat({req, hex("00")}), &fr, &pr, withPrefix));
  EXPECT_EQ(fr.GetPrefix(), "keep");
  EXPECT_EQ(pr.GetPrefix(), "keep");
  EXPECT_EQ(ObjectEndpoint().FastRead(cat({req, hex("00 ffffff")})).n, 15);
  // A present, empty list comes back present and writes its 8 bytes again.
  ASSERT_FALSE(readAll<ObjectEndpoint>(cat({req, hex("0f0010 0b 00000000 00")}), &fr));
  EXPECT_TRUE(fr.IsSetPrefixList());
  EXPECT_EQ(fast(fr), cat({req, hex("0f0010 0b 00000000 00")}));
  // FastWrite writes nothing.
  Bytes untouched(8, 0xAA);
  EXPECT_EQ(fr.FastWrite(untouched), 0);
  EXPECT_EQ(untouched, Bytes(8, 0xAA));
}

// Record-valued fields and the list of windows of the create request.
TEST(TaskDefinitionCodec, RecordFieldsAndWindowList) {
  const Bytes name = hex("0b0001 00000000");
  const Bytes a = fast(*endpointOf("a")), b = fast(*endpointOf("b"));
  const Bytes tb = fast(*window(1, 2, 3));
  const std::string req = "*server.CreateObjectMigrateTaskReq ";
  CreateObjectMigrateTaskReq f, p;

  // Source twice: the second record replaces the first.
  ASSERT_FALSE(readAll<CreateObjectMigrateTaskReq>(cat({name, hex("0c0002"), a, hex("0c0002"), b, hex("0c0003"), a, hex("00")}), &f));
  EXPECT_EQ(f.GetSource()->GetBucketName(), "b");
  // Source as i32 is skipped and then missing, unless a later occurrence carries a struct.
  EXPECT_EQ(readAll<CreateObjectMigrateTaskReq>(cat({name, hex("080002 00000001 0c0003"), a, hex("00")})).Text(),
            "required field Source is not set");
  EXPECT_FALSE(readAll<CreateObjectMigrateTaskReq>(
      cat({name, hex("080002 00000001 0c0003"), a, hex("0c0002"), b, hex("00")})));

  // A header announcing 2^31-1 windows that holds two fails at the third,
  // keeps two and reserves no room for the announced count.
  const Bytes huge = cat({name, hex("0f0006 0c 7fffffff"), tb, tb});
  convoy::Error e = readAll<CreateObjectMigrateTaskReq>(huge, &f, &p);
  EXPECT_EQ(e.Text(), req + "read field 6 'Ranges' error: *server.TimeBandwidth read field 0 begin error: "
                            "[ReadByte] buf length less than 1");
  ASSERT_EQ(f.GetRanges().size(), 2u);
  ASSERT_EQ(p.GetRanges().size(), 2u);
  EXPECT_LE(f.Ranges->capacity(), huge.size());
  EXPECT_LE(p.Ranges->capacity(), huge.size());
  EXPECT_TRUE(f.GetRanges()[1]->DeepEqual(window(1, 2, 3).get()));
  // Through a protocol that cannot tell how many bytes remain, too.
  FaultyProtocol generic(huge, "");
  CreateObjectMigrateTaskReq g;
  EXPECT_EQ(g.Read(generic).Text(), e.Text());
  EXPECT_LE(g.Ranges->capacity(), size_t(4096));

  // A negative count keeps the list held before; a header announcing
  // strings is read as windows all the same.
  CreateObjectMigrateTaskReq held;
  held.SetRanges(std::vector<std::shared_ptr<TimeBandwidth>>{window(5, 6, 7)});
  e = readAll<CreateObjectMigrateTaskReq>(cat({name, hex("0f0006 0c ffffffff")}), &f, &p, held);
  EXPECT_EQ(e.Text(), req + "read field 6 'Ranges' error: Invalid data length");
  EXPECT_EQ(f.GetRanges().size(), 1u);
  EXPECT_EQ(p.GetRanges().size(), 1u);
  ASSERT_FALSE(readAll<CreateObjectMigrateTaskReq>(
      cat({name, hex("0c0002"), a, hex("0c0003"), a, hex("0f0006 0b 00000001"), tb, hex("00")}), &f));
  ASSERT_EQ(f.GetRanges().size(), 1u);
  EXPECT_EQ(f.GetRanges()[0]->GetBandwidth(), 3);

  // An absent window is written as an empty struct and reads back as a zero window.
  CreateObjectMigrateTaskReq nullElem;
  nullElem.SetSource(endpointOf("a"));
  nullElem.SetTarget(endpointOf("a"));
  nullElem.SetRanges(std::vector<std::shared_ptr<TimeBandwidth>>{nullptr});
  EXPECT_EQ(fast(nullElem), cat({name, hex("0c0002"), a, hex("0c0003"), a, hex("0f0006 0c 00000001 00 00")}));
  EXPECT_EQ(plain(nullElem), fast(nullElem));
  ASSERT_FALSE(readAll<CreateObjectMigrateTaskReq>(fast(nullElem), &f));
  ASSERT_EQ(f.GetRanges().size(), 1u);
  EXPECT_TRUE(f.GetRanges()[0]->DeepEqual(NewTimeBandwidth().get()));

  // A failure deep inside carries every enclosing prefix and keeps its kind.
  e = readAll<CreateObjectMigrateTaskReq>(cat({name, hex("0c0002 0b0005 00000000 0f0010 0b ffffffff")}));
  EXPECT_EQ(e.Text(), req + "read field 2 'Source' error: *server.ObjectEndpoint read field 16 'PrefixList' error: "
                            "Invalid data length");
  EXPECT_EQ(pe::TypeId(e), pe::InvalidData);
  e = readAll<CreateObjectMigrateTaskReq>(
      cat({name, hex("0c000e 0b0001 00000000 0b0002 00000000 0f0003 0b 00000000 0b0004 00000000 00")}));
  EXPECT_EQ(e.Text(), req + "read field 14 'PrivateLinkMeta' error: required field IdcPort is not set");
  EXPECT_EQ(pe::TypeId(e), pe::InvalidData);

  // The fast reader attaches a nested record only once it was read whole;
  // the plain reader attaches it first and leaves it partly read.
  CreateObjectMigrateTaskReq old;
  old.SetSource(endpointOf("old"));
  readAll<CreateObjectMigrateTaskReq>(cat({name, hex("0c0002 0b0005 00000001 6e 00")}), &f, &p, old);
  EXPECT_EQ(f.GetSource()->GetBucketName(), "old");
  EXPECT_EQ(p.GetSource()->GetBucketName(), "n");

  // The directive travels as its low 32 bits; -1 comes back as -1. A bool
  // byte of 2 is a present false; a present zero bandwidth is written.
  CreateObjectMigrateTaskReq d;
  d.SetDirective(StorageClassDirective((int64_t(1) << 32) + 5));
  d.SetMd5Enable(true);
  const Bytes dBytes = fast(d);
  EXPECT_NE(hexOf(dBytes).find("08000c00000005"), std::string::npos);
  d.SetDirective(StorageClassDirective(-1));
  ASSERT_FALSE(readAll<CreateObjectMigrateTaskReq>(
      cat({hex("020009 02"), name, hex("0c0002"), a, hex("0c0003"), a, hex("08000c ffffffff 00")}), &f));
  EXPECT_EQ(int64_t(f.GetDirective()), -1);
  EXPECT_TRUE(f.IsSetMd5Enable());
  EXPECT_FALSE(f.GetMd5Enable());
  CreateObjectMigrateTaskReq bw;
  int bare = bw.BLength();
  bw.SetBandwidth(0);
  EXPECT_EQ(bw.BLength(), bare + 11);
}

// The plain codec's own texts, through a protocol that fails where asked.
TEST(TaskDefinitionCodec, PlainCodecTexts) {
  CreateObjectMigrateTaskReq r;
  r.SetRanges(std::vector<std::shared_ptr<TimeBandwidth>>{});
  const std::string req = "*server.CreateObjectMigrateTaskReq ";
  struct W {
    const char* at;
    std::string want;
  };
  const std::vector<W> writes = {
      {"WriteStructBegin", req + "write struct begin error: injected"},
      {"WriteFieldBegin", req + "write field 1 error: " + req + "write field 1 begin error: injected"},
      {"WriteString", req + "write field 1 error: injected"},
      {"WriteFieldEnd", req + "write field 1 error: " + req + "write field 1 end error: injected"},
      {"WriteListBegin", req + "write field 6 error: injected"},
      {"WriteFieldStop", req + "write field 2 error: *server.ObjectEndpoint write field stop error: injected"},
      {"WriteStructEnd", req + "write field 2 error: *server.ObjectEndpoint write struct end error: injected"},
  };
  for (const auto& w : writes) {
    FaultyProtocol p({}, w.at);
    EXPECT_EQ(r.Write(p).Text(), w.want) << w.at;
  }
  const CreateObjectMigrateTaskReq* none = nullptr;
  FaultyProtocol stop({}, "WriteFieldStop");
  EXPECT_EQ(bt::WriteOf(none, stop).Text(), req + "write field stop error: injected");

  const Bytes link = hex("0b0001 00000000 0b0002 00000000 0f0003 0b 00000000 0b0004 00000000 080005 00000000 00");
  struct R {
    const char* at;
    std::string want;
  };
  const std::vector<R> reads = {
      {"ReadStructBegin", "*server.PrivateLinkMeta read struct begin error: injected"},
      {"ReadFieldEnd", "*server.PrivateLinkMeta read field end errorinjected"},
      {"ReadListEnd", "*server.PrivateLinkMeta read field 3 'SecurityGroupIDs' error: injected"},
      {"ReadStructEnd", "*server.PrivateLinkMeta read struct end error: injected"},
      {"", ""},
  };
  for (const auto& x : reads) {
    FaultyProtocol p(link, x.at);
    PrivateLinkMeta m;
    EXPECT_EQ(m.Read(p).Text(), x.want) << x.at;
  }
}

TEST(TaskDefinitionText, PrintedForms) {
  CreateObjectMigrateTaskReq logs;
  logs.SetTaskName("logs");
  logs.SetDirective(StorageClassDirective::Archive);
  ModifyObjectMigrateTaskReq mod;
  mod.SetID(7);
  mod.SetKey(ModifyKey::MaxWorkerNum);
  mod.SetValue("8");
  CreateFailureMigrateTaskReq failure;
  failure.SetOriginTaskID(7);
  failure.SetTaskName("logs-failure");
  RenameFilter rf;
  rf.SetPattern("^a");
  rf.SetReplaceStr("b");
  IncreaseMigrate inc;
  inc.SetTimes(3);
  inc.SetInterval(3600);
  ModifyObjectMigrateTaskReq unset;
  unset.SetKey(ModifyKey(9));
  const CreateObjectMigrateTaskReq* none = nullptr;
  struct T {
    std::string got, want;
  };
  const std::vector<T> texts = {
      {window(1, 2, 100)->String(), "TimeBandwidth({Start:1 End:2 Bandwidth:100})"},
      {inc.String(), "IncreaseMigrate({Times:3 Interval:3600})"},
      {rf.String(), "RenameFilter({Pattern:^a ReplaceStr:b})"},
      {sampleLink()->String(), "PrivateLinkMeta({VpcID:v SubnetID:s SecurityGroupIDs:[g] IdcIP:i IdcPort:80 ENIRole:<nil>})"},
      {NewPrivateLinkMeta()->String(), "PrivateLinkMeta({VpcID: SubnetID: SecurityGroupIDs:[] IdcIP: IdcPort:0 ENIRole:<nil>})"},
      {NewIncreaseMigrateInfo()->String(), "IncreaseMigrateInfo({Times:0 Interval:0 Stage:0})"},
      {logs.String(),
       "CreateObjectMigrateTaskReq({TaskName:logs Source:<nil> Target:<nil> Increase:<nil> Bandwidth:<nil> Ranges:[] "
       "RenameFilter:<nil> Mps:<nil> Md5Enable:<nil> CrcEnable:<nil> SkipArchiveObject:<nil> Directive:Archive "
       "ReportPathPrefix:<nil> PrivateLinkMeta:<nil> IsURLTryRangeGet:<nil> KeepLastModified:<nil> AllowFailedNum:<nil> "
       "IsForbiddenRangeCheck:<nil> UrlFastList:<nil> SecretKey:<nil> SecretAlgorithm:<nil>})"},
      {mod.String(), "ModifyObjectMigrateTaskReq({ID:7 Key:MaxWorkerNum Value:8})"},
      {unset.String(), "ModifyObjectMigrateTaskReq({ID:0 Key:<UNSET> Value:})"},
      {failure.String(), "CreateFailureMigrateTaskReq({OriginTaskID:7 TaskName:logs-failure})"},
      {DeleteMigrateTaskReq().String(), "DeleteMigrateTaskReq({ID:0 TaskName:})"},
      {bt::StringOf(none), "<nil>"},
  };
  for (const auto& t : texts) EXPECT_EQ(t.got, t.want);

  // Secrets never reach the printed form, at any depth; the windows and
  // nested records print through their own forms.
  const std::string full = fullRequest().String();
  for (const char* secret : {"sk-secret-text", "token-secret-text", "key-secret", "AKID"})
    EXPECT_EQ(full.find(secret), std::string::npos) << secret;
  EXPECT_NE(full.find("Source:ObjectEndpoint({Region:0x"), std::string::npos) << full;
  EXPECT_NE(full.find("Ranges:[TimeBandwidth({Start:0 End:8 Bandwidth:100}) TimeBandwidth({Start:8 End:24 Bandwidth:-1})]"),
            std::string::npos);
  EXPECT_NE(full.find("SecretKey:0x"), std::string::npos);
  EXPECT_NE(full.find("RenameFilter:RenameFilter({Pattern:^logs/ ReplaceStr:archive/})"), std::string::npos);

  // Equality: nested records, windows, absent against present-empty.
  CreateObjectMigrateTaskReq x = fullRequest(), y = fullRequest();
  EXPECT_TRUE(x.DeepEqual(&y));
  y.Ranges->at(1)->SetEnd(23);
  EXPECT_FALSE(x.DeepEqual(&y));
  y = fullRequest();
  y.GetSource()->SetSK(std::nullopt);
  EXPECT_FALSE(x.DeepEqual(&y));
  CreateObjectMigrateTaskReq absentRanges, emptyRanges;
  emptyRanges.SetRanges(std::vector<std::shared_ptr<TimeBandwidth>>{});
  EXPECT_TRUE(absentRanges.DeepEqual(&emptyRanges));
  PrivateLinkMeta unsetRole, emptyRole;
  emptyRole.SetENIRole(std::string());
  EXPECT_FALSE(unsetRole.DeepEqual(&emptyRole));
  EXPECT_EQ(emptyRole.GetENIRole(), "");
  x.InitDefault();
  EXPECT_TRUE(x.DeepEqual(&absentRanges));
}

TEST(TaskDefinitionJSON, WholeRequestAndFieldRules) {
  // The create body with every field reads and writes back the same text.
  const std::string body =
      R"({"TaskName":"logs","Source":{"Region":"r1","Endpoint":"https://s3.example","AK":"AKID","SK":"sk-secret-text",)"
      R"("BucketName":"src","Type":"StorageTypeObject","Vendor":"StorageVendorS3","Prefix":"p/","Suffix":".log",)"
      R"("StartTime":"2024-01-31 08:30:00","Policy":"LastModify","RoleXrn":"xrn:role","SecurityToken":"token-secret-text",)"
      R"("HTTPProxy":"http://proxy:8080","IsFileBktScan":true,"PrefixList":["a/","b/"],"KeyListFile":"keys.txt",)"
      R"("PrefixListFile":"prefixes.txt","BucketInventoryManifest":"manifest.json"},)"
      R"("Target":{"BucketName":"dst","Type":"StorageTypePosix"},"Increase":{"Times":3,"Interval":3600},)"
      R"("Bandwidth":1048576,"Ranges":[{"start":0,"end":8,"Bandwidth":100},{"start":8,"end":24,"Bandwidth":-1}],)"
      R"("RenameFilter":{"Pattern":"^logs/","ReplaceStr":"archive/"},"Mps":500,"Md5Enable":false,"CrcEnable":true,)"
      R"("SkipArchiveObject":true,"Directive":"Archive","ReportPathPrefix":"report",)"
      R"("PrivateLinkMeta":{"VpcID":"v","SubnetID":"s","SecurityGroupIDs":["g"],"IdcIP":"i","IdcPort":80,"ENIRole":"role"},)"
      R"("IsURLTryRangeGet":true,"KeepLastModified":false,"AllowFailedNum":-1,"IsForbiddenRangeCheck":true,)"
      R"("UrlFastList":false,"SecretKey":"0123456789abcdef-key-secret","SecretAlgorithm":"parcel-cbc-encrypt"})";
  CreateObjectMigrateTaskReq r;
  ASSERT_FALSE(r.UnmarshalJSON(body));
  EXPECT_EQ(r.MarshalJSON(), body);
  CreateObjectMigrateTaskReq full = fullRequest();
  EXPECT_TRUE(r.DeepEqual(&full)) << r.String();

  struct Case {
    const char* type;
    std::string in;
    std::string out;  // "" : the body must fail
  };
  const std::vector<Case> cases = {
      {"req", "{}", R"({"TaskName":"","Source":null,"Target":null})"},
      {"req", R"({"taskname":"t","TaskID":7,"Directive":"Archive"})",
       R"({"TaskName":"t","Source":null,"Target":null,"Directive":"Archive"})"},
      {"req", R"({"Ranges":[],"Bandwidth":0,"Md5Enable":false})",
       R"({"TaskName":"","Source":null,"Target":null,"Bandwidth":0,"Md5Enable":false})"},
      {"req", R"({"Md5Enable":null,"Directive":null,"Ranges":null,"Source":null})",
       R"({"TaskName":"","Source":null,"Target":null})"},
      {"req", R"({"Ranges":[null,{"START":1,"End":2,"bandwidth":3}]})",
       R"({"TaskName":"","Source":null,"Target":null,"Ranges":[null,{"start":1,"end":2,"Bandwidth":3}]})"},
      {"req", R"({"Directive":"archive"})", ""},
      {"req", R"({"Directive":6})", ""},
      {"req", R"({"Bandwidth":"1"})", ""},
      {"req", R"({"Bandwidth":1.5})", ""},
      {"req", R"({"Ranges":{}})", ""},
      {"req", R"({"Ranges":[1]})", ""},
      {"req", R"({"Source":[]})", ""},
      {"req", R"({"Md5Enable":1})", ""},
      {"req", R"({"TaskName":null})", R"({"TaskName":"","Source":null,"Target":null})"},
      {"link", "{}", R"({"VpcID":"","SubnetID":"","SecurityGroupIDs":null,"IdcIP":"","IdcPort":0})"},
      {"link", R"({"SecurityGroupIDs":[],"IdcPort":-1,"ENIRole":""})",
       R"({"VpcID":"","SubnetID":"","SecurityGroupIDs":[],"IdcIP":"","IdcPort":-1,"ENIRole":""})"},
      {"link", R"({"SecurityGroupIDs":["a"],"SecurityGroupIDs":null})",
       R"({"VpcID":"","SubnetID":"","SecurityGroupIDs":null,"IdcIP":"","IdcPort":0})"},
      {"link", R"({"IdcPort":"80"})", ""},
      {"link", R"({"IdcPort":2147483648})", ""},
      {"window", "{}", R"({"start":0,"end":0,"Bandwidth":0})"},
      {"window", R"({"Start":1,"END":24,"bandwidth":9223372036854775807,"x":1})",
       R"({"start":1,"end":24,"Bandwidth":9223372036854775807})"},
      {"window", R"({"start":1e1})", ""},
      {"window", R"({"end":true})", ""},
      {"modify", "{}", R"({"ID":0,"Key":"Bandwidth","Value":""})"},
      {"modify", R"({"ID":7,"Value":"1048576"})", R"({"ID":7,"Key":"Bandwidth","Value":"1048576"})"},
      {"modify", R"({"Key":"MaxWorkerNum","Key":null})", R"({"ID":0,"Key":"MaxWorkerNum","Value":""})"},
      {"modify", R"({"Key":3})", ""},
      {"modify", R"({"Key":"maxworkernum"})", ""},
      {"failure", "{}", R"({"OriginTaskID":0,"TaskName":""})"},
      {"delete", "{}", R"({"ID":0,"TaskName":""})"},
      {"rename", "{}", R"({"Pattern":"","ReplaceStr":""})"},
      {"rename", R"({"Pattern":"[unclosed","ReplaceStr":"$1"})", R"({"Pattern":"[unclosed","ReplaceStr":"$1"})"},
      {"info", "{}", R"({"Times":0,"Interval":0,"Stage":0})"},
      {"increase", R"({"times":3,"interval":3600})", R"({"Times":3,"Interval":3600})"},
  };
  auto roundTrip = [](auto m, const std::string& in, std::string& out) -> bool {
    if (m.UnmarshalJSON(in)) return false;
    out = m.MarshalJSON();
    return true;
  };
  for (const auto& c : cases) {
    std::string out;
    bool ok = false;
    std::string t = c.type;
    if (t == "req") ok = roundTrip(CreateObjectMigrateTaskReq(), c.in, out);
    else if (t == "link") ok = roundTrip(PrivateLinkMeta(), c.in, out);
    else if (t == "window") ok = roundTrip(TimeBandwidth(), c.in, out);
    else if (t == "modify") ok = roundTrip(ModifyObjectMigrateTaskReq(), c.in, out);
    else if (t == "failure") ok = roundTrip(CreateFailureMigrateTaskReq(), c.in, out);
    else if (t == "delete") ok = roundTrip(DeleteMigrateTaskReq(), c.in, out);
    else if (t == "rename") ok = roundTrip(RenameFilter(), c.in, out);
    else if (t == "info") ok = roundTrip(IncreaseMigrateInfo(), c.in, out);
    else if (t == "increase") ok = roundTrip(IncreaseMigrate(), c.in, out);
    EXPECT_EQ(ok, !c.out.empty()) << c.type << " " << c.in;
    if (ok) { EXPECT_EQ(out, c.out) << c.type << " " << c.in; }
  }

  // Present-empty windows and a present zero bandwidth.
  CreateObjectMigrateTaskReq e;
  ASSERT_FALSE(e.UnmarshalJSON(R"({"Ranges":[],"Bandwidth":0})"));
  EXPECT_TRUE(e.IsSetRanges());
  EXPECT_TRUE(e.IsSetBandwidth());
  CreateObjectMigrateTaskReq back;
  ASSERT_FALSE(back.UnmarshalJSON(e.MarshalJSON()));
  EXPECT_FALSE(back.IsSetRanges());
  EXPECT_TRUE(back.DeepEqual(&e));
  const CreateObjectMigrateTaskReq zero;
  EXPECT_FALSE(back.DeepEqual(&zero));
  EXPECT_EQ(CreateObjectMigrateTaskReq().GetDirective(), StorageClassDirective::Standard);

  // A number no member has is written as "<UNSET>", which does not read back.
  CreateObjectMigrateTaskReq odd;
  odd.SetDirective(StorageClassDirective(9));
  EXPECT_NE(odd.MarshalJSON().find(R"("Directive":"\u003cUNSET\u003e")"), std::string::npos);
  CreateObjectMigrateTaskReq again;
  EXPECT_TRUE(again.UnmarshalJSON(odd.MarshalJSON()));
  ModifyObjectMigrateTaskReq m;
  ASSERT_FALSE(m.UnmarshalJSON(R"({"Key":"MaxWorkerNum"})"));
  EXPECT_EQ(int64_t(m.GetKey()), 3);

  // The inventory vendor is written under its name but a request cannot name it.
  ObjectEndpoint inv;
  inv.SetVendor(StorageVendor::StorageVendorBucketInventory);
  EXPECT_NE(inv.MarshalJSON().find(R"("Vendor":"StorageVendorBucketInventory")"), std::string::npos);
  ObjectEndpoint invBack;
  EXPECT_EQ(invBack.UnmarshalJSON(inv.MarshalJSON()).Text(), "not a valid StorageVendor string");
  EXPECT_FALSE(invBack.UnmarshalJSON(R"({"Vendor":"StorageVendorFileAtEndPoint"})"));
  EXPECT_EQ(int64_t(invBack.GetVendor()), 130);
}

}  // namespace
}  // namespace server
