// The open API's records: task creation by configuration groups, and the
// query, progress, report, stop, resume, retry and list messages. Byte
// layouts of both writers, the readers' texts and departures, the field
// annotations, the text form and JSON.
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

const std::string kZero8 = "0000000000000000";

std::shared_ptr<BasicConfig> basicAbc() {
  auto b = NewBasicConfig();
  b->SetTaskName("abc");
  return b;
}

std::string progressHex(const std::string& value) {
  std::string h;
  for (int id = 1; id <= 14; ++id) h += fmt::format("0a{:04x}", id) + value;
  return h + "00";
}

TEST(OpenApiCodec, ByteVectorsOfBothWriters) {
  auto abc = basicAbc();
  auto bw = basicAbc();
  bw->SetBandwidth(100);
  const BasicConfig* absent = nullptr;
  CreateDataMigrateTaskResp created;
  created.SetTaskID(7);
  CreateDataMigrateTaskReq emptyReq;
  auto adv = NewAdvanceConfig();
  adv->SetTimeBandwidthSetting(std::vector<std::shared_ptr<TimeBandwidth>>{});
  auto minus = NewConvoyTaskProgress();
  minus->SetTotalBytes(-1);
  StopDataMigrateTaskReq stop;
  stop.SetTaskID(7);
  ResumeDataMigrateTaskReq resume;
  resume.SetTaskID(7);
  CreateFailureDataMigrateTaskResp retried;
  retried.SetTaskID(7);
  QueryDataMigrateTaskReq query;
  query.SetTaskID(7);
  CreateFailureDataMigrateTaskReq retry;
  QueryDataMigrateTaskResp nullReply;
  ListDataMigrateTaskReq list;
  ListDataMigrateTaskReq fullList;
  fullList.SetOffset(20);
  fullList.SetLimit(10);
  fullList.SetTaskStatus(MigrateTaskState::Success);
  ListDataMigrateTaskResp noRows;
  noRows.SetTotal(5);
  ListDataMigrateTaskResp emptyRows = noRows;
  emptyRows.SetTaskList(std::vector<std::shared_ptr<ConvoyTaskInfo>>{});
  auto row = NewConvoyTaskInfo();
  row->SetTaskID(7);
  row->SetTaskName("abc");
  auto osc = NewObjectSourceConfig();
  auto target = NewTargetBucketConfig();
  target->SetBucketName("b");

  const std::string z = kZero8;
  struct Vec {
    const char* name;
    Bytes fastOut, plainOut;
    std::string want, wantPlain;  // wantPlain empty: the fast writer's bytes
  };
  const std::vector<Vec> vecs = {
      {"basic abc", fast(*abc), plain(*abc), "0b0001 00000003 616263 080004 00000000 080006 00000000 00", ""},
      {"basic abc with bandwidth", fast(*bw), plain(*bw),
       "0a0002 0000000000000064 0b0001 00000003 616263 080004 00000000 080006 00000000 00",
       "0b0001 00000003 616263 0a0002 0000000000000064 080004 00000000 080006 00000000 00"},
      {"absent record", fast(absent), plain(absent), "00", ""},
      {"created task 7", fast(created), plain(created), "0a0001 0000000000000007 00", ""},
      {"request, required records absent", fast(emptyReq), plain(emptyReq), "0c0001 00 0c0003 00 0c0004 00 00", ""},
      {"present empty windows", fast(*adv), plain(*adv), "0f0003 0c 00000000 00", ""},
      {"progress, zeros", fast(*NewConvoyTaskProgress()), plain(*NewConvoyTaskProgress()), progressHex(z), ""},
      {"report, empty names", fast(*NewTaskReport()), plain(*NewTaskReport()),
       "0b0001 00000000 0b0002 00000000 0b0003 00000000 00", ""},
      {"stop 7", fast(stop), plain(stop), "0a0001 0000000000000007 00", ""},
      {"resume 7", fast(resume), plain(resume), "0a0001 0000000000000007 00", ""},
      {"retried 7", fast(retried), plain(retried), "0a0001 0000000000000007 00", ""},
      {"query 7", fast(query), plain(query), "0a0001 0000000000000007 00", ""},
      {"retry, empty name", fast(retry), plain(retry), "0a0001" + z + "0b0002 00000000 00", ""},
      {"query reply, nothing set", fast(nullReply), plain(nullReply),
       "0a0002" + z + "0b0001 00000000 080003 00000000 0c0004 00 0c0005 00 0c0006 00 0c0007 00 0c0008 00 0c0009 00 00",
       "0b0001 00000000 0a0002" + z + "080003 00000000 0c0004 00 0c0005 00 0c0006 00 0c0007 00 0c0008 00 0c0009 00 00"},
      {"list request, offset only", fast(list), plain(list), "080001 00000000 00", ""},
      {"list request, all", fast(fullList), plain(fullList), "080001 00000014 080002 0000000a 080003 00000003 00", ""},
      {"list reply, no rows", fast(noRows), plain(noRows), "080002 00000000 080003 00000005 00", ""},
      {"list reply, empty rows", fast(emptyRows), plain(emptyRows), "080002 00000000 080003 00000005 0f0001 0c 00000000 00",
       "0f0001 0c 00000000 080002 00000000 080003 00000005 00"},
      {"row without progress", fast(*row), plain(*row),
       "0a0002 0000000000000007 0b0001 00000000 0b0003 00000003 616263 080004 00000000 0c0005 00 00",
       "0b0001 00000000 0a0002 0000000000000007 0b0003 00000003 616263 080004 00000000 0c0005 00 00"},
      {"new object source", fast(*osc), plain(*osc), "020003 00 0c0001 00 00", "0c0001 00 020003 00 00"},
      {"target", fast(*target), plain(*target), "0b0003 00000001 62 00", ""},
  };
  for (const auto& v : vecs) {
    EXPECT_EQ(hexOf(v.fastOut), hexOf(hex(v.want))) << v.name;
    EXPECT_EQ(hexOf(v.plainOut), hexOf(hex(v.wantPlain.empty() ? v.want : v.wantPlain))) << v.name;
  }
  struct Size {
    int got, want;
  };
  auto timed = NewConvoyTaskInfo();
  timed->SetCreateTime("2024-05-06 07:08:09");
  timed->SetTaskName("abc");
  timed->SetTaskProgress(NewConvoyTaskProgress());
  for (const auto& s : std::vector<Size>{{abc->BLength(), 25},
                                         {bw->BLength(), 36},
                                         {NewConvoyTaskProgress()->BLength(), 155},
                                         {NewTaskReport()->BLength(), 22},
                                         {stop.BLength(), 12},
                                         {retry.BLength(), 19},
                                         {nullReply.BLength(), 50},
                                         {fullList.BLength(), 22},
                                         {noRows.BLength(), 15},
                                         {emptyRows.BLength(), 23},
                                         {row->BLength(), 37 + 0 + 3},
                                         {timed->BLength(), 213}})
    EXPECT_EQ(s.got, s.want);
  EXPECT_NE(hexOf(fast(*minus)).find("0a0009ffffffffffffffff"), std::string::npos);
  EXPECT_EQ(fast(*minus), plain(*minus));

  // Every encoding that carries its required fields reads back equal.
  ConvoyTaskProgress p;
  ASSERT_FALSE(readAll<ConvoyTaskProgress>(fast(*minus), &p));
  EXPECT_EQ(p.GetTotalBytes(), -1);
  TaskReport rep;
  ASSERT_FALSE(readAll<TaskReport>(fast(*NewTaskReport()), &rep));
  AdvanceConfig a;
  ASSERT_FALSE(readAll<AdvanceConfig>(fast(*adv), &a));
  EXPECT_TRUE(a.IsSetTimeBandwidthSetting());
  ASSERT_FALSE(readAll<AdvanceConfig>(hex("00"), &a));
  EXPECT_FALSE(a.IsSetTimeBandwidthSetting());
  ListDataMigrateTaskResp lr;
  for (const Bytes& b : {fast(emptyRows), plain(emptyRows)}) {
    ASSERT_FALSE(readAll<ListDataMigrateTaskResp>(b, &lr));
    EXPECT_TRUE(lr.IsSetTaskList());
    EXPECT_TRUE(lr.DeepEqual(&noRows));
  }
  ListDataMigrateTaskReq lq;
  ASSERT_FALSE(readAll<ListDataMigrateTaskReq>(fast(list), &lq));
  EXPECT_EQ(lq.GetLimit(), 0);
  EXPECT_EQ(lq.GetTaskStatus(), MigrateTaskState::Preparing);
  EXPECT_FALSE(lq.IsSetLimit() || lq.IsSetTaskStatus());
}

// Where these records depart from the other families, and what both
// readers refuse.
TEST(OpenApiCodec, DeparturesAndRefusals) {
  const std::string z = kZero8;
  // A null required nested record is written as 4 bytes and reads back as an
  // empty record, which then fails its own required check.
  auto row = NewConvoyTaskInfo();
  const Bytes rowBytes = fast(*row);
  EXPECT_NE(hexOf(rowBytes).find("0c000500"), std::string::npos);
  EXPECT_EQ(readAll<ConvoyTaskInfo>(rowBytes).Text(),
            "*server.ConvoyTaskInfo read field 5 'TaskProgress' error: required field FailedBytes is not set");
  // Enumerations: 2^32 + 5 goes out as its low 32 bits, -1 as ffffffff and back as -1.
  auto wide = basicAbc();
  wide->SetOverwritePolicy(OverwritePolicy((int64_t(1) << 32) + 5));
  wide->SetSourceType(StorageType(-1));
  EXPECT_EQ(hexOf(fast(*wide)), hexOf(hex("0b0001 00000003 616263 080004 00000005 080006 ffffffff 00")));
  BasicConfig back;
  ASSERT_FALSE(readAll<BasicConfig>(fast(*wide), &back));
  EXPECT_EQ(int64_t(back.GetOverwritePolicy()), 5);
  EXPECT_EQ(int64_t(back.GetSourceType()), -1);
  // A partly read nested record: left in the parent by the plain reader, not
  // attached by the fast one.
  CreateDataMigrateTaskReq f, p;
  readAll<CreateDataMigrateTaskReq>(hex("0c0001 0b0001 00000001 78 00"), &f, &p);
  EXPECT_FALSE(f.IsSetBasicConfig());
  ASSERT_TRUE(p.IsSetBasicConfig());
  EXPECT_EQ(p.GetBasicConfig()->GetTaskName(), "x");

  const std::string req = "*server.CreateDataMigrateTaskReq ";
  const std::string basic = "*server.BasicConfig ";
  auto progressWithout = [&](std::initializer_list<int> missing, int asI32 = 0) {
    std::string h;
    for (int id = 1; id <= 14; ++id) {
      if (std::find(missing.begin(), missing.end(), id) != missing.end()) continue;
      if (id == asI32) h += fmt::format("08{:04x}00000001", id);
      else h += fmt::format("0a{:04x}", id) + z;
    }
    return hex(h + "00");
  };
  struct Case {
    const char* name;
    convoy::Error got;
    std::string want;
    int kind;
  };
  const std::vector<Case> cases = {
      {"request with absent records", readAll<CreateDataMigrateTaskReq>(fast(CreateDataMigrateTaskReq())),
       req + "read field 1 'BasicConfig' error: required field TaskName is not set", 1},
      {"progress without field 9", readAll<ConvoyTaskProgress>(progressWithout({9})), "required field TotalBytes is not set", 1},
      {"progress without 1 and 14", readAll<ConvoyTaskProgress>(progressWithout({1, 14})),
       "required field FailedBytes is not set", 1},
      {"progress, field 13 as i32", readAll<ConvoyTaskProgress>(progressWithout({}, 13)),
       "required field TransferBytesSpeed is not set", 1},
      {"basic: nothing", readAll<BasicConfig>(hex("00")), "required field TaskName is not set", 1},
      {"access: nothing", readAll<BucketAccessConfig>(hex("00")), "required field BucketName is not set", 1},
      {"target: nothing", readAll<TargetBucketConfig>(hex("00")), "required field BucketName is not set", 1},
      {"object source: nothing", readAll<ObjectSourceConfig>(hex("00")), "required field BucketAccessConfig is not set", 1},
      {"request: nothing", readAll<CreateDataMigrateTaskReq>(hex("00")), "required field BasicConfig is not set", 1},
      {"reply: nothing", readAll<CreateDataMigrateTaskResp>(hex("00")), "required field TaskID is not set", 1},
      {"advance: nothing", readAll<AdvanceConfig>(hex("00")), "", 0},
      {"url source: nothing", readAll<UrlSourceConfig>(hex("00")), "", 0},
      {"source: nothing", readAll<Source>(hex("00")), "", 0},
      {"basic: 1, 4, 6 only", readAll<BasicConfig>(hex("0b0001 00000000 080004 00000000 080006 00000000 00")), "", 0},
      {"basic: without 1 and 4", readAll<BasicConfig>(hex("080006 00000000 00")), "required field TaskName is not set", 1},
      {"basic: name as i64",
       readAll<BasicConfig>(hex("0a0001 0000000000000001 080004 00000000 080006 00000000 00")),
       "required field TaskName is not set", 1},
      {"basic: name as i32", readAll<BasicConfig>(hex("080001 00000001 080004 00000000 080006 00000000 00")),
       "required field TaskName is not set", 1},
      {"basic: id 9 list and id 99 string skipped",
       readAll<BasicConfig>(hex("0f0009 0b 00000001 00000000 0b0063 00000000 0b0001 00000000 080004 00000000 080006 00000000 00")),
       "", 0},
      {"basic: id 99 of type 1", readAll<BasicConfig>(hex("010063 00")), basic + "field 99 skip type 1 error: unknown data type 1",
       1},
      {"basic: no stop byte", readAll<BasicConfig>(hex("0b0001 00000000")),
       basic + "read field 0 begin error: [ReadByte] buf length less than 1", 1},
      {"basic: name too long", readAll<BasicConfig>(hex("0b0001 00000009 61")),
       basic + "read field 1 'TaskName' error: [ReadString] the string size greater than buf length", 1},
      {"window inside a request: three prefixes",
       readAll<CreateDataMigrateTaskReq>(hex("0c0002 0f0003 0c 00000001 080001 0000")),
       req + "read field 2 'AdvanceConfig' error: *server.AdvanceConfig read field 3 'TimeBandwidthSetting' error: "
             "*server.TimeBandwidth read field 1 'start' error: [ReadI32] buf length less than 4",
       1},
      {"query reply: null report",
       readAll<QueryDataMigrateTaskResp>(cat({hex("0b0001 00000000 0a0002" + z + "080003 00000000 0c0004 0b0001 00000000 080004 "
                                                  "00000000 080006 00000000 00 0c0005 00 0c0006 00 0c0007 0b0003 00000000 00 0c0008"),
                                              fast(*NewConvoyTaskProgress()), hex("0c0009 00 00")})),
       "*server.QueryDataMigrateTaskResp read field 9 'TaskReport' error: required field SuccessListName is not set", 1},
      {"query reply: progress as string",
       readAll<QueryDataMigrateTaskResp>(cat({hex("0b0001 00000000 0a0002" + z + "080003 00000000 0c0004 0b0001 00000000 080004 "
                                                  "00000000 080006 00000000 00 0c0005 00 0c0006 00 0c0007 0b0003 00000000 00 "
                                                  "0b0008 00000000 0c0009"),
                                              fast(*NewTaskReport()), hex("00")})),
       "required field TaskProgress is not set", 1},
      {"query reply, nothing set", readAll<QueryDataMigrateTaskResp>(fast(QueryDataMigrateTaskResp())),
       "*server.QueryDataMigrateTaskResp read field 4 'BasicConfig' error: required field TaskName is not set", 1},
      {"query: nothing", readAll<QueryDataMigrateTaskReq>(hex("00")), "required field TaskID is not set", 1},
      {"stop: id as i32", readAll<StopDataMigrateTaskReq>(hex("080001 00000007 00")), "required field TaskID is not set", 1},
      {"stop: unknown ids skipped", readAll<StopDataMigrateTaskReq>(hex("0c0005 00 0a0001" + z + "0f0007 0b 00000000 00")), "",
       0},
      {"retry: name only", readAll<CreateFailureDataMigrateTaskReq>(hex("0b0002 00000000 00")),
       "required field OriginTaskID is not set", 1},
      {"retry: id only", readAll<CreateFailureDataMigrateTaskReq>(hex("0a0001" + z + "00")), "required field TaskName is not set",
       1},
      {"report: without 2 and 3", readAll<TaskReport>(hex("0b0001 00000000 00")), "required field FailedListName is not set", 1},
      {"report: unknown ids skipped",
       readAll<TaskReport>(hex("0d0007 0b 08 00000001 00000000 00000001 0b0001 00000000 0b0002 00000000 0b0003 00000000 00")), "", 0},
      {"list request: no offset", readAll<ListDataMigrateTaskReq>(hex("080002 00000001 00")), "required field Offset is not set", 1},
      {"list request: state as i64", readAll<ListDataMigrateTaskReq>(hex("080001 00000000 0a0003 0000000000000003 00")), "", 0},
      {"list reply: count only", readAll<ListDataMigrateTaskResp>(hex("080002 00000000 00")), "required field Total is not set", 1},
      {"list reply: neither", readAll<ListDataMigrateTaskResp>(hex("00")), "required field Count is not set", 1},
      {"list reply: row without time",
       readAll<ListDataMigrateTaskResp>(hex("0f0001 0c 00000001 00 080002 00000000 080003 00000000 00")),
       "*server.ListDataMigrateTaskResp read field 1 'TaskList' error: required field CreateTime is not set", 1},
      {"list reply: rows announced as strings",
       readAll<ListDataMigrateTaskResp>(cat({hex("0f0001 0b 00000001"), fast(*[] {
                                               auto r = NewConvoyTaskInfo();
                                               r->SetTaskProgress(NewConvoyTaskProgress());
                                               return r;
                                             }()),
                                             hex("080002 00000001 080003 00000001 00")})),
       "", 0},
      {"row: nothing", readAll<ConvoyTaskInfo>(hex("00")), "required field CreateTime is not set", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.Text(), c.want) << c.name;
    if (c.got) {
      EXPECT_EQ(pe::TypeId(c.got), c.kind) << c.name;
    }
  }
  // Absent-record input: the three records without required fields read one byte.
  EXPECT_EQ(Source().FastRead(hex("00")).n, 1);
  // A state of 2^32 + 3 reads back as Success; twice-sent fields keep the later one.
  auto reply = std::make_shared<QueryDataMigrateTaskResp>();
  reply->SetTaskStatus(MigrateTaskState((int64_t(1) << 32) + 3));
  QueryDataMigrateTaskResp qf;
  readAll<QueryDataMigrateTaskResp>(fast(*reply), &qf);
  EXPECT_EQ(qf.GetTaskStatus(), MigrateTaskState::Success);
  AdvanceConfig twice;
  ASSERT_FALSE(readAll<AdvanceConfig>(
      hex("0f0003 0c 00000002 00 00 0c0004 0b0001 00000001 61 0b0002 00000000 00 0f0003 0c 00000001 00 "
          "0c0004 0b0001 00000001 62 0b0002 00000000 00 00"),
      &twice));
  EXPECT_EQ(twice.GetTimeBandwidthSetting().size(), 1u);
  EXPECT_EQ(twice.GetRenameSetting()->GetPattern(), "b");
  // A bool byte of 2 reads as false; a prefix list announced as structs is still strings.
  ObjectSourceConfig o;
  ASSERT_FALSE(readAll<ObjectSourceConfig>(
      hex("020003 02 0c0001 0b0005 00000000 00 0f0002 0c 00000001 00000001 61 00"), &o));
  EXPECT_FALSE(o.GetScanWithDelimiter());
  EXPECT_EQ(o.GetPrefixList(), std::vector<std::string>{"a"});
}

TEST(OpenApiCodec, PlainCodecTexts) {
  auto b = basicAbc();
  FaultyProtocol begin({}, "WriteFieldBegin");
  EXPECT_EQ(b->Write(begin).Text(),
            "*server.BasicConfig write field 1 error: *server.BasicConfig write field 1 begin error: injected");
  FaultyProtocol end(fast(*b), "ReadFieldEnd");
  BasicConfig r;
  EXPECT_EQ(r.Read(end).Text(), "*server.BasicConfig read field end errorinjected");
  // A failing field header of field 3 of the query reply carries both prefixes.
  QueryDataMigrateTaskResp q;
  struct FailThird : public FaultyProtocol {
    FailThird() : FaultyProtocol({}, "") {}
    int n = 0;
    convoy::Error WriteFieldBegin(std::string_view name, bt::TType t, int16_t id) override {
      if (++n == 3) return pe::NewThriftProtocolException(1, "injected");
      return FaultyProtocol::WriteFieldBegin(name, t, id);
    }
  } third;
  EXPECT_EQ(q.Write(third).Text(),
            "*server.QueryDataMigrateTaskResp write field 3 error: *server.QueryDataMigrateTaskResp write field 3 begin error: "
            "injected");
  // A transport failure deep inside keeps its family and type code through every prefix.
  struct TransportFails : public FaultyProtocol {
    explicit TransportFails(Bytes in) : FaultyProtocol(std::move(in), "") {}
    convoy::Error ReadString(std::string&) override { return pe::NewThriftTransportException(4, "connection lost"); }
  };
  TransportFails t(hex("0c0001 0b0005 00000001 62 00"));
  ObjectSourceConfig o;
  convoy::Error e = o.Read(t);
  EXPECT_EQ(e.Text(), "*server.ObjectSourceConfig read field 1 'BucketAccessConfig' error: *server.BucketAccessConfig read "
                      "field 5 'BucketName' error: connection lost");
  ASSERT_NE(pe::Info(e), nullptr);
  EXPECT_EQ(pe::Info(e)->family, pe::Info(pe::NewThriftTransportException(4, "x"))->family);
  EXPECT_EQ(pe::TypeId(e), 4);
  EXPECT_TRUE(o.IsSetBucketAccessConfig());
}

TEST(OpenApiDescriptors, FieldAnnotations) {
  struct A {
    const brisk::bthrift::StructDesc& d;
    int16_t id;
    const char *thrift, *sparrow, *json;
  };
  const std::vector<A> rows = {
      {BasicConfig::Descriptor(), 1, "TaskName,1,required", "1,required,string", "TaskName"},
      {BasicConfig::Descriptor(), 2, "Bandwidth,2,optional", "2,optional,i64", "Bandwidth,omitempty"},
      {BasicConfig::Descriptor(), 3, "FailedNumToAbort,3,optional", "3,optional,i64", "FailedNumToAbort,omitempty"},
      {BasicConfig::Descriptor(), 4, "OverwritePolicy,4,required", "4,required,OverwritePolicy", "OverwritePolicy"},
      {BasicConfig::Descriptor(), 5, "EnableRangeCheck,5,optional", "5,optional,bool", "EnableRangeCheck,omitempty"},
      {BasicConfig::Descriptor(), 6, "SourceType,6,required", "6,required,StorageType", "SourceType"},
      {BasicConfig::Descriptor(), 7, "StorageClass,7,optional", "7,optional,StorageClassDirective", "StorageClass,omitempty"},
      {AdvanceConfig::Descriptor(), 1, "PrivateLink,1,optional", "1,optional,PrivateLinkMeta", "PrivateLink,omitempty"},
      {AdvanceConfig::Descriptor(), 2, "IncreaseSetting,2,optional", "2,optional,IncreaseMigrate", "IncreaseSetting,omitempty"},
      {AdvanceConfig::Descriptor(), 3, "TimeBandwidthSetting,3,optional", "3,optional,list<TimeBandwidth>",
       "TimeBandwidthSetting,omitempty"},
      {AdvanceConfig::Descriptor(), 4, "RenameSetting,4,optional", "4,optional,RenameFilter", "RenameSetting,omitempty"},
      {BucketAccessConfig::Descriptor(), 1, "Region,1,optional", "1,optional,string", "Region,omitempty"},
      {BucketAccessConfig::Descriptor(), 2, "Endpoint,2,optional", "2,optional,string", "Endpoint,omitempty"},
      {BucketAccessConfig::Descriptor(), 3, "AK,3,optional", "3,optional,string", "AK,omitempty"},
      {BucketAccessConfig::Descriptor(), 4, "SK,4,optional", "4,optional,string", "SK,omitempty"},
      {BucketAccessConfig::Descriptor(), 5, "BucketName,5,required", "5,required,string", "BucketName"},
      {BucketAccessConfig::Descriptor(), 6, "RoleXrn,6,optional", "6,optional,string", "RoleXrn,omitempty"},
      {BucketAccessConfig::Descriptor(), 7, "Vendor,7,optional", "7,optional,StorageVendor", "Vendor,omitempty"},
      {TargetBucketConfig::Descriptor(), 1, "AK,1,optional", "1,optional,string", "AK,omitempty"},
      {TargetBucketConfig::Descriptor(), 2, "SK,2,optional", "2,optional,string", "SK,omitempty"},
      {TargetBucketConfig::Descriptor(), 3, "BucketName,3,required", "3,required,string", "BucketName"},
      {TargetBucketConfig::Descriptor(), 4, "RoleXrn,4,optional", "4,optional,string", "RoleXrn,omitempty"},
      {ObjectSourceConfig::Descriptor(), 1, "BucketAccessConfig,1,required", "1,required,BucketAccessConfig", "BucketAccessConfig"},
      {ObjectSourceConfig::Descriptor(), 2, "PrefixList,2,optional", "2,optional,list<string>", "PrefixList,omitempty"},
      {ObjectSourceConfig::Descriptor(), 3, "ScanWithDelimiter,3,required", "3,required,bool", "ScanWithDelimiter"},
      {ObjectSourceConfig::Descriptor(), 4, "StartTime,4,optional", "4,optional,string", "StartTime,omitempty"},
      {ObjectSourceConfig::Descriptor(), 5, "PrefixListFile,5,optional", "5,optional,string", "PrefixListFile,omitempty"},
      {ObjectSourceConfig::Descriptor(), 6, "KeyListFile,6,optional", "6,optional,string", "KeyListFile,omitempty"},
      {UrlSourceConfig::Descriptor(), 1, "IsUrlTryRangeGet,1,optional", "1,optional,bool", "IsUrlTryRangeGet,omitempty"},
      {UrlSourceConfig::Descriptor(), 2, "UrlListLink,2,optional", "2,optional,string", "UrlListLink,omitempty"},
      {UrlSourceConfig::Descriptor(), 3, "BucketAccessConfig,3,optional", "3,optional,BucketAccessConfig",
       "BucketAccessConfig,omitempty"},
      {UrlSourceConfig::Descriptor(), 4, "UrlListName,4,optional", "4,optional,string", "UrlListName,omitempty"},
      {Source::Descriptor(), 1, "UrlSourceConfig,1,optional", "1,optional,UrlSourceConfig", "UrlSourceConfig,omitempty"},
      {Source::Descriptor(), 2, "ObjectSourceConfig,2,optional", "2,optional,ObjectSourceConfig", "ObjectSourceConfig,omitempty"},
      {CreateDataMigrateTaskReq::Descriptor(), 1, "BasicConfig,1,required", "1,required,BasicConfig", "BasicConfig"},
      {CreateDataMigrateTaskReq::Descriptor(), 2, "AdvanceConfig,2,optional", "2,optional,AdvanceConfig", "AdvanceConfig,omitempty"},
      {CreateDataMigrateTaskReq::Descriptor(), 3, "Source,3,required", "3,required,Source", "Source"},
      {CreateDataMigrateTaskReq::Descriptor(), 4, "Target,4,required", "4,required,TargetBucketConfig", "Target"},
      {CreateDataMigrateTaskResp::Descriptor(), 1, "TaskID,1,required", "1,required,i64", "TaskID"},
      {QueryDataMigrateTaskReq::Descriptor(), 1, "TaskID,1,required", "1,required,i64", "TaskID"},
      {QueryDataMigrateTaskResp::Descriptor(), 1, "CreateTime,1,required", "1,required,string", "CreateTime"},
      {QueryDataMigrateTaskResp::Descriptor(), 2, "TaskID,2,required", "2,required,i64", "TaskID"},
      {QueryDataMigrateTaskResp::Descriptor(), 3, "TaskStatus,3,required", "3,required,MigrateTaskState", "TaskStatus"},
      {QueryDataMigrateTaskResp::Descriptor(), 4, "BasicConfig,4,required", "4,required,BasicConfig", "BasicConfig"},
      {QueryDataMigrateTaskResp::Descriptor(), 5, "AdvanceConfig,5,required", "5,required,AdvanceConfig", "AdvanceConfig"},
      {QueryDataMigrateTaskResp::Descriptor(), 6, "Source,6,required", "6,required,Source", "Source"},
      {QueryDataMigrateTaskResp::Descriptor(), 7, "Target,7,required", "7,required,TargetBucketConfig", "Target"},
      {QueryDataMigrateTaskResp::Descriptor(), 8, "TaskProgress,8,required", "8,required,ConvoyTaskProgress", "TaskProgress"},
      {QueryDataMigrateTaskResp::Descriptor(), 9, "TaskReport,9,required", "9,required,TaskReport", "TaskReport"},
      {TaskReport::Descriptor(), 1, "SuccessListName,1,required", "1,required,string", "SuccessListName"},
      {TaskReport::Descriptor(), 2, "FailedListName,2,required", "2,required,string", "FailedListName"},
      {TaskReport::Descriptor(), 3, "ReportName,3,required", "3,required,string", "ReportName"},
      {StopDataMigrateTaskReq::Descriptor(), 1, "TaskID,1,required", "1,required,i64", "TaskID"},
      {ResumeDataMigrateTaskReq::Descriptor(), 1, "TaskID,1,required", "1,required,i64", "TaskID"},
      {CreateFailureDataMigrateTaskResp::Descriptor(), 1, "TaskID,1,required", "1,required,i64", "TaskID"},
      {CreateFailureDataMigrateTaskReq::Descriptor(), 1, "OriginTaskID,1,required", "1,required,i64", "OriginTaskID"},
      {CreateFailureDataMigrateTaskReq::Descriptor(), 2, "TaskName,2,required", "2,required,string", "TaskName"},
      {ListDataMigrateTaskReq::Descriptor(), 1, "Offset,1,required", "1,required,i32", "Offset"},
      {ListDataMigrateTaskReq::Descriptor(), 2, "Limit,2,optional", "2,optional,i32", "Limit,omitempty"},
      {ListDataMigrateTaskReq::Descriptor(), 3, "TaskStatus,3,optional", "3,optional,MigrateTaskState", "TaskStatus,omitempty"},
      {ListDataMigrateTaskResp::Descriptor(), 1, "TaskList,1,optional", "1,optional,list<ConvoyTaskInfo>", "TaskList,omitempty"},
      {ListDataMigrateTaskResp::Descriptor(), 2, "Count,2,required", "2,required,i32", "Count"},
      {ListDataMigrateTaskResp::Descriptor(), 3, "Total,3,required", "3,required,i32", "Total"},
      {ConvoyTaskInfo::Descriptor(), 1, "CreateTime,1,required", "1,required,string", "CreateTime"},
      {ConvoyTaskInfo::Descriptor(), 2, "TaskID,2,required", "2,required,i64", "TaskID"},
      {ConvoyTaskInfo::Descriptor(), 3, "TaskName,3,required", "3,required,string", "TaskName"},
      {ConvoyTaskInfo::Descriptor(), 4, "TaskStatus,4,required", "4,required,MigrateTaskState", "TaskStatus"},
      {ConvoyTaskInfo::Descriptor(), 5, "TaskProgress,5,required", "5,required,ConvoyTaskProgress", "TaskProgress"},
  };
  for (const auto& r : rows) {
    const auto* f = r.d.Find(r.id);
    ASSERT_NE(f, nullptr) << r.d.typeName << " " << r.id;
    EXPECT_EQ(brisk::bthrift::ThriftTagOf(*f), r.thrift) << r.d.typeName;
    EXPECT_EQ(f->sparrowTag, r.sparrow) << r.d.typeName;
    EXPECT_EQ(brisk::bthrift::JSONTagOf(*f), r.json) << r.d.typeName;
  }
  // The progress counters follow one pattern.
  static const char* kCounters[] = {"FailedBytes",      "FailedObjects",      "RemainingBytes",     "RemainingObjects",
                                    "NotExistBytes",    "NotExistObjectCount", "SkipBytes",          "SkipObjectCount",
                                    "TotalBytes",       "TotalObjects",        "TransferredBytes",   "TransferredObjects",
                                    "TransferBytesSpeed", "TransferCountSpeed"};
  const auto& pd = ConvoyTaskProgress::Descriptor();
  ASSERT_EQ(pd.fields.size(), 14u);
  for (int16_t id = 1; id <= 14; ++id) {
    const auto* f = pd.Find(id);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(brisk::bthrift::ThriftTagOf(*f), fmt::format("{},{},required", kCounters[id - 1], id));
    EXPECT_EQ(f->sparrowTag, fmt::format("{},required,i64", id));
    EXPECT_EQ(brisk::bthrift::JSONTagOf(*f), kCounters[id - 1]);
  }
  // Fields of a default requiredness carry neither word; the window's IDL names stay lower-case.
  EXPECT_EQ(brisk::bthrift::ThriftTagOf(*TimeBandwidth::Descriptor().Find(1)), "start,1");
  EXPECT_EQ(brisk::bthrift::JSONTagOf(*TimeBandwidth::Descriptor().Find(1)), "start");
  // Fast orders: fixed-width scalars first, enumerations with the rest.
  struct O {
    const brisk::bthrift::StructDesc& d;
    std::vector<int> fastOrder, required;
  };
  for (const auto& o : std::vector<O>{
           {BasicConfig::Descriptor(), {2, 3, 5, 1, 4, 6, 7}, {1, 4, 6}},
           {AdvanceConfig::Descriptor(), {1, 2, 3, 4}, {}},
           {BucketAccessConfig::Descriptor(), {1, 2, 3, 4, 5, 6, 7}, {5}},
           {TargetBucketConfig::Descriptor(), {1, 2, 3, 4}, {3}},
           {ObjectSourceConfig::Descriptor(), {3, 1, 2, 4, 5, 6}, {1, 3}},
           {UrlSourceConfig::Descriptor(), {1, 2, 3, 4}, {}},
           {Source::Descriptor(), {1, 2}, {}},
           {CreateDataMigrateTaskReq::Descriptor(), {1, 2, 3, 4}, {1, 3, 4}},
           {CreateDataMigrateTaskResp::Descriptor(), {1}, {1}},
           {QueryDataMigrateTaskResp::Descriptor(), {2, 1, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
           {ListDataMigrateTaskReq::Descriptor(), {1, 2, 3}, {1}},
           {ListDataMigrateTaskResp::Descriptor(), {2, 3, 1}, {2, 3}},
           {ConvoyTaskInfo::Descriptor(), {2, 1, 3, 4, 5}, {1, 2, 3, 4, 5}},
       }) {
    EXPECT_EQ(fastOrderIds(o.d), o.fastOrder) << o.d.typeName;
    EXPECT_EQ(requiredIds(o.d), o.required) << o.d.typeName;
  }
}

TEST(OpenApiText, PrintedFormsAndEquality) {
  CreateDataMigrateTaskResp created;
  created.SetTaskID(42);
  auto t = NewTargetBucketConfig();
  t->SetSK(std::string("target-secret-key"));
  t->SetBucketName("b");
  auto rep = NewTaskReport();
  rep->SetSuccessListName("a");
  rep->SetFailedListName("b");
  rep->SetReportName("c");
  auto prog = NewConvoyTaskProgress();
  prog->SetTotalObjects(3);
  QueryDataMigrateTaskReq query;
  query.SetTaskID(7);
  CreateFailureDataMigrateTaskReq retry;
  retry.SetOriginTaskID(7);
  retry.SetTaskName("retry-a");
  ListDataMigrateTaskResp rows;
  rows.SetTotal(5);
  auto row = NewConvoyTaskInfo();
  row->SetCreateTime("2024-05-06 07:08:09");
  row->SetTaskID(7);
  row->SetTaskName("abc");
  row->SetTaskStatus(MigrateTaskState::Success);
  const Source* none = nullptr;
  struct T {
    std::string got, want;
  };
  const std::vector<T> texts = {
      {NewBasicConfig()->String(),
       "BasicConfig({TaskName: Bandwidth:<nil> FailedNumToAbort:<nil> OverwritePolicy:Force EnableRangeCheck:<nil> "
       "SourceType:StorageTypeObject StorageClass:<nil>})"},
      {NewAdvanceConfig()->String(), "AdvanceConfig({PrivateLink:<nil> IncreaseSetting:<nil> TimeBandwidthSetting:[] RenameSetting:<nil>})"},
      {created.String(), "CreateDataMigrateTaskResp({TaskID:42})"},
      {CreateDataMigrateTaskReq().String(), "CreateDataMigrateTaskReq({BasicConfig:<nil> AdvanceConfig:<nil> Source:<nil> Target:<nil>})"},
      {NewSource()->String(), "Source({UrlSourceConfig:<nil> ObjectSourceConfig:<nil>})"},
      {rep->String(), "TaskReport({SuccessListName:a FailedListName:b ReportName:c})"},
      {prog->String(),
       "ConvoyTaskProgress({FailedBytes:0 FailedObjects:0 RemainingBytes:0 RemainingObjects:0 NotExistBytes:0 "
       "NotExistObjectCount:0 SkipBytes:0 SkipObjectCount:0 TotalBytes:0 TotalObjects:3 TransferredBytes:0 "
       "TransferredObjects:0 TransferBytesSpeed:0 TransferCountSpeed:0})"},
      {query.String(), "QueryDataMigrateTaskReq({TaskID:7})"},
      {retry.String(), "CreateFailureDataMigrateTaskReq({OriginTaskID:7 TaskName:retry-a})"},
      {ListDataMigrateTaskReq().String(), "ListDataMigrateTaskReq({Offset:0 Limit:<nil> TaskStatus:<nil>})"},
      {rows.String(), "ListDataMigrateTaskResp({TaskList:[] Count:0 Total:5})"},
      {row->String(), "ConvoyTaskInfo({CreateTime:2024-05-06 07:08:09 TaskID:7 TaskName:abc TaskStatus:Success TaskProgress:<nil>})"},
      {bt::StringOf(none), "<nil>"},
  };
  for (const auto& x : texts) EXPECT_EQ(x.got, x.want);
  const std::string ts = t->String();
  EXPECT_EQ(ts.find("target-secret-key"), std::string::npos);
  EXPECT_NE(ts.find("SK:0x"), std::string::npos);
  ListDataMigrateTaskReq lim;
  lim.SetLimit(10);
  EXPECT_NE(lim.String().find("Limit:0x"), std::string::npos);

  // Equality.
  EXPECT_TRUE(bt::DeepEqualOf<Source>(nullptr, nullptr));
  EXPECT_FALSE(bt::DeepEqualOf<Source>(nullptr, NewSource().get()));
  auto b1 = NewBasicConfig(), b2 = NewBasicConfig();
  b2->SetBandwidth(0);
  EXPECT_FALSE(b1->DeepEqual(b2.get()));
  auto o1 = NewObjectSourceConfig(), o2 = NewObjectSourceConfig();
  o2->SetPrefixList(std::vector<std::string>{});
  EXPECT_TRUE(o1->DeepEqual(o2.get()));
  auto a1 = NewAdvanceConfig(), a2 = NewAdvanceConfig();
  auto w1 = NewTimeBandwidth(), w2 = NewTimeBandwidth();
  w2->SetEnd(1);
  a1->SetTimeBandwidthSetting(std::vector<std::shared_ptr<TimeBandwidth>>{w1, w2});
  a2->SetTimeBandwidthSetting(std::vector<std::shared_ptr<TimeBandwidth>>{w2, w1});
  EXPECT_FALSE(a1->DeepEqual(a2.get()));
  auto r1 = NewTaskReport(), r2 = NewTaskReport();
  r1->SetReportName("Report");
  r2->SetReportName("report");
  EXPECT_FALSE(r1->DeepEqual(r2.get()));
  auto p1 = NewConvoyTaskProgress(), p2 = NewConvoyTaskProgress();
  p2->SetTransferCountSpeed(1);
  EXPECT_FALSE(p1->DeepEqual(p2.get()));
  auto filled = basicAbc();
  filled->SetBandwidth(5);
  filled->SetStorageClass(StorageClassDirective::Ia);
  filled->InitDefault();
  EXPECT_FALSE(filled->IsSetBandwidth() || filled->IsSetStorageClass() || filled->IsSetFailedNumToAbort() ||
               filled->IsSetEnableRangeCheck());
  EXPECT_EQ(filled->GetTaskName(), "");
}

TEST(OpenApiJSON, FormsAndRules) {
  // A reply without its report writes "TaskReport":null; the secret keys of
  // its source and target never reach the JSON.
  QueryDataMigrateTaskResp reply;
  reply.SetTaskID(7);
  auto access = NewBucketAccessConfig();
  access->SetAK(std::string("AKID"));
  access->SetSK(std::string("source-secret"));
  access->SetBucketName("src");
  auto osc = NewObjectSourceConfig();
  osc->SetBucketAccessConfig(access);
  auto src = NewSource();
  src->SetObjectSourceConfig(osc);
  reply.SetSource(src);
  auto target = NewTargetBucketConfig();
  target->SetSK(std::string("target-secret"));
  target->SetBucketName("dst");
  reply.SetTarget(target);
  reply.SetTaskProgress(NewConvoyTaskProgress());
  const std::string j = reply.MarshalJSON();
  EXPECT_NE(j.find(R"("TaskReport":null)"), std::string::npos) << j;
  EXPECT_EQ(j.find("SK"), std::string::npos) << j;
  EXPECT_EQ(j.find("secret"), std::string::npos) << j;
  EXPECT_NE(j.find(R"("AK":"AKID")"), std::string::npos) << j;
  EXPECT_EQ(j.substr(0, 60), R"({"CreateTime":"","TaskID":7,"TaskStatus":"Preparing","BasicC)");
  // A request carries its secret keys in; they stay in the record.
  CreateDataMigrateTaskReq in;
  ASSERT_FALSE(in.UnmarshalJSON(
      R"({"BasicConfig":{"TaskName":"t","SourceType":"StorageTypeObject"},"Source":{"ObjectSourceConfig":)"
      R"({"BucketAccessConfig":{"BucketName":"s","AK":"a","SK":"k1"},"ScanWithDelimiter":true}},)"
      R"("Target":{"BucketName":"d","SK":"k2"}})"));
  EXPECT_EQ(in.GetSource()->GetObjectSourceConfig()->GetBucketAccessConfig()->GetSK(), "k1");
  EXPECT_EQ(in.GetTarget()->GetSK(), "k2");

  struct Case {
    const char* type;
    std::string in;
    std::string out;  // "": the body fails
  };
  const std::vector<Case> cases = {
      {"list", R"({"TaskStatus":"Stopped"})", R"({"Offset":0,"TaskStatus":"Stopped"})"},
      {"list", R"({"TaskStatus":5})", ""},
      {"list", R"({"TaskStatus":"success"})", ""},
      {"list", R"({"TaskStatus":"\u003cUNSET\u003e"})", ""},
      {"list", R"({"Limit":0,"TaskStatus":"Preparing"})", R"({"Offset":0,"Limit":0,"TaskStatus":"Preparing"})"},
      {"list", R"({"Limit":null,"TaskStatus":null})", R"({"Offset":0})"},
      {"listresp", R"({"TaskList":[]})", R"({"Count":0,"Total":0})"},
      {"listresp", R"({"TaskList":[{"TaskID":1}],"Count":1})",
       R"({"TaskList":[{"CreateTime":"","TaskID":1,"TaskName":"","TaskStatus":"Preparing","TaskProgress":null}],"Count":1,"Total":0})"},
      {"basic", R"({"taskname":"t","Bandwidth":0,"Extra":1})",
       R"({"TaskName":"t","Bandwidth":0,"OverwritePolicy":"Force","SourceType":"StorageTypeObject"})"},
      {"basic", R"({"OverwritePolicy":1})", ""},
      {"basic", R"({"OverwritePolicy":"Everything"})", ""},
      {"basic", R"({"StorageClass":null})", R"({"TaskName":"","OverwritePolicy":"Force","SourceType":"StorageTypeObject"})"},
      {"basic", R"({"Bandwidth":1.5})", ""},
      {"req", "{}", R"({"BasicConfig":null,"Source":null,"Target":null})"},
      {"req", R"({"Target":{"BucketName":"d"}})", R"({"BasicConfig":null,"Source":null,"Target":{"BucketName":"d"}})"},
      {"req", R"({"AdvanceConfig":{"TimeBandwidthSetting":[]}})",
       R"({"BasicConfig":null,"AdvanceConfig":{},"Source":null,"Target":null})"},
      {"osc", R"({"PrefixList":[]})", R"({"BucketAccessConfig":null,"ScanWithDelimiter":false})"},
      {"osc", R"({"ScanWithDelimiter":"yes"})", ""},
      {"progress", R"({"TotalBytes":-1})",
       R"({"FailedBytes":0,"FailedObjects":0,"RemainingBytes":0,"RemainingObjects":0,"NotExistBytes":0,"NotExistObjectCount":0,)"
       R"("SkipBytes":0,"SkipObjectCount":0,"TotalBytes":-1,"TotalObjects":0,"TransferredBytes":0,"TransferredObjects":0,)"
       R"("TransferBytesSpeed":0,"TransferCountSpeed":0})"},
      {"resp", R"({"TaskID":7})", R"({"TaskID":7})"},
      {"stop", R"({"TaskID":"7"})", ""},
      {"access", R"({"Vendor":"StorageVendorBucketInventory"})", ""},
      {"access", R"({"Vendor":"StorageVendorURLAtEndPoint","SK":"k"})",
       R"({"BucketName":"","Vendor":"StorageVendorURLAtEndPoint"})"},
  };
  for (const auto& c : cases) {
    std::string t = c.type, out;
    convoy::Error err;
    auto run = [&](auto m) {
      err = m.UnmarshalJSON(c.in);
      if (!err) out = m.MarshalJSON();
    };
    if (t == "list") run(ListDataMigrateTaskReq());
    else if (t == "listresp") run(ListDataMigrateTaskResp());
    else if (t == "basic") run(BasicConfig());
    else if (t == "req") run(CreateDataMigrateTaskReq());
    else if (t == "osc") run(ObjectSourceConfig());
    else if (t == "progress") run(ConvoyTaskProgress());
    else if (t == "resp") run(CreateDataMigrateTaskResp());
    else if (t == "stop") run(StopDataMigrateTaskReq());
    else if (t == "access") run(BucketAccessConfig());
    EXPECT_EQ(!err, !c.out.empty()) << c.type << " " << c.in << ": " << err.Text();
    if (!err) {
      EXPECT_EQ(out, c.out) << c.type << " " << c.in;
    }
  }
  BasicConfig bad;
  EXPECT_EQ(bad.UnmarshalJSON(R"({"OverwritePolicy":"Everything"})").Text(), "not a valid OverwritePolicy string");
  BasicConfig unset;
  unset.SetOverwritePolicy(OverwritePolicy(7));
  EXPECT_NE(unset.MarshalJSON().find(R"("OverwritePolicy":"\u003cUNSET\u003e")"), std::string::npos);
  ListDataMigrateTaskReq stopped;
  ASSERT_FALSE(stopped.UnmarshalJSON(R"({"TaskStatus":"Stopped"})"));
  EXPECT_EQ(stopped.GetTaskStatus(), MigrateTaskState::Stopped);
}

}  // namespace
}  // namespace server
