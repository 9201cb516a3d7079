// The job manager's records and the web controller's job-sink records
// against the byte layouts, error texts and JSON forms the job services
// exchange.
#include "mgr/manager/manager.h"

#include <gtest/gtest.h>

#include "idl/mgr/record_checks.h"
#include "mgr/controller/controller.h"

namespace manager {
namespace {

namespace bt = ::brisk::bthrift;
namespace pe = ::brisk::perrors;
using convoy::tests::ByteVec;
using convoy::tests::fast;
using convoy::tests::hex;
using convoy::tests::jsonKeys;
using convoy::tests::plain;
using convoy::tests::readBoth;
using convoy::tests::roundTrips;
using Keys = std::vector<std::string>;

std::shared_ptr<framework::JobContext> context(std::string id) {
  auto c = framework::NewJobContext();
  c->SetRequestID(std::move(id));
  c->SetProduct(framework::Product::Convoy);
  return c;
}

std::shared_ptr<framework::Status> okStatus() {
  auto s = framework::NewStatus();
  s->SetStatus("OK");
  s->SetHTTPCode(200);
  return s;
}

std::shared_ptr<JobRecord> fullRecord(std::string id) {
  auto r = NewJobRecord();
  r->SetCtx(context(id));
  r->SetStatus(okStatus());
  auto req = framework::NewPrivateReq();
  req->SetReqBytes(bt::Bytes(R"({"TaskId":"t1"})"));
  r->SetReq(req);
  r->SetMgrId("ns");
  r->SetSource("LocalDB");
  return r;
}

TEST(JobManagerEnums, NamesAndText) {
  EXPECT_EQ(String(JobsOperationStat(2)), "<UNSET>");
  EXPECT_EQ(String(JobMode(2)), "<UNSET>");
  EXPECT_EQ(String(JobMode::WebController), "WebController");
  EXPECT_EQ(String(Action(14)), "<UNSET>");
  EXPECT_EQ(String(Action(-1)), "<UNSET>");
  EXPECT_EQ(String(Action(13)), "ActionTotal");
  EXPECT_EQ(String(Action::SaveJobAllData), "SaveJobAllData");
  EXPECT_EQ(int64_t(*JobsOperationStatFromString("Failed")), 1);
  for (std::string_view bad : {"succeed", "Failed ", "<UNSET>", ""})
    EXPECT_EQ(JobsOperationStatFromString(bad).error().Text(), "not a valid JobsOperationStat string") << bad;
  EXPECT_EQ(MarshalText(JobsOperationStat(5)), "<UNSET>");
  JobsOperationStat v = JobsOperationStat::Failed;
  EXPECT_TRUE(UnmarshalText(v, "<UNSET>"));
  EXPECT_EQ(v, JobsOperationStat::Failed);

  EXPECT_EQ(controller::String(controller::Error(8)), "NotAllowedByCircuitBreak");
  EXPECT_EQ(controller::String(controller::Error(10)), "<UNSET>");
  EXPECT_EQ(controller::String(controller::Error(-1)), "<UNSET>");
  EXPECT_EQ(controller::String(controller::Action(21)), "ActionTotal");
  EXPECT_EQ(controller::String(controller::Action(19)), "SetJobSink");
  EXPECT_EQ(controller::String(controller::Action(22)), "<UNSET>");
}

TEST(JobRecordCodec, LayoutRequiredFieldsAndJSON) {
  auto r = NewJobRecord();
  const ByteVec b27 = hex("0C0001 00 0C0002 00 0C0003 00 0B000A 00000000 0B000B 00000000 00");
  EXPECT_EQ(fast(*r), b27);
  EXPECT_EQ(plain(*r), b27);
  EXPECT_EQ(r->BLength(), 27);
  JobRecord back;
  const std::string jr = "*manager.JobRecord ";
  EXPECT_EQ(readBoth<JobRecord>(b27, &back), jr + "read field 1 'Ctx' error: required field RequestID is not set");
  EXPECT_EQ(pe::TypeId(back.FastRead(b27).err), 1);

  struct Case {
    const char* name;
    ByteVec in;
    std::string want;
  };
  ByteVec full = fast(*fullRecord("j"));
  ByteVec noIds(full.begin(), full.end() - 1 - 9 - 14);  // without MgrId (9) and Source (14)
  noIds.push_back(0);
  ByteVec mgrAsI32(full.begin(), full.end() - 1 - 9 - 14);
  for (uint8_t x : hex("08000A 00000000 0B000B 00000007 4C6F63616C4442 00")) mgrAsI32.push_back(x);
  for (const auto& c : std::initializer_list<Case>{
           {"empty buffer", {}, jr + "read field 0 begin error: [ReadByte] buf length less than 1"},
           {"cut before the stop", ByteVec(full.begin(), full.end() - 1),
            jr + "read field 0 begin error: [ReadByte] buf length less than 1"},
           {"MgrId and Source missing", noIds, "required field MgrId is not set"},
           {"MgrId as an i32", mgrAsI32, "required field MgrId is not set"},
           {"string one byte too long", hex("0B000A 00000002 61"),
            jr + "read field 10 'MgrId' error: [ReadString] the string size greater than buf length"},
       })
    EXPECT_EQ(readBoth<JobRecord>(c.in), c.want) << c.name;

  // A record followed by other bytes: the count stops at its stop byte.
  ByteVec trailing = full;
  trailing.push_back(0x42);
  JobRecord t;
  auto s = t.FastRead(trailing);
  EXPECT_FALSE(s.err);
  EXPECT_EQ(size_t(s.n), full.size());

  // Optional parts: absent, present-empty, set.
  auto rec = fullRecord("j");
  roundTrips(*rec);
  JobRecord got;
  ASSERT_EQ(readBoth<JobRecord>(fast(*rec), &got), "");
  EXPECT_FALSE(got.IsSetHistory());
  EXPECT_FALSE(got.IsSetResp());
  rec->SetHistory(bt::Bytes());
  EXPECT_EQ(rec->BLength(), int(full.size()) + 7);
  ASSERT_EQ(readBoth<JobRecord>(fast(*rec), &got), "");
  EXPECT_TRUE(got.IsSetHistory());
  EXPECT_TRUE(got.DeepEqual(fullRecord("j").get()));
  rec->SetResp(framework::NewPrivateResp());
  rec->SetStageCtx(bt::Bytes(std::string_view("\x00\x01\xff", 3)));
  roundTrips(*rec);

  const std::string json = fullRecord("j")->MarshalJSON();
  EXPECT_EQ(jsonKeys(json), (Keys{"Ctx", "Status", "Req", "Resp", "History", "StageCtx", "MgrId", "Source"}));
  EXPECT_NE(json.find(R"("Resp":null,"History":null,"StageCtx":null,)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("Req":{"reqBytes":"eyJUYXNrSWQiOiJ0MSJ9"})"), std::string::npos) << json;
  EXPECT_NE(rec->MarshalJSON().find(R"("History":"","StageCtx":"AAH/")"), std::string::npos);
  EXPECT_EQ(NewJobRecord()->MarshalJSON(),
            R"({"Ctx":null,"Status":null,"Req":null,"Resp":null,"History":null,"StageCtx":null,"MgrId":"","Source":""})");
}

TEST(StageHistoryCodec, LayoutsAndRules) {
  StageRecord s;
  const ByteVec b15 = hex("0B0001 00000000 0B0002 00000000 00");
  EXPECT_EQ(fast(s), b15);
  EXPECT_EQ(plain(s), b15);
  EXPECT_EQ(jsonKeys(s.MarshalJSON()), (Keys{"Stage", "StartTime"}));
  s.SetEndTime("");
  EXPECT_EQ(s.MarshalJSON(), R"({"Stage":"","StartTime":"","EndTime":""})");
  EXPECT_EQ(readBoth<StageRecord>(hex("00")), "required field Stage is not set");
  EXPECT_EQ(readBoth<StageRecord>(hex("0B0001 00000000 00")), "required field StartTime is not set");
  StageRecord r;
  ASSERT_EQ(readBoth<StageRecord>(b15, &r), "");
  EXPECT_FALSE(r.IsSetEndTime());
  EXPECT_EQ(r.GetEndTime(), "");

  JobHistory h;
  const ByteVec b9 = hex("0F0001 0C 00000000 00");
  EXPECT_EQ(fast(h), b9);
  EXPECT_EQ(h.MarshalJSON(), R"({"History":null})");
  JobHistory empty;
  empty.SetHistory(std::vector<std::shared_ptr<StageRecord>>{});
  EXPECT_EQ(fast(empty), b9);
  EXPECT_EQ(empty.MarshalJSON(), R"({"History":[]})");
  EXPECT_TRUE(h.DeepEqual(&empty));
  EXPECT_EQ(fast(static_cast<const JobHistory*>(nullptr)), hex("00"));
  auto one = NewStageRecord();
  one->SetStage("a");
  one->SetStartTime("b");
  JobHistory oneH;
  oneH.SetHistory(std::vector<std::shared_ptr<StageRecord>>{one});
  const ByteVec b26 = hex("0F0001 0C 00000001 0B0001 00000001 61 0B0002 00000001 62 00 00");
  EXPECT_EQ(fast(oneH), b26);
  EXPECT_EQ(plain(oneH), b26);
  roundTrips(oneH);
  // A null element is an empty struct on the wire, refused on reading.
  JobHistory withNull;
  withNull.SetHistory(std::vector<std::shared_ptr<StageRecord>>{nullptr});
  EXPECT_EQ(withNull.MarshalJSON(), R"({"History":[null]})");
  EXPECT_EQ(readBoth<JobHistory>(fast(withNull)),
            "*manager.JobHistory read field 1 'History' error: required field Stage is not set");
  // Another element type in the header; field 1 under another type.
  EXPECT_EQ(readBoth<JobHistory>(hex("0F0001 0B 00000001 0B0001 00000001 61 0B0002 00000001 62 00 00")), "");
  EXPECT_EQ(readBoth<JobHistory>(hex("0B0001 00000000 00")), "required field History is not set");
}

TEST(GetDeleteJobCodec, LayoutsAndRules) {
  auto q = NewGetJobReq();
  q->SetJobID("abc");
  const ByteVec b25 = hex("0B0001 00000003 616263 0B0002 00000000 0B0004 00000000 00");
  EXPECT_EQ(fast(*q), b25);
  EXPECT_EQ(plain(*q), b25);
  EXPECT_EQ(NewGetJobReq()->BLength(), 22);
  q->SetOldMode(true);
  const ByteVec fast29 = hex("020003 01 0B0001 00000003 616263 0B0002 00000000 0B0004 00000000 00");
  const ByteVec plain29 = hex("0B0001 00000003 616263 0B0002 00000000 020003 01 0B0004 00000000 00");
  EXPECT_EQ(fast(*q), fast29);
  EXPECT_EQ(plain(*q), plain29);
  for (const ByteVec& b : {fast29, plain29}) {
    GetJobReq r;
    ASSERT_EQ(readBoth<GetJobReq>(b, &r), "");
    EXPECT_TRUE(r.DeepEqual(q.get()));
  }
  EXPECT_EQ(readBoth<GetJobReq>(hex("0B0002 00000000 00")), "required field JobID is not set");
  EXPECT_EQ(readBoth<DeleteJobReq>(hex("080001 00000000 00")), "required field JobID is not set");
  GetJobReq r;
  ASSERT_EQ(readBoth<GetJobReq>(hex("0B0001 00000000 0B0003 00000000 00"), &r), "");
  EXPECT_FALSE(r.IsSetOldMode());
  EXPECT_EQ(jsonKeys(NewGetJobReq()->MarshalJSON()), (Keys{"JobID", "ProductStr", "JobMode"}));
  DeleteJobReq d;
  d.SetOldMode(false);
  EXPECT_EQ(d.MarshalJSON(), R"({"JobID":"","ProductStr":"","OldMode":false,"JobMode":""})");
  DeleteJobReq dj;
  ASSERT_FALSE(dj.UnmarshalJSON(R"({"ProductStr":"p"})"));  // no required check in JSON
  EXPECT_EQ(dj.GetJobID(), "");

  auto resp = NewGetJobResp();
  EXPECT_EQ(fast(*resp), hex("0C0001 00 00"));
  EXPECT_EQ(resp->BLength(), 5);
  EXPECT_EQ(resp->MarshalJSON(), R"({"Job":null})");
  EXPECT_EQ(readBoth<GetJobResp>(hex("0C0001 00 00")),
            "*manager.GetJobResp read field 1 'Job' error: required field Ctx is not set");
  EXPECT_EQ(readBoth<GetJobResp>(hex("00")), "required field Job is not set");
  resp->SetJob(fullRecord("j"));
  roundTrips(*resp);

  auto del = NewDeleteJobResp();
  EXPECT_EQ(fast(*del), hex("00"));
  EXPECT_EQ(fast(static_cast<const DeleteJobResp*>(nullptr)), hex("00"));
  EXPECT_EQ(del->MarshalJSON(), "{}");
  EXPECT_EQ(readBoth<DeleteJobResp>(hex("0B0001 00000001 61 0F0009 0C 00000001 00 00")), "");
  EXPECT_EQ(readBoth<DeleteJobResp>(hex("0B0001 00000009 61")),
            "*manager.DeleteJobResp skip field type 11 error[ReadString] the string size greater than buf length");
  EXPECT_TRUE(del->DeepEqual(NewDeleteJobResp().get()));
  EXPECT_FALSE(bt::DeepEqualOf<DeleteJobResp>(del.get(), nullptr));
  EXPECT_EQ(DeleteJobResp::FieldIDToName(1), "");
}

TEST(ListJobsCodec, LayoutsAndRules) {
  auto q = NewListJobsReq();
  const ByteVec b37 =
      hex("0A0001 0000000000000000 0A0002 0000000000000000 0B0004 00000000 0B0006 00000000 00");
  EXPECT_EQ(fast(*q), b37);
  EXPECT_EQ(plain(*q), b37);
  EXPECT_EQ(jsonKeys(q->MarshalJSON()), (Keys{"Offset", "Limit", "ProductStr", "JobMode"}));
  q->SetSearchPattern(std::map<std::string, std::string>{});
  EXPECT_EQ(jsonKeys(q->MarshalJSON()), (Keys{"Offset", "Limit", "ProductStr", "JobMode"}));
  q->SetSearchPattern(std::map<std::string, std::string>{{"a", "b"}});
  q->SetOldMode(true);
  const char* map19 = "0D0003 0B0B 00000001 00000001 61 00000001 62";
  EXPECT_EQ(fast(*q), hex(std::string("0A0001 0000000000000000 0A0002 0000000000000000 020005 01") + map19 +
                          "0B0004 00000000 0B0006 00000000 00"));
  EXPECT_EQ(plain(*q), hex(std::string("0A0001 0000000000000000 0A0002 0000000000000000") + map19 +
                           "0B0004 00000000 020005 01 0B0006 00000000 00"));
  EXPECT_EQ(q->BLength(), 37 + 19 + 4);
  roundTrips(*q);
  EXPECT_EQ(q->MarshalJSON(),
            R"({"Offset":0,"Limit":0,"SearchPattern":{"a":"b"},"ProductStr":"","OldMode":true,"JobMode":""})");

  auto resp = NewListJobsResp();
  resp->SetTotal(7);
  const ByteVec b12 = hex("0A0002 0000000000000007 00");
  EXPECT_EQ(fast(*resp), b12);
  EXPECT_EQ(plain(*resp), b12);
  EXPECT_EQ(resp->MarshalJSON(), R"({"Total":7})");
  resp->SetRecords(std::vector<std::shared_ptr<JobRecord>>{});
  EXPECT_EQ(fast(*resp), hex("0A0002 0000000000000007 0F0001 0C 00000000 00"));
  EXPECT_EQ(plain(*resp), hex("0F0001 0C 00000000 0A0002 0000000000000007 00"));
  ListJobsResp back;
  ASSERT_EQ(readBoth<ListJobsResp>(fast(*resp), &back), "");
  EXPECT_TRUE(back.IsSetRecords());
  resp->SetRecords(std::vector<std::shared_ptr<JobRecord>>{fullRecord("a"), nullptr});
  EXPECT_EQ(readBoth<ListJobsResp>(fast(*resp)),
            "*manager.ListJobsResp read field 1 'Records' error: required field Ctx is not set");
  resp->SetRecords(std::vector<std::shared_ptr<JobRecord>>{fullRecord("a"), fullRecord("b")});
  roundTrips(*resp);
}

TEST(SaveJobCodec, LayoutsAndRules) {
  auto q = NewSaveJobReq();
  const char* body = "0B0001 00000000 0B0002 00000000 080003 00000000 0B0007 00000000 0B000B 00000000 0B000D 00000000";
  EXPECT_EQ(fast(*q), hex(std::string(body) + "00"));
  EXPECT_EQ(plain(*q), hex(std::string(body) + "00"));
  EXPECT_EQ(readBoth<SaveJobReq>(fast(*q)), "");
  q->SetJobID("j1");
  q->SetOldMode(true);
  EXPECT_EQ(fast(*q), hex("02000C 01 0B0001 00000002 6A31 0B0002 00000000 080003 00000000 0B0007 00000000 "
                          "0B000B 00000000 0B000D 00000000 00"));
  EXPECT_EQ(plain(*q), hex("0B0001 00000002 6A31 0B0002 00000000 080003 00000000 0B0007 00000000 "
                           "0B000B 00000000 02000C 01 0B000D 00000000 00"));
  EXPECT_EQ(q->BLength(), 49);
  for (const auto& [in, want] : std::initializer_list<std::pair<const char*, const char*>>{
           {"0B0001 00000000 0B0002 00000000 0B0007 00000000 00", "required field CurStatus is not set"},
           {"0B0001 00000000 080003 00000000 00", "required field CurStage is not set"},
           {"00", "required field JobID is not set"},
           {"0B0001 00000000 0B0002 00000000 0A0003 0000000000000000 0B0007 00000000 00",
            "required field CurStatus is not set"}})
    EXPECT_EQ(readBoth<SaveJobReq>(hex(in)), want) << in;
  SaveJobReq r;
  ASSERT_EQ(readBoth<SaveJobReq>(hex(std::string(body) + "0B000C 00000000 0B0004 00000000 00"), &r), "");
  EXPECT_FALSE(r.IsSetOldMode());
  EXPECT_FALSE(r.IsSetStatus());

  // JSON as the job engine builds the request, and as the remote service sends it.
  auto e = NewSaveJobReq();
  e->SetJobID("j1");
  e->SetStatus(okStatus());
  e->SetStageCtx(bt::Bytes("ctx"));
  e->SetResp(bt::Bytes("{}"));
  e->SetMgrId("");
  EXPECT_EQ(jsonKeys(e->MarshalJSON()), (Keys{"JobID", "CurStage", "CurStatus", "Status", "StageCtx", "Resp",
                                              "NextStage", "MgrId", "ProductStr", "JobMode"}));
  e->SetOldMode(true);
  EXPECT_EQ(jsonKeys(e->MarshalJSON()), (Keys{"JobID", "CurStage", "CurStatus", "Status", "StageCtx", "Resp",
                                              "NextStage", "MgrId", "ProductStr", "OldMode", "JobMode"}));
  roundTrips(*e);
  auto bare = NewSaveJobReq();
  bare->SetResp(bt::Bytes());
  EXPECT_EQ(bare->MarshalJSON(),
            R"({"JobID":"","CurStage":"","CurStatus":"Init","StageCtx":null,"NextStage":"","ProductStr":"","JobMode":""})");
  EXPECT_EQ(bare->BLength(), 43 + 7);
  // Absent against empty: texts differ, byte strings do not.
  auto a = NewSaveJobReq(), b = NewSaveJobReq();
  b->SetStartTime("");
  EXPECT_FALSE(a->DeepEqual(b.get()));
  b = NewSaveJobReq();
  b->SetStageCtx(bt::Bytes());
  EXPECT_TRUE(a->DeepEqual(b.get()));

  auto ph = NewSaveJobResp();
  EXPECT_EQ(fast(*ph), hex("0B0001 00000000 00"));
  EXPECT_EQ(readBoth<SaveJobResp>(hex("00")), "required field Ph is not set");
}

TEST(SaveJobAllDataCodec, LayoutsAndRules) {
  SaveJobAllDataReq q;
  q.SetJobID("j1");
  q.SetOldMode(true);
  EXPECT_EQ(fast(q), hex("02000F 01 0B0001 00000002 6A31 0B0002 00000000 080003 00000000 0B0007 00000000 "
                         "0B000E 00000000 0B0010 00000000 00"));
  EXPECT_EQ(plain(q), hex("0B0001 00000002 6A31 0B0002 00000000 080003 00000000 0B0007 00000000 "
                          "0B000E 00000000 02000F 01 0B0010 00000000 00"));
  EXPECT_EQ(q.BLength(), 49);

  // The remote service's registration: JobID, Req and JobContext.
  SaveJobAllDataReq reg;
  reg.SetJobID("j1");
  reg.SetReq(bt::Bytes("{}"));
  reg.SetJobContext(bt::Bytes(context("j1")->MarshalJSON()));
  for (const ByteVec& b : {fast(reg), plain(reg)}) {
    std::vector<int> ids;
    for (size_t off = 0; b[off] != 0;) {
      ids.push_back(int(b[off + 1]) << 8 | b[off + 2]);
      const bool isString = b[off] == 0x0B;
      off += 3 + (isString ? 4 + (size_t(b[off + 3]) << 24 | size_t(b[off + 4]) << 16 | size_t(b[off + 5]) << 8 | b[off + 6]) : 4);
    }
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 7, 12, 13, 14, 16}));
  }
  roundTrips(reg);
  EXPECT_EQ(jsonKeys(reg.MarshalJSON()),
            (Keys{"JobID", "CurStage", "CurStatus", "StageCtx", "NextStage", "Req", "JobContext", "ProductStr", "JobMode"}));
  EXPECT_NE(reg.MarshalJSON().find(R"("CurStatus":"Init","StageCtx":null,)"), std::string::npos);

  EXPECT_EQ(readBoth<SaveJobAllDataReq>(hex("0B0001 00000000 080003 00000000 00")), "required field CurStage is not set");
  EXPECT_EQ(readBoth<SaveJobAllDataReq>(hex("0B0001 00000000 0B0002 00000000 080003 00000000 00")),
            "required field NextStage is not set");
  EXPECT_EQ(readBoth<SaveJobAllDataReq>(hex("0B0001 00000000 0B0002 00000000 0A0003 0000000000000000 0B0007 00000000 00")),
            "required field CurStatus is not set");
  SaveJobAllDataReq r;
  ASSERT_EQ(readBoth<SaveJobAllDataReq>(hex("0B0001 00000000 0B0002 00000000 080003 00000000 0B0007 00000000 "
                                            "08000F 00000001 00"),
                                        &r),
            "");
  EXPECT_FALSE(r.IsSetOldMode());
  SaveJobAllDataReq x, y;
  y.SetMgrId("");
  EXPECT_FALSE(x.DeepEqual(&y));
  y = SaveJobAllDataReq();
  y.SetJobContext(bt::Bytes());
  EXPECT_TRUE(x.DeepEqual(&y));
  EXPECT_EQ(fast(*NewSaveJobAllDataResp()), hex("0B0001 00000000 00"));
  EXPECT_EQ(readBoth<SaveJobAllDataResp>(hex("00")), "required field Ph is not set");
}

}  // namespace
}  // namespace manager

namespace controller {
namespace {

using convoy::tests::ByteVec;
using convoy::tests::fast;
using convoy::tests::hex;
using convoy::tests::plain;
using convoy::tests::readBoth;
using convoy::tests::roundTrips;

TEST(JobSinkCodec, ListingMessages) {
  ListJobSinkReq q;
  EXPECT_EQ(fast(q), hex("00"));
  EXPECT_EQ(q.BLength(), 1);
  EXPECT_EQ(q.String(), "ListJobSinkReq({})");
  EXPECT_EQ(q.MarshalJSON(), "{}");
  EXPECT_EQ(readBoth<ListJobSinkReq>(hex("0B0001 00000001 61 080002 00000001 0C0003 00 00")), "");
  EXPECT_EQ(ListJobSinkReq::FieldIDToName(1), "");

  auto p = NewJobSinkProduct();
  EXPECT_EQ(fast(*p), hex("0B0001 00000000 0B0002 00000000 00"));
  p->SetProductStr("abc");
  p->SetInstance("x1");
  const ByteVec b20 = hex("0B0001 00000003 616263 0B0002 00000002 7831 00");
  EXPECT_EQ(fast(*p), b20);
  EXPECT_EQ(plain(*p), b20);
  EXPECT_EQ(readBoth<JobSinkProduct>(hex("0B0001 00000000 00")), "required field Instance is not set");
  EXPECT_EQ(readBoth<JobSinkProduct>(hex("00")), "required field ProductStr is not set");
  EXPECT_EQ(readBoth<JobSinkProduct>(hex("080001 00000001 0B0002 00000000 00")), "required field ProductStr is not set");
  JobSinkProduct twice;
  ASSERT_EQ(readBoth<JobSinkProduct>(hex("0B0001 00000001 61 0B0002 00000000 0B0001 00000001 62 00"), &twice), "");
  EXPECT_EQ(twice.GetProductStr(), "b");

  ListJobSinkResp r;
  const ByteVec b9 = hex("0F0001 0C 00000000 00");
  EXPECT_EQ(fast(r), b9);
  EXPECT_EQ(r.MarshalJSON(), R"({"Data":null})");
  r.SetData(std::vector<std::shared_ptr<JobSinkProduct>>{p});
  ByteVec b29 = hex("0F0001 0C 00000001");
  b29.insert(b29.end(), b20.begin(), b20.end());
  b29.push_back(0);
  EXPECT_EQ(fast(r), b29);
  EXPECT_EQ(plain(r), b29);
  EXPECT_EQ(r.String(), "ListJobSinkResp({Data:[JobSinkProduct({ProductStr:abc Instance:x1})]})");
  roundTrips(r);
  ListJobSinkResp back;
  ASSERT_EQ(readBoth<ListJobSinkResp>(b9, &back), "");
  EXPECT_FALSE(back.DeepEqual(&r));
  ListJobSinkResp nullList;
  EXPECT_TRUE(back.DeepEqual(&nullList));  // an empty list equals a null one
  EXPECT_EQ(readBoth<ListJobSinkResp>(hex("00")), "required field Data is not set");
  EXPECT_EQ(readBoth<ListJobSinkResp>(hex("0F0001 0C 00000002 0B0001 00000000 0B0002 00000000 00 0B0001 00000000 00 00")),
            "*controller.ListJobSinkResp read field 1 'Data' error: required field Instance is not set");
  EXPECT_EQ(readBoth<ListJobSinkResp>(hex("0F0001 0B 00000001 0B0001 00000000 0B0002 00000000 00 00")), "");
  ListJobSinkResp withNull;
  withNull.SetData(std::vector<std::shared_ptr<JobSinkProduct>>{nullptr});
  EXPECT_EQ(readBoth<ListJobSinkResp>(fast(withNull)),
            "*controller.ListJobSinkResp read field 1 'Data' error: required field ProductStr is not set");
  ListJobSinkResp j;
  ASSERT_FALSE(j.UnmarshalJSON(R"({"Data":[null,{"ProductStr":"a","Instance":"b"}]})"));
  ASSERT_EQ(j.GetData().size(), 2u);
  EXPECT_EQ(j.GetData()[0], nullptr);
  EXPECT_EQ(::brisk::bthrift::StringOf<ListJobSinkResp>(nullptr), "<nil>");
}

TEST(JobSinkCodec, SettingMessages) {
  SetJobSinkReq q;
  EXPECT_FALSE(q.IsSetEnabled());
  EXPECT_FALSE(q.GetEnabled());
  EXPECT_EQ(fast(q), hex("0B0001 00000000 0B0002 00000000 00"));
  EXPECT_EQ(q.MarshalJSON(), R"({"ProductStr":"","Instance":""})");
  EXPECT_EQ(q.String(), "SetJobSinkReq({ProductStr: Instance: Enabled:<nil>})");
  q.SetEnabled(false);
  EXPECT_EQ(fast(q), hex("020003 00 0B0001 00000000 0B0002 00000000 00"));
  EXPECT_EQ(plain(q), hex("0B0001 00000000 0B0002 00000000 020003 00 00"));
  EXPECT_EQ(q.MarshalJSON(), R"({"ProductStr":"","Instance":"","Enabled":false})");
  SetJobSinkReq unset;
  EXPECT_FALSE(q.DeepEqual(&unset));
  q.SetProductStr("abc");
  q.SetInstance("All");
  q.SetEnabled(true);
  ByteVec f = fast(q);
  EXPECT_EQ(f.size(), 25u);
  EXPECT_EQ(ByteVec(f.begin(), f.begin() + 4), hex("020003 01"));
  ByteVec pl = plain(q);
  EXPECT_EQ(pl.size(), 25u);
  EXPECT_EQ(pl[2], 1);
  roundTrips(q);
  EXPECT_EQ(readBoth<SetJobSinkReq>(hex("0B0002 00000000 00")), "required field ProductStr is not set");
  EXPECT_EQ(readBoth<SetJobSinkReq>(hex("0B0001 00000000 00")), "required field Instance is not set");
  EXPECT_EQ(readBoth<SetJobSinkReq>(hex("080001 00000000 0B0002 00000000 00")), "required field ProductStr is not set");
  EXPECT_EQ(readBoth<SetJobSinkReq>(hex("0B0001 00000000 0B0002 00000009 61")),
            "*controller.SetJobSinkReq read field 2 'Instance' error: [ReadString] the string size greater than buf length");
  EXPECT_EQ(SetJobSinkReq::FieldIDToName(3), "Enabled");

  SetJobSinkResp r;
  EXPECT_EQ(fast(r), hex("00"));
  EXPECT_EQ(r.String(), "SetJobSinkResp({})");
  EXPECT_EQ(readBoth<SetJobSinkResp>(hex("0A0007 0000000000000001 0D0002 0B0B 00000000 00")), "");
  EXPECT_EQ(readBoth<SetJobSinkResp>(hex("0F0001 0B 00000002 00000000")),
            "*controller.SetJobSinkResp skip field type 15 error[ReadI32] buf length less than 4");
  SetJobSinkResp rj;
  EXPECT_FALSE(rj.UnmarshalJSON(R"({"x":1})"));
  EXPECT_EQ(SetJobSinkResp::FieldIDToName(0), "");
}

}  // namespace
}  // namespace controller
