// Task progress and control (round progress, the task view, query, list,
// connectivity check, stop and resume), service information and the
// account and device messages: byte layouts of both writers, what both
// readers accept and the texts they fail with, the text form and JSON.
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

std::shared_ptr<ObjectEndpoint> endpointOf(const std::string& bucket) {
  auto e = NewObjectEndpoint();
  e->SetBucketName(bucket);
  return e;
}

std::shared_ptr<MigrateTimeRange> range19(bool withProgress) {
  auto m = NewMigrateTimeRange();
  m->SetStartTime("2024-03-05 12:00:00");
  m->SetEndTime("2024-03-05 13:00:00");
  if (withProgress) m->SetProgress(NewIncreasesProgress());
  return m;
}

TEST(TaskControlCodec, ByteVectorsOfBothWriters) {
  auto info = NewObjectMigrateTaskInfo();
  auto entry = NewMigrateTaskInfo();
  ListMigrateTaskReq list;
  list.SetLimit(20);
  ListMigrateTaskReq filtered = list;
  filtered.SetTaskStatus(MigrateTaskState::Transferring);
  ListMigrateTaskResp emptyList;
  CheckObjectEndpointConnectReq check;
  CheckObjectEndpointConnectResp failed, ok;
  failed.SetStatus(ConnectStatus::ConnectFailed);
  StopMigrateTaskReq stop;
  stop.SetID(42);
  ResumeMigrateTaskReq resume;
  resume.SetID(-1);
  QueryObjectMigrateTaskReq query;
  query.SetID(42);
  QueryObjectMigrateTaskResp noInfo;
  DetectServerStatusResp busy;
  busy.SetStatus(ServerStatus::Busy);
  busy.SetMessage("ok");
  auto region = NewRegionMap();
  region->SetId("a");
  region->SetValue("b");
  ListRegionResp noRegions, oneRegion;
  oneRegion.SetRegions(std::vector<std::shared_ptr<RegionMap>>{region});
  GetDefaultNoxDomainResp domain;
  GetENITrustPolicyResp trust;
  GetPreSignURLListReq urls;
  urls.SetTaskID(1);
  urls.SetData(brisk::bthrift::Bytes(std::string("a\nb")));
  ListAccountResp accounts;
  SkipFailedReq skip;
  ListBucketsReq buckets;
  buckets.SetAK("a");
  buckets.SetSK("s");
  buckets.SetVendor(StorageVendor::StorageVendorS3);

  struct Vec {
    const char* name;
    Bytes fastOut, plainOut;
    std::string want;
    std::string wantPlain;  // empty: the fast writer's bytes
  };
  const std::string z = kZero8;
  const std::vector<Vec> vecs = {
      {"round counters", fast(*NewIncreasesProgress()), plain(*NewIncreasesProgress()),
       "0a0001" + z + "0a0002" + z + "0a0003" + z + "0a0004" + z + "0a0005" + z + "0a0006" + z + "00", ""},
      {"round without counters", fast(*range19(false)), plain(*range19(false)),
       "0b0001 00000013 323032342d30332d30352031323a30303a3030 0b0002 00000013 323032342d30332d30352031333a30303a3030 "
       "0c0003 00 00",
       ""},
      {"new task view", fast(*info), plain(*info),
       "0a0001" + z + "0a0002" + z + "0a0008" + z +
           "02001a 00 02001b 00 0b0003 00000000 0c0004 00 0c0005 00 080006 00000000 0b0007 00000000 00",
       "0a0001" + z + "0a0002" + z + "0b0003 00000000 0c0004 00 0c0005 00 080006 00000000 0b0007 00000000 0a0008" + z +
           "02001a 00 02001b 00 00"},
      {"new list entry", fast(*entry), plain(*entry),
       "0a0001" + z + "0a0002" + z +
           "02000c 00 0b0003 00000000 0b0004 00000000 0b0005 00000000 080006 00000000 0b0007 00000000 0b0008 00000000 "
           "0b0009 00000000 00",
       "0a0001" + z + "0a0002" + z +
           "0b0003 00000000 0b0004 00000000 0b0005 00000000 080006 00000000 0b0007 00000000 0b0008 00000000 "
           "0b0009 00000000 02000c 00 00"},
      {"list request", fast(list), plain(list), "080001 00000000 080002 00000014 00", ""},
      {"list request with filter", fast(filtered), plain(filtered), "080001 00000000 080002 00000014 080003 00000001 00", ""},
      {"empty list reply", fast(emptyList), plain(emptyList), "080002 00000000 0f0001 0c 00000000 00",
       "0f0001 0c 00000000 080002 00000000 00"},
      {"check without endpoints", fast(check), plain(check), "0c0001 00 0c0002 00 00", ""},
      {"check failed", fast(failed), plain(failed), "080001 00000001 00", ""},
      {"check ok", fast(ok), plain(ok), "080001 00000000 00", ""},
      {"stop", fast(stop), plain(stop), "0a0001 000000000000002a 00", ""},
      {"resume -1", fast(resume), plain(resume), "0a0001 ffffffffffffffff 00", ""},
      {"query", fast(query), plain(query), "0a0001 000000000000002a 00", ""},
      {"query reply without info", fast(noInfo), plain(noInfo), "0c0001 00 00", ""},
      {"server busy", fast(busy), plain(busy), "080001 00000001 0b0002 00000002 6f6b 00", ""},
      {"region", fast(*region), plain(*region), "0b0001 00000001 61 0b0002 00000001 62 00", ""},
      {"no regions", fast(noRegions), plain(noRegions), "0f0001 0c 00000000 00", ""},
      {"one region", fast(oneRegion), plain(oneRegion), "0f0001 0c 00000001 0b0001 00000001 61 0b0002 00000001 62 00 00", ""},
      {"empty domain", fast(domain), plain(domain), "0b0001 00000000 00", ""},
      {"empty trust policy", fast(trust), plain(trust), "0b0001 00000000 0b0002 00000000 00", ""},
      {"device type", fast(*NewDeviceInfo()), plain(*NewDeviceInfo()), "0b0001 00000000 0b0002 00000000 0f0003 0c 00000000 00", ""},
      {"field-less request", fast(DetectServerStatusReq()), plain(DetectServerStatusReq()), "00", ""},
      {"URL list request", fast(urls), plain(urls), "0a0001 0000000000000001 0b0002 00000003 610a62 00", ""},
      {"no accounts", fast(accounts), plain(accounts), "0f0001 0a 00000000 00", ""},
      {"skip failed", fast(skip), plain(skip), "080001 00000000 080002 00000000 080003 00000000 00", ""},
      {"bucket listing", fast(buckets), plain(buckets), "0b0001 00000001 61 0b0002 00000001 73 080003 00000001 00", ""},
  };
  for (const auto& v : vecs) {
    EXPECT_EQ(hexOf(v.fastOut), hexOf(hex(v.want))) << v.name;
    EXPECT_EQ(hexOf(v.plainOut), hexOf(hex(v.wantPlain.empty() ? v.want : v.wantPlain))) << v.name;
  }
  struct Size {
    int got, want;
  };
  for (const auto& s : std::vector<Size>{{NewIncreasesProgress()->BLength(), 67},
                                         {range19(true)->BLength(), 123},
                                         {range19(false)->BLength(), 57},
                                         {info->BLength(), 71},
                                         {entry->BLength(), 76},
                                         {stop.BLength(), 12},
                                         {resume.BLength(), 12},
                                         {emptyList.BLength(), 16},
                                         {check.BLength(), 9},
                                         {busy.BLength(), 17},
                                         {oneRegion.BLength(), 26},
                                         {NewDeviceInfo()->BLength(), 23}})
    EXPECT_EQ(s.got, s.want);
  // Progress adds 180 bytes to an entry, a retried name of n bytes 7 + n;
  // an empty one is written too.
  entry->SetProgress(NewTaskProgress());
  EXPECT_EQ(entry->BLength(), 76 + 180);
  entry->SetRetriedTaskName(std::string());
  EXPECT_EQ(entry->BLength(), 76 + 180 + 7);
  EXPECT_EQ(plain(*entry).size(), size_t(76 + 180 + 7));
  // Empty present windows add 8 bytes to the task view; a null window 9.
  info->SetRanges(std::vector<std::shared_ptr<TimeBandwidth>>{});
  EXPECT_NE(hexOf(fast(*info)).find("0f000a0c00000000"), std::string::npos);
  info->SetRanges(std::vector<std::shared_ptr<TimeBandwidth>>{nullptr});
  EXPECT_NE(hexOf(fast(*info)).find("0f000a0c0000000100"), std::string::npos);
  EXPECT_EQ(info->BLength(), 71 + 9);
  // An enumeration beyond 32 bits is written as its low 32 bits.
  auto wide = NewObjectMigrateTaskInfo();
  wide->SetTaskStatus(MigrateTaskState((int64_t(1) << 32) + 1));
  EXPECT_NE(hexOf(fast(*wide)).find("08000600000001"), std::string::npos);
  auto allowed = NewObjectMigrateTaskInfo();
  allowed->SetAllowFailedNum(0);
  EXPECT_NE(hexOf(fast(*allowed)).find("08000e00000000"), std::string::npos);
}

TEST(TaskControlCodec, EveryRecordFollowsTheFieldOrderAndRequiredRules) {
  struct Rule {
    const brisk::bthrift::StructDesc& d;
    std::vector<int> fastOrder, required;
  };
  const std::vector<Rule> rules = {
      {TaskProgress::Descriptor(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 17}, {}},
      {IncreasesProgress::Descriptor(), {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
      {MigrateTimeRange::Descriptor(), {1, 2, 3}, {1, 2, 3}},
      {ObjectMigrateTaskInfo::Descriptor(),
       {1, 2, 8, 14, 15, 16, 19, 23, 24, 25, 26, 27, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 17, 18, 20, 21, 22},
       {26, 27}},
      {QueryObjectMigrateTaskReq::Descriptor(), {1}, {}},
      {QueryObjectMigrateTaskResp::Descriptor(), {1}, {}},
      {MigrateTaskInfo::Descriptor(), {1, 2, 12, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {12}},
      {ListMigrateTaskReq::Descriptor(), {1, 2, 3}, {}},
      {ListMigrateTaskResp::Descriptor(), {2, 1}, {}},
      {CheckObjectEndpointConnectReq::Descriptor(), {1, 2, 3}, {1, 2}},
      {CheckObjectEndpointConnectResp::Descriptor(), {1}, {1}},
      {StopMigrateTaskReq::Descriptor(), {1}, {}},
      {ResumeMigrateTaskReq::Descriptor(), {1}, {}},
      {DetectServerStatusReq::Descriptor(), {}, {}},
      {DetectServerStatusResp::Descriptor(), {1, 2}, {}},
      {RegionMap::Descriptor(), {1, 2}, {}},
      {ListRegionResp::Descriptor(), {1}, {}},
      {GetDefaultNoxDomainResp::Descriptor(), {1}, {}},
      {GetENITrustPolicyResp::Descriptor(), {1, 2}, {1, 2}},
      {ListAccountResp::Descriptor(), {1}, {1}},
      {GetPreSignUrlReq::Descriptor(), {1}, {1}},
      {GetPreSignUrlResp::Descriptor(), {1, 2}, {1, 2}},
      {GetPreSignURLListReq::Descriptor(), {1, 2}, {1}},
      {GetPreSignURLListResp::Descriptor(), {1, 2}, {1}},
      {SkipFailedReq::Descriptor(), {1, 2, 3}, {1, 2, 3}},
      {SkipFailedResp::Descriptor(), {1}, {}},
      {ListBucketsReq::Descriptor(), {1, 2, 3}, {1, 2, 3}},
      {BucketInfo::Descriptor(), {1, 2, 3}, {1, 2, 3}},
      {ListBucketsResp::Descriptor(), {1}, {}},
      {DeviceCount::Descriptor(), {3, 1, 2}, {1, 2, 3}},
      {DeviceInfo::Descriptor(), {1, 2, 3}, {1, 2, 3}},
      {QueryDeviceOverviewResp::Descriptor(), {1}, {}},
  };
  for (const auto& r : rules) {
    EXPECT_EQ(fastOrderIds(r.d), r.fastOrder) << r.d.typeName;
    EXPECT_EQ(requiredIds(r.d), r.required) << r.d.typeName;
  }
  EXPECT_EQ(ListMigrateTaskResp::FieldIDToName(2), "total");
  EXPECT_EQ(ObjectMigrateTaskInfo::FieldIDToName(27), "IsReportReady");
  EXPECT_EQ(ObjectMigrateTaskInfo::Descriptor().fields[9].sparrowTag, "10,optional,list<TimeBandwidth>");
  EXPECT_EQ(TaskProgress::Descriptor().fields[0].sparrowTag, "1,default,i64");
}

// What both readers refuse, with the same texts.
TEST(TaskControlCodec, ReadersRefuseAlike) {
  const std::string z = kZero8;
  const std::string ep = "0b0005 00000000 080006 00000000 00";  // an endpoint with its required fields
  const std::string flags = "02001a 01 02001b 01";
  const std::string info = "*server.ObjectMigrateTaskInfo ";
  struct Case {
    const char* name;
    convoy::Error got;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"counters: nothing", readAll<IncreasesProgress>(hex("00")), "required field ObjOK is not set"},
      {"counters: without 2 and 5",
       readAll<IncreasesProgress>(hex("0a0001" + z + "0a0003" + z + "0a0004" + z + "0a0006" + z + "00")),
       "required field ObjFailed is not set"},
      {"counters: total as i32",
       readAll<IncreasesProgress>(hex("0a0001" + z + "0a0002" + z + "080003 00000000 0a0004" + z + "0a0005" + z + "0a0006" + z + "00")),
       "required field ObjTotal is not set"},
      {"counters in another order",
       readAll<IncreasesProgress>(hex("0a0006" + z + "0a0005" + z + "0a0004" + z + "0a0003" + z + "0a0002" + z + "0a0001" + z + "00")),
       ""},
      {"round: nothing", readAll<MigrateTimeRange>(hex("00")), "required field StartTime is not set"},
      {"round: null counters", readAll<MigrateTimeRange>(fast(*range19(false))),
       "*server.MigrateTimeRange read field 3 'Progress' error: required field ObjOK is not set"},
      {"task view: nothing", readAll<ObjectMigrateTaskInfo>(hex("00")), "required field IsForbiddenRangeCheck is not set"},
      {"task view: 26 only", readAll<ObjectMigrateTaskInfo>(hex("02001a 00 00")), "required field IsReportReady is not set"},
      {"task view: 27 only", readAll<ObjectMigrateTaskInfo>(hex("02001b 00 00")),
       "required field IsForbiddenRangeCheck is not set"},
      {"task view: 27 as i32", readAll<ObjectMigrateTaskInfo>(hex("02001a 00 08001b 00000001 00")),
       "required field IsReportReady is not set"},
      {"task view: 26 as i32", readAll<ObjectMigrateTaskInfo>(hex("08001a 00000001 02001b 00 00")),
       "required field IsForbiddenRangeCheck is not set"},
      {"task view: directive as i64, ids 0, 28, -1, source as string",
       readAll<ObjectMigrateTaskInfo>(hex("0a0014 0000000000000001 0b0000 00000000 02001c 01 08ffff 00000000 0b0004 00000000 " +
                                          flags + " 00")),
       ""},
      {"task view: null round", readAll<ObjectMigrateTaskInfo>(hex("0f000d 0c 00000001 00 " + flags + " 00")),
       info + "read field 13 'MigrateTimes' error: required field StartTime is not set"},
      {"task view: source without bucket", readAll<ObjectMigrateTaskInfo>(hex("0c0004 00 " + flags + " 00")),
       info + "read field 4 'Source' error: required field BucketName is not set"},
      {"task view: cut in a window list", readAll<ObjectMigrateTaskInfo>(hex("0f000a 0c 7fffffff 00")),
       info + "read field 10 'Ranges' error: *server.TimeBandwidth read field 0 begin error: [ReadByte] buf length less than 1"},
      {"query reply: null info", readAll<QueryObjectMigrateTaskResp>(hex("0c0001 00 00")),
       "*server.QueryObjectMigrateTaskResp read field 1 'Info' error: required field IsForbiddenRangeCheck is not set"},
      {"query: id as i32 skipped", readAll<QueryObjectMigrateTaskReq>(hex("080001 00000005 00")), ""},
      {"entry: no field 12", readAll<MigrateTaskInfo>(hex("0a0001 0000000000000001 00")), "required field IsReportReady is not set"},
      {"entry: field 12 as i32", readAll<MigrateTaskInfo>(hex("08000c 00000001 00")), "required field IsReportReady is not set"},
      {"entry: field 12 alone", readAll<MigrateTaskInfo>(hex("02000c 01 00")), ""},
      {"entry: cut in progress", readAll<MigrateTaskInfo>(hex("0c000b 0a0001 0000")),
       "*server.MigrateTaskInfo read field 11 'Progress' error: *server.TaskProgress read field 1 'TotalBytes' error: "
       "[ReadI64] buf length less than 8"},
      {"list reply: null entry", readAll<ListMigrateTaskResp>(hex("0f0001 0c 00000002 02000c 01 00 00 00")),
       "*server.ListMigrateTaskResp read field 1 'Infos' error: required field IsReportReady is not set"},
      {"list reply: negative count", readAll<ListMigrateTaskResp>(hex("0f0001 0c ffffffff")),
       "*server.ListMigrateTaskResp read field 1 'Infos' error: Invalid data length"},
      {"list reply: i32 elements, count 0", readAll<ListMigrateTaskResp>(hex("0f0001 08 00000000 00")), ""},
      {"list reply: total cut", readAll<ListMigrateTaskResp>(hex("080002 0000")),
       "*server.ListMigrateTaskResp read field 2 'total' error: [ReadI32] buf length less than 4"},
      {"check: nothing", readAll<CheckObjectEndpointConnectReq>(hex("00")), "required field SrcEndpoint is not set"},
      {"check: source only", readAll<CheckObjectEndpointConnectReq>(hex("0c0001 " + ep + " 00")),
       "required field DestEndpoint is not set"},
      {"check: source as string", readAll<CheckObjectEndpointConnectReq>(hex("0b0001 00000000 0c0002 " + ep + " 00")),
       "required field SrcEndpoint is not set"},
      {"check: null endpoints", readAll<CheckObjectEndpointConnectReq>(hex("0c0001 00 0c0002 00 00")),
       "*server.CheckObjectEndpointConnectReq read field 1 'SrcEndpoint' error: required field BucketName is not set"},
      {"check: both endpoints", readAll<CheckObjectEndpointConnectReq>(hex("0c0001 " + ep + " 0c0002 " + ep + " 00")), ""},
      {"check reply: nothing", readAll<CheckObjectEndpointConnectResp>(hex("00")), "required field Status is not set"},
      {"stop: cut in the id", readAll<StopMigrateTaskReq>(hex("0a0001 0000000000")),
       "*server.StopMigrateTaskReq read field 1 'ID' error: [ReadI64] buf length less than 8"},
      {"resume: cut in the id", readAll<ResumeMigrateTaskReq>(hex("0a0001 0000000000")),
       "*server.ResumeMigrateTaskReq read field 1 'ID' error: [ReadI64] buf length less than 8"},
      {"stop: nothing", readAll<StopMigrateTaskReq>(hex("00")), ""},
      {"trust: field 2 only", readAll<GetENITrustPolicyResp>(hex("0b0002 00000000 00")), "required field ENIPolicy is not set"},
      {"trust: without field 2", readAll<GetENITrustPolicyResp>(hex("0b0001 00000000 00")), "required field RoleTrust is not set"},
      {"trust: 2 then 1", readAll<GetENITrustPolicyResp>(hex("0b0002 00000000 0b0001 00000000 00")), ""},
      {"field-less: bad type", readAll<DetectServerStatusReq>(hex("050001 00")),
       "*server.DetectServerStatusReq skip field type 5 errorunknown data type 5"},
      {"field-less: anything else skipped", readAll<ListAccountReq>(hex("0b0001 00000001 61 0c0002 00 00")), ""},
      {"devices: nothing", readAll<DeviceInfo>(hex("00")), "required field DeviceTypeLabel is not set"},
      {"devices: count without remain",
       readAll<DeviceInfo>(hex("0b0001 00000000 0b0002 00000000 0f0003 0c 00000001 0b0001 00000000 0b0002 00000000 00 00")),
       "*server.DeviceInfo read field 3 'DeviceCounts' error: required field Remain is not set"},
      {"accounts: nothing", readAll<ListAccountResp>(hex("00")), "required field AccountIDs is not set"},
      {"URL list: no task", readAll<GetPreSignURLListReq>(hex("0b0002 00000000 00")), "required field TaskID is not set"},
      {"URL list reply: no data", readAll<GetPreSignURLListResp>(hex("0b0002 00000000 00")), "required field Data is not set"},
      {"skip failed: no task", readAll<SkipFailedReq>(hex("080001 00000000 080003 00000000 00")),
       "required field TaskID is not set"},
      {"buckets: vendor missing", readAll<ListBucketsReq>(hex("0b0001 00000000 0b0002 00000000 00")),
       "required field Vendor is not set"},
      {"bucket: endpoint missing", readAll<BucketInfo>(hex("0b0001 00000000 0b0002 00000000 00")),
       "required field EndPoint is not set"},
      {"pre-signed URL: nothing", readAll<GetPreSignUrlReq>(hex("00")), "required field Region is not set"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.Text(), c.want) << c.name;
    if (c.got) {
      EXPECT_EQ(pe::TypeId(c.got), pe::InvalidData) << c.name;
    }
  }
}

// What the readers leave in the record, and the fields they read.
TEST(TaskControlCodec, ReaderSemantics) {
  // The 71 bytes of a new task view: fields 1, 2, 8, 26, 27 and 3 are read,
  // then Source fails; nothing after it is touched.
  auto start = NewObjectMigrateTaskInfo();
  start->SetID(5);
  start->SetAccountId(5);
  start->SetBandwidth(5);
  start->SetIsForbiddenRangeCheck(true);
  start->SetIsReportReady(true);
  start->SetTaskName("x");
  start->SetCreateTime("y");
  start->SetTaskStatus(MigrateTaskState::Success);
  start->SetEndTime(std::string("kept"));
  ObjectMigrateTaskInfo f = *start;
  auto s = f.FastRead(fast(*NewObjectMigrateTaskInfo()));
  EXPECT_EQ(s.err.Text(), "*server.ObjectMigrateTaskInfo read field 4 'Source' error: required field BucketName is not set");
  EXPECT_EQ(s.n, 51);
  EXPECT_EQ(f.GetID(), 0);
  EXPECT_EQ(f.GetAccountId(), 0);
  EXPECT_EQ(f.GetBandwidth(), 0);
  EXPECT_FALSE(f.GetIsForbiddenRangeCheck());
  EXPECT_FALSE(f.GetIsReportReady());
  EXPECT_EQ(f.GetTaskName(), "");
  EXPECT_EQ(f.GetCreateTime(), "y");
  EXPECT_EQ(f.GetTaskStatus(), MigrateTaskState::Success);
  EXPECT_FALSE(f.IsSetSource());
  ObjectMigrateTaskInfo p = *start;
  bt::MemoryProtocol proto(plain(*NewObjectMigrateTaskInfo()));
  EXPECT_EQ(p.Read(proto).Text(), s.err.Text());
  ASSERT_TRUE(p.IsSetSource());
  EXPECT_TRUE(p.GetSource()->DeepEqual(NewObjectEndpoint().get()));

  // Fields 26 and 27 alone leave every other field as it was; unknown ids,
  // a directive as i64 and a source as string are skipped.
  ObjectMigrateTaskInfo fr, pr;
  ASSERT_FALSE(readAll<ObjectMigrateTaskInfo>(hex("0a0014 0000000000000001 0b0004 00000000 02001a 01 02001b 00 00"), &fr, &pr, *start));
  EXPECT_EQ(fr.GetEndTime(), "kept");
  EXPECT_EQ(fr.GetID(), 5);
  EXPECT_FALSE(fr.IsSetDirective());
  EXPECT_EQ(fr.GetDirective(), StorageClassDirective::Standard);
  EXPECT_TRUE(fr.GetIsForbiddenRangeCheck());
  EXPECT_FALSE(fr.GetIsReportReady());
  // A status of ffffffff is -1; windows announced as i32 are still windows.
  ASSERT_FALSE(readAll<ObjectMigrateTaskInfo>(
      hex("080006 ffffffff 0f000a 08 00000001 080001 00000001 00 02001a 00 02001b 00 00"), &fr));
  EXPECT_EQ(int64_t(fr.GetTaskStatus()), -1);
  ASSERT_EQ(fr.GetRanges().size(), 1u);
  EXPECT_EQ(fr.GetRanges()[0]->GetStart(), 1);
  // A null window reads back as a zero window: no longer equal to what was written.
  auto nullWindow = NewObjectMigrateTaskInfo();
  nullWindow->SetSource(endpointOf("a"));
  nullWindow->SetTarget(endpointOf("b"));
  nullWindow->SetRanges(std::vector<std::shared_ptr<TimeBandwidth>>{nullptr});
  ASSERT_FALSE(readAll<ObjectMigrateTaskInfo>(fast(*nullWindow), &fr));
  ASSERT_EQ(fr.GetRanges().size(), 1u);
  EXPECT_TRUE(fr.GetRanges()[0]->DeepEqual(NewTimeBandwidth().get()));
  EXPECT_FALSE(fr.DeepEqual(nullWindow.get()));
  // A null round fails, leaving a present, empty list of rounds in both readers.
  readAll<ObjectMigrateTaskInfo>(hex("0f000d 0c 00000001 00 02001a 01 02001b 01 00"), &fr, &pr);
  EXPECT_TRUE(fr.IsSetMigrateTimes());
  EXPECT_TRUE(fr.GetMigrateTimes().empty());
  EXPECT_TRUE(pr.IsSetMigrateTimes());

  // A round with null counters: the plain reader keeps a zero counter
  // record, the fast reader the earlier (null) one.
  MigrateTimeRange rf, rp;
  readAll<MigrateTimeRange>(fast(*range19(false)), &rf, &rp);
  EXPECT_FALSE(rf.IsSetProgress());
  ASSERT_TRUE(rp.IsSetProgress());
  EXPECT_TRUE(rp.GetProgress()->DeepEqual(NewIncreasesProgress().get()));
  // The query reply likewise.
  QueryObjectMigrateTaskResp qf, qp;
  readAll<QueryObjectMigrateTaskResp>(hex("0c0001 00 00"), &qf, &qp);
  EXPECT_FALSE(qf.IsSetInfo());
  EXPECT_TRUE(qp.IsSetInfo());
  // A failing progress record in an entry: fast keeps it unset, plain holds what was read.
  MigrateTaskInfo ef, epl;
  readAll<MigrateTaskInfo>(hex("0c000b 0a0001 0000000000000007 0a0002 0000"), &ef, &epl);
  EXPECT_FALSE(ef.IsSetProgress());
  ASSERT_TRUE(epl.IsSetProgress());
  EXPECT_EQ(epl.GetProgress()->TotalBytes, 7);

  // The list reply: a null entry fails and keeps the entries before it; a
  // negative count keeps the list held before; either field order reads.
  ListMigrateTaskResp lf, lp;
  readAll<ListMigrateTaskResp>(hex("0f0001 0c 00000002 02000c 01 00 00 00"), &lf, &lp);
  EXPECT_EQ(lf.GetInfos().size(), 1u);
  EXPECT_EQ(lp.GetInfos().size(), 1u);
  ListMigrateTaskResp held;
  held.SetInfos(std::vector<std::shared_ptr<MigrateTaskInfo>>{NewMigrateTaskInfo(), NewMigrateTaskInfo()});
  readAll<ListMigrateTaskResp>(hex("0f0001 0c ffffffff"), &lf, &lp, held);
  EXPECT_EQ(lf.GetInfos().size(), 2u);
  EXPECT_EQ(lp.GetInfos().size(), 2u);
  ListMigrateTaskResp reply;
  reply.SetInfos(std::vector<std::shared_ptr<MigrateTaskInfo>>{NewMigrateTaskInfo()});
  reply.SetTotal(9);
  for (const Bytes& b : {fast(reply), plain(reply)}) {
    ASSERT_FALSE(readAll<ListMigrateTaskResp>(b, &lf));
    EXPECT_TRUE(lf.DeepEqual(&reply));
  }
  EXPECT_NE(fast(reply), plain(reply));
  EXPECT_EQ(fast(reply).size(), plain(reply).size());
  // A filter of 9 reads as a set filter that names no state.
  ListMigrateTaskReq q;
  ASSERT_FALSE(readAll<ListMigrateTaskReq>(hex("080003 00000009 00"), &q));
  EXPECT_TRUE(q.IsSetTaskStatus());
  EXPECT_EQ(String(q.GetTaskStatus()), "<UNSET>");

  // Null endpoints: the plain reader keeps a new empty endpoint, the fast one the earlier reference.
  CheckObjectEndpointConnectReq start2, cf, cp;
  start2.SetSrcEndpoint(endpointOf("old"));
  readAll<CheckObjectEndpointConnectReq>(hex("0c0001 00 0c0002 00 00"), &cf, &cp, start2);
  EXPECT_EQ(cf.GetSrcEndpoint()->GetBucketName(), "old");
  EXPECT_EQ(cp.GetSrcEndpoint()->GetBucketName(), "");
  // Status ffffffff is -1; a wider value travels as its low bits.
  CheckObjectEndpointConnectResp st;
  ASSERT_FALSE(readAll<CheckObjectEndpointConnectResp>(hex("080001 ffffffff 00"), &st));
  EXPECT_EQ(int64_t(st.GetStatus()), -1);
  st.SetStatus(ConnectStatus((int64_t(1) << 32) + 1));
  ASSERT_FALSE(readAll<CheckObjectEndpointConnectResp>(fast(st), &st));
  EXPECT_EQ(st.GetStatus(), ConnectStatus::ConnectFailed);
  // Stop and resume read each other's bytes; an i32 id is skipped (8 bytes read).
  ResumeMigrateTaskReq res;
  StopMigrateTaskReq stop;
  stop.SetID(77);
  ASSERT_FALSE(readAll<ResumeMigrateTaskReq>(fast(stop), &res));
  EXPECT_EQ(res.GetID(), 77);
  StopMigrateTaskReq keep;
  keep.SetID(3);
  EXPECT_EQ(keep.FastRead(hex("080001 00000005 00")).n, 8);
  EXPECT_EQ(keep.GetID(), 3);
  // A region id as i32 is skipped, keeping the earlier value; a null list
  // reads back present and empty, equal to the null one.
  RegionMap rm;
  rm.SetId("kept");
  ASSERT_FALSE(readAll<RegionMap>(hex("080001 00000001 00"), &rm, nullptr, rm));
  EXPECT_EQ(rm.GetId(), "kept");
  ListRegionResp nr, back;
  ASSERT_FALSE(readAll<ListRegionResp>(fast(nr), &back));
  EXPECT_TRUE(back.Regions.IsPresent());
  EXPECT_TRUE(back.DeepEqual(&nr));
  ASSERT_FALSE(readAll<ListRegionResp>(hex("0f0001 0b 00000001 0b0001 00000001 61 00 00"), &back));
  EXPECT_EQ(back.GetRegions()[0]->GetId(), "a");
  // A null region map reads back as two empty texts, not as null.
  const RegionMap* none = nullptr;
  RegionMap fromNull;
  ASSERT_FALSE(readAll<RegionMap>(fast(none), &fromNull));
  EXPECT_FALSE(bt::DeepEqualOf<RegionMap>(&fromNull, nullptr));
  // A field-less record reads its one stop byte.
  EXPECT_EQ(QueryDeviceOverviewReq().FastRead(hex("00")).n, 1);
  // The pre-signed URL list's bytes come back as they were.
  GetPreSignURLListReq u;
  ASSERT_FALSE(readAll<GetPreSignURLListReq>(hex("0a0001 0000000000000001 0b0002 00000003 610a62 00"), &u));
  EXPECT_EQ(std::string(*u.Data), "a\nb");
}

TEST(TaskControlText, PrintedForms) {
  ListMigrateTaskReq list;
  list.SetLimit(20);
  list.SetTaskStatus(MigrateTaskState::Transferring);
  QueryObjectMigrateTaskReq query;
  query.SetID(42);
  StopMigrateTaskReq stop;
  stop.SetID(42);
  ResumeMigrateTaskReq resume;
  resume.SetID(-3);
  DetectServerStatusResp seven;
  seven.SetStatus(ServerStatus(7));
  ListBucketsReq buckets;
  buckets.SetAK("ak");
  buckets.SetSK("very-secret-key");
  buckets.SetVendor(StorageVendor::StorageVendorS3);
  auto region = NewRegionMap();
  region->SetId("a");
  region->SetValue("b");
  const MigrateTimeRange* none = nullptr;
  struct T {
    std::string got, want;
  };
  const std::vector<T> texts = {
      {NewObjectMigrateTaskInfo()->String(),
       "ObjectMigrateTaskInfo({ID:0 AccountId:0 TaskName: Source:<nil> Target:<nil> TaskStatus:Preparing CreateTime: "
       "Bandwidth:0 Increase:<nil> Ranges:[] Progress:<nil> EndTime:<nil> MigrateTimes:[] AllowFailedNum:<nil> "
       "MaxWorkerNum:<nil> BurstPerWorker:<nil> RenameRule:<nil> RetriedTaskName:<nil> SkipArchiveObject:<nil> "
       "Directive:<nil> ProcessSpeed:<nil> PrivateLinkMeta:<nil> KeepLastModified:<nil> IsURLTryRangeGet:<nil> "
       "IsFileBktScan:<nil> IsForbiddenRangeCheck:false IsReportReady:false})"},
      {range19(true)->String(),
       "MigrateTimeRange({StartTime:2024-03-05 12:00:00 EndTime:2024-03-05 13:00:00 Progress:IncreasesProgress({ObjOK:0 "
       "ObjFailed:0 ObjTotal:0 ByteOK:0 ByteFailed:0 ByteTotal:0})})"},
      {range19(false)->String(), "MigrateTimeRange({StartTime:2024-03-05 12:00:00 EndTime:2024-03-05 13:00:00 Progress:<nil>})"},
      {query.String(), "QueryObjectMigrateTaskReq({ID:42})"},
      {QueryObjectMigrateTaskResp().String(), "QueryObjectMigrateTaskResp({Info:<nil>})"},
      {list.String(), "ListMigrateTaskReq({Offset:0 Limit:20 TaskStatus:Transferring})"},
      {ListMigrateTaskResp().String(), "ListMigrateTaskResp({Infos:[] Total:0})"},
      {NewMigrateTaskInfo()->String(),
       "MigrateTaskInfo({ID:0 AccountId:0 TaskName: TaskType: Region: TaskStatus:Preparing CreateTime: BucketName: "
       "ReportName: RetriedTaskName:<nil> Progress:<nil> IsReportReady:false})"},
      {CheckObjectEndpointConnectReq().String(),
       "CheckObjectEndpointConnectReq({SrcEndpoint:<nil> DestEndpoint:<nil> PrivateLinkMeta:<nil>})"},
      {CheckObjectEndpointConnectResp().String(), "CheckObjectEndpointConnectResp({Status:ConnectOK})"},
      {stop.String(), "StopMigrateTaskReq({ID:42})"},
      {resume.String(), "ResumeMigrateTaskReq({ID:-3})"},
      {DetectServerStatusReq().String(), "DetectServerStatusReq({})"},
      {DetectServerStatusResp().String(), "DetectServerStatusResp({Status:Idle Message:})"},
      {seven.String(), "DetectServerStatusResp({Status:<UNSET> Message:})"},
      {region->String(), "RegionMap({Id:a Value:b})"},
      {buckets.String(), "ListBucketsReq({AK:ak SK: Vendor:StorageVendorS3})"},
      {NewDeviceInfo()->String(), "DeviceInfo({DeviceTypeLabel: DeviceTypeName: DeviceCounts:[]})"},
      {bt::StringOf(none), "<nil>"},
  };
  for (const auto& t : texts) EXPECT_EQ(t.got, t.want);

  // Equality: null and empty lists are equal; an unset directive differs
  // from Standard; unset progress differs from zero progress.
  ListMigrateTaskResp a, b;
  b.SetInfos(std::vector<std::shared_ptr<MigrateTaskInfo>>{});
  EXPECT_TRUE(a.DeepEqual(&b));
  auto x = NewObjectMigrateTaskInfo(), y = NewObjectMigrateTaskInfo();
  EXPECT_TRUE(x->DeepEqual(y.get()));
  y->SetDirective(StorageClassDirective::Standard);
  EXPECT_FALSE(x->DeepEqual(y.get()));
  EXPECT_EQ(x->GetDirective(), y->GetDirective());
  auto e1 = NewMigrateTaskInfo(), e2 = NewMigrateTaskInfo();
  e2->SetProgress(NewTaskProgress());
  EXPECT_FALSE(e1->DeepEqual(e2.get()));
  auto r1 = range19(false), r2 = range19(false);
  EXPECT_TRUE(r1->DeepEqual(r2.get()));
  r2->SetProgress(NewIncreasesProgress());
  EXPECT_FALSE(r1->DeepEqual(r2.get()));
  CheckObjectEndpointConnectReq c1, c2;
  c1.SetSrcEndpoint(endpointOf("s"));
  c2.SetSrcEndpoint(endpointOf("s"));
  EXPECT_TRUE(c1.DeepEqual(&c2));
  c2.SetPrivateLinkMeta(NewPrivateLinkMeta());
  EXPECT_FALSE(c1.DeepEqual(&c2));
}

TEST(TaskControlJSON, FormsAndRules) {
  auto entry = NewMigrateTaskInfo();
  entry->SetRetriedTaskName(std::string());
  ListMigrateTaskResp emptyInfos;
  emptyInfos.SetInfos(std::vector<std::shared_ptr<MigrateTaskInfo>>{});
  ListRegionResp emptyRegions;
  emptyRegions.SetRegions(std::vector<std::shared_ptr<RegionMap>>{});
  GetPreSignURLListReq urls;
  urls.SetData(brisk::bthrift::Bytes(std::string("a\nb")));
  GetPreSignURLListReq emptyData;
  emptyData.SetData(brisk::bthrift::Bytes());
  struct W {
    std::string got, want;
  };
  const std::vector<W> writes = {
      {NewObjectMigrateTaskInfo()->MarshalJSON(),
       R"({"ID":0,"AccountId":0,"TaskName":"","Source":null,"Target":null,"TaskStatus":"Preparing","CreateTime":"",)"
       R"("Bandwidth":0,"IsForbiddenRangeCheck":false,"IsReportReady":false})"},
      {NewMigrateTaskInfo()->MarshalJSON(),
       R"({"ID":0,"AccountId":0,"TaskName":"","TaskType":"","Region":"","TaskStatus":"Preparing","CreateTime":"",)"
       R"("BucketName":"","ReportName":"","IsReportReady":false})"},
      {entry->MarshalJSON(),
       R"({"ID":0,"AccountId":0,"TaskName":"","TaskType":"","Region":"","TaskStatus":"Preparing","CreateTime":"",)"
       R"("BucketName":"","ReportName":"","RetriedTaskName":"","IsReportReady":false})"},
      {NewMigrateTimeRange()->MarshalJSON(), R"({"StartTime":"","EndTime":"","Progress":null})"},
      {ListMigrateTaskResp().MarshalJSON(), R"({"Infos":null,"total":0})"},
      {emptyInfos.MarshalJSON(), R"({"Infos":[],"total":0})"},
      {QueryObjectMigrateTaskResp().MarshalJSON(), R"({"Info":null})"},
      {ListMigrateTaskReq().MarshalJSON(), R"({"Offset":0,"Limit":0})"},
      {CheckObjectEndpointConnectReq().MarshalJSON(), R"({"SrcEndpoint":null,"DestEndpoint":null})"},
      {CheckObjectEndpointConnectResp().MarshalJSON(), R"({"Status":"ConnectOK"})"},
      {DetectServerStatusResp().MarshalJSON(), R"({"Status":"Idle","Message":""})"},
      {ListRegionResp().MarshalJSON(), R"({"Regions":null})"},
      {emptyRegions.MarshalJSON(), R"({"Regions":[]})"},
      {DetectServerStatusReq().MarshalJSON(), "{}"},
      {urls.MarshalJSON(), R"({"TaskID":0,"Data":"YQpi"})"},
      {GetPreSignURLListReq().MarshalJSON(), R"({"TaskID":0})"},
      {emptyData.MarshalJSON(), R"({"TaskID":0})"},
      {ListAccountResp().MarshalJSON(), R"({"AccountIDs":null})"},
      {NewDeviceInfo()->MarshalJSON(), R"({"DeviceTypeLabel":"","DeviceTypeName":"","DeviceCounts":null})"},
  };
  for (const auto& w : writes) EXPECT_EQ(w.got, w.want);

  struct Case {
    const char* type;
    std::string in;
    std::string out;  // "": the body fails
  };
  const std::vector<Case> cases = {
      {"list", R"({"TaskStatus":"Stopped","offset":5})", R"({"Offset":5,"Limit":0,"TaskStatus":"Stopped"})"},
      {"list", R"({"TaskStatus":5})", ""},
      {"list", R"({"TaskStatus":null})", R"({"Offset":0,"Limit":0})"},
      {"list", R"({"Offset":2147483648})", ""},
      {"listresp", R"({"total":3,"Infos":[{"ID":1,"IsReportReady":true}]})",
       R"({"Infos":[{"ID":1,"AccountId":0,"TaskName":"","TaskType":"","Region":"","TaskStatus":"Preparing",)"
       R"("CreateTime":"","BucketName":"","ReportName":"","IsReportReady":true}],"total":3})"},
      {"listresp", R"({"Total":3,"Infos":[null]})", R"({"Infos":[null],"total":3})"},
      {"status", R"({"Status":"Busy"})", R"({"Status":"Busy","Message":""})"},
      {"status", R"({"Status":"Faulty","Status":null})", R"({"Status":"Faulty","Message":""})"},
      {"status", R"({"status":1})", ""},
      {"status", R"({"Status":"faulty"})", ""},
      {"check", R"({"Status":"ConnectFailed"})", R"({"Status":"ConnectFailed"})"},
      {"check", R"({"Status":"Bad"})", ""},
      {"stop", R"({"id":7})", R"({"ID":7})"},
      {"stop", R"({"ID":"7"})", ""},
      {"stop", "{}", R"({"ID":0})"},
      {"urls", R"({"TaskID":1,"Data":"YQpi"})", R"({"TaskID":1,"Data":"YQpi"})"},
      {"urls", R"({"Data":"not base64!"})", ""},
      {"urls", R"({"Data":null})", R"({"TaskID":0})"},
      {"request", R"({"anything":[1,{"x":null}]})", "{}"},
      {"accounts", R"({"AccountIDs":[1,-2]})", R"({"AccountIDs":[1,-2]})"},
      {"accounts", R"({"AccountIDs":[1.5]})", ""},
  };
  for (const auto& c : cases) {
    std::string t = c.type, out;
    convoy::Error err;
    auto run = [&](auto m) {
      err = m.UnmarshalJSON(c.in);
      if (!err) out = m.MarshalJSON();
    };
    if (t == "list") run(ListMigrateTaskReq());
    else if (t == "listresp") run(ListMigrateTaskResp());
    else if (t == "status") run(DetectServerStatusResp());
    else if (t == "check") run(CheckObjectEndpointConnectResp());
    else if (t == "stop") run(StopMigrateTaskReq());
    else if (t == "urls") run(GetPreSignURLListReq());
    else if (t == "request") run(DetectServerStatusReq());
    else if (t == "accounts") run(ListAccountResp());
    EXPECT_EQ(!err, !c.out.empty()) << c.type << " " << c.in << ": " << err.Text();
    if (!err) {
      EXPECT_EQ(out, c.out) << c.type << " " << c.in;
    }
  }
  GetPreSignURLListReq u;
  ASSERT_FALSE(u.UnmarshalJSON(R"({"Data":"YQpi"})"));
  EXPECT_EQ(std::string(*u.Data), "a\nb");
  // An unnamed status escapes its angle brackets.
  DetectServerStatusResp seven;
  seven.SetStatus(ServerStatus(7));
  EXPECT_EQ(seven.MarshalJSON(), R"({"Status":"\u003cUNSET\u003e","Message":""})");
  // The list reply's JSON round-trips a reply with entries and progress.
  auto reply = std::make_shared<ListMigrateTaskResp>();
  auto e = NewMigrateTaskInfo();
  e->SetProgress(NewTaskProgress());
  e->Progress->TotalBytes = -1;
  reply->SetInfos(std::vector<std::shared_ptr<MigrateTaskInfo>>{e});
  ListMigrateTaskResp back;
  ASSERT_FALSE(back.UnmarshalJSON(reply->MarshalJSON()));
  EXPECT_TRUE(back.DeepEqual(reply.get()));
}

}  // namespace
}  // namespace server
