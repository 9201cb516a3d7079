// The job-control records (versioned save, abort, retry, rollback, describe,
// jobs operation, job-table move) against the layouts, texts and JSON forms
// the framework's job actions exchange.
#include <gtest/gtest.h>

#include "idl/mgr/record_checks.h"
#include "mgr/manager/manager.h"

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
using StrMap = std::map<std::string, std::string>;
using Strs = std::vector<std::string>;

std::string addr(const void* p) { return fmt::format("{}", p); }

// The JSON form of each new record.
TEST(JobControlRecords, NewRecordsAsJSON) {
  struct Case {
    std::string got, want;
  };
  for (const auto& c : std::initializer_list<Case>{
           {NewSaveJobWithVersionReq()->MarshalJSON(),
            R"({"JobID":"","CurStage":"","CurStatus":"Init","StageCtx":null,"NextStage":"","version":0,"ProductStr":"","JobMode":""})"},
           {NewSaveJobWithVersionResp()->MarshalJSON(), R"({"Ph":"","version":0})"},
           {NewAbortJobReq()->MarshalJSON(), R"({"JobID":"","Product":"MgrFramework","ProductStr":"","JobMode":""})"},
           {NewRetryJobReq()->MarshalJSON(), R"({"JobID":"","Product":"MgrFramework","ProductStr":"","JobMode":""})"},
           {NewRollbackJobReq()->MarshalJSON(), R"({"JobID":"","Product":"MgrFramework","ProductStr":"","JobMode":""})"},
           {NewAbortJobResp()->MarshalJSON(), R"({"Ph":""})"},
           {NewRetryJobResp()->MarshalJSON(), R"({"Ph":""})"},
           {NewRollbackJobResp()->MarshalJSON(), R"({"Ph":""})"},
           {NewDescribeJobsReq()->MarshalJSON(),
            R"({"Product":"","Finished":false,"Offset":0,"Limit":0,"Desc":false,"JobMode":""})"},
           {NewDescribeJobsResp()->MarshalJSON(), R"({"Total":0})"},
           {NewJobsOperationReq()->MarshalJSON(), R"({"Operation":"","JobID":null,"ProductStr":"","JobMode":""})"},
           {NewJobsOperationResp()->MarshalJSON(),
            R"({"Operation":"","OperationStatus":"Succeed","SucceedNum":0,"Total":0})"},
           {NewMigrateJobDBReq()->MarshalJSON(), R"({"SourceDB":"","TargetDB":"","JobID":null,"ProductStr":""})"},
           {NewMigrateJobDBResp()->MarshalJSON(), R"({"OperationStatus":"Succeed","SucceedNum":0,"Total":0})"},
       })
    EXPECT_EQ(c.got, c.want);
}

// Optional fields absent, present-empty and set, through JSON.
TEST(JobControlRecords, OptionalsEnumerationsAndJSONReading) {
  auto a = NewAbortJobReq();
  EXPECT_FALSE(a->IsSetOldMode());
  a->SetOldMode(false);
  EXPECT_TRUE(a->IsSetOldMode());
  EXPECT_FALSE(a->GetOldMode());
  EXPECT_NE(a->MarshalJSON().find(R"("OldMode":false)"), std::string::npos);

  auto s = NewSaveJobWithVersionReq();
  s->SetStageCtx(bt::Bytes());
  s->SetResp(bt::Bytes());
  EXPECT_TRUE(s->IsSetResp());
  EXPECT_NE(s->MarshalJSON().find(R"("StageCtx":"",)"), std::string::npos);
  EXPECT_EQ(s->MarshalJSON().find("Resp"), std::string::npos);
  SaveJobWithVersionReq back;
  ASSERT_FALSE(back.UnmarshalJSON(s->MarshalJSON()));
  EXPECT_TRUE(back.IsSetStageCtx());
  EXPECT_FALSE(back.IsSetResp());  // an empty Resp is left out of JSON

  auto d = NewDescribeJobsReq();
  d->SetSearchPattern(StrMap{});
  d->SetJobStatus(Strs{});
  EXPECT_EQ(d->MarshalJSON(), NewDescribeJobsReq()->MarshalJSON());
  auto op = NewJobsOperationReq();
  op->SetJobID(Strs{});
  EXPECT_NE(op->MarshalJSON().find(R"("JobID":[])"), std::string::npos);
  JobsOperationReq opBack;
  ASSERT_FALSE(opBack.UnmarshalJSON(R"({"JobID":[]})"));
  EXPECT_TRUE(opBack.GetJobID().IsPresent());

  // Enumerations by name; beyond their members they cannot be read back.
  s->SetCurStatus(framework::JobStatus(11));
  EXPECT_NE(s->MarshalJSON().find(R"("CurStatus":"StateNum")"), std::string::npos);
  s->SetCurStatus(framework::JobStatus(12));
  SaveJobWithVersionReq bad;
  EXPECT_EQ(bad.UnmarshalJSON(s->MarshalJSON()).Text(), "not a valid JobStatus string");
  EXPECT_TRUE(bad.UnmarshalJSON(R"({"CurStatus":3})"));
  auto jr = NewJobsOperationResp();
  jr->SetOperationStatus(JobsOperationStat::Failed);
  EXPECT_NE(jr->MarshalJSON().find(R"("OperationStatus":"Failed")"), std::string::npos);
  JobsOperationResp jrBack;
  ASSERT_FALSE(jrBack.UnmarshalJSON(R"({"OperationStatus":"Failed"})"));
  EXPECT_EQ(jrBack.GetOperationStatus(), JobsOperationStat::Failed);
  EXPECT_EQ(jrBack.UnmarshalJSON(R"({"OperationStatus":"Success"})").Text(), "not a valid JobsOperationStat string");

  // Keys without regard to case, unknown keys skipped, an empty object a new record.
  SaveJobWithVersionReq v;
  ASSERT_FALSE(v.UnmarshalJSON(R"({"VERSION":7,"unknown":[1,{"x":null}]})"));
  EXPECT_EQ(v.GetVersion(), 7);
  SaveJobWithVersionReq e;
  ASSERT_FALSE(e.UnmarshalJSON("{}"));
  EXPECT_TRUE(e.DeepEqual(NewSaveJobWithVersionReq().get()));
  EXPECT_TRUE(e.UnmarshalJSON(R"({"StageCtx":"not base64!"})"));
  EXPECT_TRUE(e.UnmarshalJSON(R"({"version":4294967296})"));

  // InitDefault after every field is set.
  auto full = NewSaveJobWithVersionReq();
  full->SetJobID("j");
  full->SetStatus(framework::NewStatus());
  full->SetStageCtx(bt::Bytes("x"));
  full->SetResp(bt::Bytes("y"));
  full->SetMgrId("m");
  full->SetStartTime("s");
  full->SetEndTime("e");
  full->SetOldMode(true);
  full->SetVersion(3);
  full->InitDefault();
  EXPECT_TRUE(full->DeepEqual(NewSaveJobWithVersionReq().get()));
  EXPECT_FALSE(full->IsSetStatus() || full->IsSetStageCtx() || full->IsSetResp() || full->IsSetMgrId() ||
               full->IsSetStartTime() || full->IsSetEndTime() || full->IsSetOldMode());
  EXPECT_EQ(full->GetMgrId(), "");
  EXPECT_TRUE(full->GetStageCtx().empty());
}

TEST(JobControlRecords, FieldNameTables) {
  EXPECT_EQ(SaveJobWithVersionReq::FieldIDToName(8), "version");
  EXPECT_EQ(SaveJobWithVersionResp::FieldIDToName(2), "version");
  EXPECT_EQ(JobRecord::FieldIDToName(7), "");
  EXPECT_EQ(JobRecord::FieldIDToName(9), "");
  EXPECT_EQ(JobRecord::FieldIDToName(11), "Source");
  EXPECT_EQ(DeleteJobResp::FieldIDToName(0), "");
  EXPECT_EQ(DescribeJobsReq::FieldIDToName(5), "SearchPattern");
  EXPECT_EQ(RollbackJobReq::FieldIDToName(2), "Product");
  EXPECT_EQ(MigrateJobDBResp::FieldIDToName(1), "OperationStatus");
  EXPECT_EQ(readBoth<SaveJobWithVersionReq>(
                hex("0B0001 00000000 0B0002 00000000 080003 00000000 0B0007 00000000 00")),
            "required field version is not set");
}

// Both decoders: the framing and the field value decoders.
TEST(JobControlDecoding, RequiredFieldsSkipsAndValues) {
  const ByteVec stop = hex("00");
  EXPECT_EQ(readBoth<DescribeJobsResp>(stop), "");
  struct Miss {
    std::string got, want;
  };
  for (const auto& c : std::initializer_list<Miss>{
           {readBoth<SaveJobWithVersionReq>(stop), "JobID"}, {readBoth<AbortJobReq>(stop), "JobID"},
           {readBoth<RetryJobReq>(stop), "JobID"},           {readBoth<RollbackJobReq>(stop), "JobID"},
           {readBoth<SaveJobWithVersionResp>(stop), "Ph"},   {readBoth<AbortJobResp>(stop), "Ph"},
           {readBoth<RetryJobResp>(stop), "Ph"},             {readBoth<RollbackJobResp>(stop), "Ph"},
           {readBoth<DescribeJobsReq>(stop), "Product"},     {readBoth<JobsOperationReq>(stop), "Operation"},
           {readBoth<JobsOperationResp>(stop), "Operation"}, {readBoth<MigrateJobDBReq>(stop), "SourceDB"},
           {readBoth<MigrateJobDBResp>(stop), "OperationStatus"},
           // Two missing: the lower id; a required field under another type is skipped.
           {readBoth<JobsOperationResp>(hex("0B0001 00000000 080003 00000000 00")), "OperationStatus"},
           {readBoth<AbortJobReq>(hex("0B0001 00000000 0B0002 00000000 00")), "Product"},
       })
    EXPECT_EQ(c.got, "required field " + c.want + " is not set");
  JobsOperationResp typeId;
  EXPECT_EQ(pe::TypeId(typeId.FastRead(stop).err), 1);

  // Unknown ids of every kind are skipped; a field twice keeps the later value.
  AbortJobReq a;
  ASSERT_EQ(readBoth<AbortJobReq>(hex("0C0000 0F0001 0B 00000001 00000000 00  0BFFFF 00000000  0D0063 0B0B 00000000"
                                      "0B0001 00000001 61 080002 0000001B 0B0001 00000001 62 00"),
                                  &a),
            "");
  EXPECT_EQ(a.GetJobID(), "b");
  EXPECT_EQ(a.GetProduct(), framework::Product::Convoy);

  // Values: empty strings and containers are present; enums as they came; bool 2 is false.
  DescribeJobsReq d;
  ASSERT_EQ(readBoth<DescribeJobsReq>(hex("0B0001 00000000 020002 02 0D0005 0B0B 00000000 0F0007 08 00000000"
                                          "0B0008 00000000 00"),
                                      &d),
            "");
  EXPECT_FALSE(d.GetFinished());
  EXPECT_TRUE(d.IsSetSearchPattern());
  EXPECT_TRUE(d.IsSetJobStatus());
  EXPECT_TRUE(d.IsSetMgrId());
  ASSERT_EQ(readBoth<DescribeJobsReq>(hex("0B0001 00000000 020002 01 0D0005 0B0B 00000002 00000001 6B 00000001 31"
                                          "00000001 6B 00000001 32 0F0007 08 00000001 00000001 78 00"),
                                      &d),
            "");
  EXPECT_TRUE(d.GetFinished());
  EXPECT_EQ(d.GetSearchPattern(), (StrMap{{"k", "2"}}));
  EXPECT_EQ(d.GetJobStatus(), Strs{"x"});
  SaveJobWithVersionReq s;
  ASSERT_EQ(readBoth<SaveJobWithVersionReq>(hex("0B0001 00000000 0B0002 00000000 080003 FFFFFFFF 0B0007 00000000"
                                                "080008 00000000 0B0005 00000000 00"),
                                            &s),
            "");
  EXPECT_EQ(int64_t(s.GetCurStatus()), -1);
  EXPECT_TRUE(s.IsSetStageCtx());
}

TEST(JobControlDecoding, FailuresCountsAndPrefixes) {
  struct Case {
    const char* name;
    std::string got, want;
  };
  const std::string sv = "*manager.SaveJobWithVersionReq ";
  const std::string status = "080001 00000000 0B0002 00000000 0B0003 00000000 0A0005 0000000000000000";
  for (const auto& c : std::initializer_list<Case>{
           {"empty", readBoth<SaveJobWithVersionReq>({}), sv + "read field 0 begin error: [ReadByte] buf length less than 1"},
           {"lone type byte", readBoth<SaveJobWithVersionReq>(hex("0B0001 00000000 0B")),
            sv + "read field 0 begin error: [ReadI16] buf length less than 2"},
           {"unknown type on a skipped id", readBoth<AbortJobReq>(hex("090063 00")),
            "*manager.AbortJobReq field 99 skip type 9 error: unknown data type 9"},
           {"string cut inside its length", readBoth<AbortJobResp>(hex("0B0001 0000")),
            "*manager.AbortJobResp read field 1 'Ph' error: [ReadI32] buf length less than 4"},
           {"nested Status lacks Code", readBoth<SaveJobWithVersionReq>(hex("0C0004 0B0002 00000000 00")),
            sv + "read field 4 'Status' error: required field Code is not set"},
           {"nested Status broken inside",
            readBoth<SaveJobWithVersionReq>(hex("0C0004 0B0002 00000009 00")),
            sv + "read field 4 'Status' error: *framework.Status read field 2 'Status' error: "
                 "[ReadString] the string size greater than buf length"},
           {"negative list count", readBoth<JobsOperationReq>(hex("0F0002 0B FFFFFFFF")),
            "*manager.JobsOperationReq read field 2 'JobID' error: Invalid data length"},
           {"second record fails", readBoth<DescribeJobsResp>(hex("0F0001 0C 00000002 00 00")),
            "*manager.DescribeJobsResp read field 1 'Records' error: required field Ctx is not set"},
       })
    EXPECT_EQ(c.got, c.want) << c.name;

  // Counts on failure: the fast reader reports how far it got.
  SaveJobWithVersionReq f;
  EXPECT_EQ(f.FastRead(hex("0B0001 00000000 0B")).n, 8);
  DescribeJobsReq cut;
  auto r = cut.FastReadField7(hex("0B 00000003 00000001 61 00000005 6263"));
  EXPECT_EQ(r.err.Text(), "[ReadString] the string size greater than buf length");
  EXPECT_EQ(r.n, 5 + 4 + 1);
  EXPECT_EQ(cut.GetJobStatus(), Strs{"a"});
  DescribeJobsReq keep;
  keep.SetJobStatus(Strs{"old"});
  auto neg = keep.FastReadField7(hex("0B FFFFFFFF"));
  EXPECT_EQ(neg.err.Text(), "Invalid data length");
  EXPECT_EQ(neg.n, 5);
  EXPECT_EQ(keep.GetJobStatus(), Strs{"old"});
  AbortJobReq skipped;
  EXPECT_EQ(skipped.FastRead(hex("090063 00")).n, 3);
  // A failed nested record is not attached on the fast path, and is on the plain one.
  SaveJobWithVersionReq fs, ps;
  readBoth<SaveJobWithVersionReq>(hex("0C0004 0B0002 00000000 00"), &fs, &ps);
  EXPECT_FALSE(fs.IsSetStatus());
  EXPECT_TRUE(ps.IsSetStatus());
  DescribeJobsResp two;
  readBoth<DescribeJobsResp>(hex("0F0001 0C 00000002 " + std::string(
                                     "0C0001 0B0001 00000000 080002 00000000 00 0C0002 " + std::string(status) +
                                     " 00 0C0003 0B0001 00000000 00 0B000A 00000000 0B000B 00000000 00") +
                                 " 00 00"),
                             &two);
  ASSERT_TRUE(two.IsSetRecords());
  EXPECT_EQ(two.GetRecords().size(), 1u);

  // A skipped value nested 65 deep fails; 64 deep is skipped whole.
  auto nested = [](int depth) {
    ByteVec b = hex("0C0063");
    for (int i = 1; i < depth; ++i)
      for (uint8_t x : hex("0C0001")) b.push_back(x);
    for (int i = 0; i < depth; ++i) b.push_back(0);
    for (uint8_t x : hex("0B0001 00000000 00")) b.push_back(x);
    return b;
  };
  EXPECT_EQ(readBoth<AbortJobResp>(nested(64)), "");
  AbortJobResp deep;
  auto dr = deep.FastRead(nested(65));
  EXPECT_EQ(dr.err.Text(), "*manager.AbortJobResp field 99 skip type 12 error: depth limit exceeded");
  EXPECT_EQ(pe::TypeId(dr.err), 6);
}

// Both encoders and the length: layouts, orders, presence.
TEST(JobControlEncoding, LayoutsOrdersAndLengths) {
  auto v = NewSaveJobWithVersionResp();
  v->SetPh("ok");
  v->SetVersion(7);
  EXPECT_EQ(fast(*v), hex("080002 00000007 0B0001 00000002 6F6B 00"));
  EXPECT_EQ(plain(*v), hex("0B0001 00000002 6F6B 080002 00000007 00"));
  EXPECT_EQ(fast(*NewAbortJobResp()), hex("0B0001 00000000 00"));
  auto ph = NewAbortJobResp();
  ph->SetPh("ab");
  EXPECT_EQ(ph->BLength(), 10);

  auto a = NewAbortJobReq();
  const char* a1235 = "0B0001 00000000 080002 00000000 0B0003 00000000 0B0005 00000000";
  EXPECT_EQ(fast(*a), hex(std::string(a1235) + "00"));
  a->SetOldMode(false);
  EXPECT_EQ(fast(*a), hex(std::string("020004 00") + a1235 + "00"));
  EXPECT_EQ(plain(*a), hex("0B0001 00000000 080002 00000000 0B0003 00000000 020004 00 0B0005 00000000 00"));
  a->SetProduct(framework::Product((int64_t(1) << 32) + 5));
  EXPECT_EQ(fast(*a).at(4 + 7 + 3 + 3), 5);  // OldMode, JobID, then Product's low byte
  AbortJobReq wide;
  ASSERT_EQ(readBoth<AbortJobReq>(hex("0B0001 00000000 080002 FFFFFFFE 00"), &wide), "");
  EXPECT_EQ(int64_t(wide.GetProduct()), -2);

  auto s = NewSaveJobWithVersionReq();
  EXPECT_EQ(s->BLength(), 50);
  EXPECT_EQ(plain(*s), hex("0B0001 00000000 0B0002 00000000 080003 00000000 0B0007 00000000 080008 00000000"
                           "0B000C 00000000 0B000E 00000000 00"));
  EXPECT_EQ(fast(*s), hex("080008 00000000 0B0001 00000000 0B0002 00000000 080003 00000000 0B0007 00000000"
                          "0B000C 00000000 0B000E 00000000 00"));
  s->SetStatus(framework::NewStatus());
  s->SetStageCtx(bt::Bytes());
  s->SetResp(bt::Bytes());
  s->SetMgrId("");
  s->SetStartTime("");
  s->SetEndTime("");
  s->SetOldMode(false);
  EXPECT_EQ(s->BLength(), 125);
  roundTrips(*s);

  auto j = NewJobsOperationReq();
  EXPECT_EQ(fast(*j), hex("0B0001 00000000 0F0002 0B 00000000 0B0004 00000000 0B0006 00000000 00"));
  EXPECT_EQ(j->field2Length(), 8);
  auto m = NewMigrateJobDBReq();
  EXPECT_EQ(m->field3Length(), 8);

  auto d = NewDescribeJobsReq();
  EXPECT_EQ(d->field5Length(), 0);
  EXPECT_EQ(d->field7Length(), 0);
  d->SetSearchPattern(StrMap{});
  d->SetJobStatus(Strs{});
  EXPECT_EQ(d->field7Length(), 8);
  ByteVec df = fast(*d);
  const ByteVec map5 = hex("0D0005 0B0B 00000000"), list7 = hex("0F0007 0B 00000000");
  EXPECT_NE(std::search(df.begin(), df.end(), map5.begin(), map5.end()), df.end());
  EXPECT_NE(std::search(df.begin(), df.end(), list7.begin(), list7.end()), df.end());
  d->SetJobStatus(Strs{"ab"});
  EXPECT_EQ(d->field7Length(), 14);
  d->SetSearchPattern(StrMap{{"k", "vv"}});
  EXPECT_EQ(d->field5Length(), 20);
  d->SetSearchPattern(StrMap{{"b", "1"}, {"a", "2"}, {"c", "3"}});
  roundTrips(*d);

  auto r = NewDescribeJobsResp();
  r->SetRecords(std::vector<std::shared_ptr<JobRecord>>{nullptr});
  EXPECT_EQ(r->BLength(), 21);
  EXPECT_EQ(fast(*r), hex("0A0002 0000000000000000 0F0001 0C 00000001 00 00"));
  EXPECT_EQ(plain(*r), hex("0F0001 0C 00000001 00 0A0002 0000000000000000 00"));

  // A null record of each message: the stop byte; FastWrite writes nothing.
  EXPECT_EQ(fast(static_cast<const SaveJobWithVersionReq*>(nullptr)), hex("00"));
  EXPECT_EQ(plain(static_cast<const MigrateJobDBResp*>(nullptr)), hex("00"));
  ByteVec buf(4, 0xAB);
  EXPECT_EQ(NewMigrateJobDBResp()->FastWrite(buf), 0);
  EXPECT_EQ(buf, ByteVec(4, 0xAB));
  // Three-byte characters count as bytes.
  auto u = NewAbortJobResp();
  u->SetPh("\xe6\x97\xa5\xe6\x9c\xac");
  EXPECT_EQ(u->BLength(), 8 + 6);
}

TEST(JobControlEncoding, PlainWriterFailures) {
  auto write = [](const auto& rec, size_t limit) {
    bt::MemoryProtocol p;
    p.SetWriteLimit(limit);
    return rec.Write(p).Text();
  };
  auto s = NewSaveJobWithVersionReq();
  auto st = framework::NewStatus();
  st->SetStatus("abc");
  s->SetStatus(st);
  const std::string lim = "memory protocol: write limit reached";
  const std::string sv = "*manager.SaveJobWithVersionReq ";
  // Fields 1, 2, 3 take 7 each: field 4's header is the 22nd byte.
  EXPECT_EQ(write(*s, 21), sv + "write field 4 error: " + sv + "write field 4 begin error: " + lim);
  // Inside the nested Status: its field 1 (7 bytes) then field 2's value.
  EXPECT_EQ(write(*s, 24 + 7 + 3), sv + "write field 4 error: *framework.Status write field 2 error: " + lim);
  EXPECT_EQ(write(*NewAbortJobReq(), 3), "*manager.AbortJobReq write field 1 error: " + lim);
}

TEST(JobControlText, StringAndDeepEqual) {
  auto v = NewSaveJobWithVersionResp();
  v->SetPh("p1");
  v->SetVersion(3);
  EXPECT_EQ(v->String(), "SaveJobWithVersionResp({Ph:p1 Version:3})");
  EXPECT_EQ(NewAbortJobResp()->String(), "AbortJobResp({Ph:})");
  auto m = NewMigrateJobDBResp();
  m->SetOperationStatus(JobsOperationStat::Failed);
  m->SetSucceedNum(3);
  m->SetTotal(4);
  EXPECT_EQ(m->String(), "MigrateJobDBResp({OperationStatus:Failed SucceedNum:3 Total:4})");
  m->SetOperationStatus(JobsOperationStat(7));
  EXPECT_EQ(m->String(), "MigrateJobDBResp({OperationStatus:<UNSET> SucceedNum:3 Total:4})");
  auto a = NewAbortJobReq();
  EXPECT_NE(a->String().find("OldMode:<nil>"), std::string::npos);
  a->SetOldMode(true);
  EXPECT_NE(a->String().find("OldMode:" + addr(&*a->OldMode) + " "), std::string::npos) << a->String();
  EXPECT_EQ(addr(&*a->OldMode).substr(0, 2), "0x");
  auto d = NewDescribeJobsReq();
  d->SetSearchPattern(StrMap{{"b", "1"}, {"a", "2"}});
  EXPECT_NE(d->String().find("SearchPattern:map[a:2 b:1]"), std::string::npos);
  EXPECT_EQ(NewDescribeJobsResp()->String(), "DescribeJobsResp({Records:[] Total:0})");
  EXPECT_EQ(bt::StringOf<RetryJobReq>(nullptr), "<nil>");

  EXPECT_TRUE(bt::DeepEqualOf<RollbackJobReq>(nullptr, nullptr));
  EXPECT_FALSE(bt::DeepEqualOf<RollbackJobReq>(nullptr, NewRollbackJobReq().get()));
  EXPECT_FALSE(bt::DeepEqualOf<RollbackJobReq>(NewRollbackJobReq().get(), nullptr));
  auto x = NewSaveJobWithVersionReq(), y = NewSaveJobWithVersionReq();
  y->SetStageCtx(bt::Bytes());
  EXPECT_TRUE(x->DeepEqual(y.get()));
  y->SetMgrId("");
  EXPECT_FALSE(x->DeepEqual(y.get()));
  auto p = NewDescribeJobsReq(), q = NewDescribeJobsReq();
  p->SetJobStatus(Strs{});
  p->SetSearchPattern(StrMap{{"k1", ""}});
  q->SetSearchPattern(StrMap{{"k2", ""}});
  EXPECT_TRUE(p->DeepEqual(q.get()));
  p->SetSearchPattern(StrMap{{"k1", ""}, {"k2", "x"}});
  q->SetSearchPattern(StrMap{{"k2", "x"}, {"k3", "y"}});
  EXPECT_TRUE(p->DeepEqual(q.get()));
  EXPECT_FALSE(q->DeepEqual(p.get()));
  auto r1 = NewJobRecord(), r2 = NewJobRecord();
  r1->SetMgrId("1");
  r2->SetMgrId("2");
  auto l1 = NewDescribeJobsResp(), l2 = NewDescribeJobsResp();
  l1->SetRecords(std::vector<std::shared_ptr<JobRecord>>{r1, r2});
  l2->SetRecords(std::vector<std::shared_ptr<JobRecord>>{r2, r1});
  EXPECT_FALSE(l1->DeepEqual(l2.get()));
}

}  // namespace
}  // namespace manager
