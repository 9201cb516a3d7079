// The executor protocol's generated messages against the byte layouts,
// error texts and text forms the protocol fixes.
#include "convoy/monitor/monitor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/rpc/pkg/protocol/bthrift/memory_protocol.h"
#include "lib/rpc/pkg/remote/codec/perrors/perrors.h"

namespace monitor {
namespace {

namespace bt = ::brisk::bthrift;
namespace pe = ::brisk::perrors;
using Bytes = std::vector<uint8_t>;

Bytes hex(std::string_view s) {
  Bytes out;
  int hi = -1;
  for (char c : s) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) continue;
    if (hi < 0) hi = v;
    else {
      out.push_back(uint8_t(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

template <typename M>
Bytes fast(const M* m) {
  Bytes b(size_t(bt::BLengthOf(m)), 0xEE);
  int n = bt::FastWriteNocopyOf(m, b, nullptr);
  EXPECT_EQ(size_t(n), b.size());
  return b;
}
template <typename M>
Bytes fast(const M& m) {
  return fast(&m);
}
template <typename M>
Bytes plain(const M* m) {
  bt::MemoryProtocol p;
  EXPECT_FALSE(bt::WriteOf(m, p));
  return p.Bytes();
}
template <typename M>
Bytes plain(const M& m) {
  return plain(&m);
}

// Reads `b` with both readers; both must agree on success, text and type id.
template <typename M>
convoy::Error readBoth(const Bytes& b, M* fastOut = nullptr, M* plainOut = nullptr) {
  M f, p;
  auto s = f.FastRead(b);
  bt::MemoryProtocol proto(b);
  convoy::Error pe = p.Read(proto);
  EXPECT_EQ(s.err.Text(), pe.Text());
  EXPECT_EQ(pe::TypeId(s.err), pe::TypeId(pe));
  if (!s.err) {
    EXPECT_EQ(size_t(s.n), b.size());
    EXPECT_TRUE(f.DeepEqual(&p));
  }
  if (fastOut) *fastOut = f;
  if (plainOut) *plainOut = p;
  return s.err;
}

std::shared_ptr<BucketInfo> emptyBucket() { return NewBucketInfo(); }

std::shared_ptr<GetTransferContentResp> notReady() {
  auto r = NewGetTransferContentResp();
  r->SetSource(emptyBucket());
  r->SetTarget(emptyBucket());
  r->SetSubTaskKey("sub_task_not_ready");
  return r;
}

bool contains(const Bytes& hay, const Bytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

TEST(MonitorCodec, ByteLayoutsOfBothWriters) {
  // An empty bucket description: five empty texts and two enumerations, ids 1-6, 8.
  Bytes bucket = hex("0B0001 00000000 0B0002 00000000 0B0003 00000000 0B0004 00000000 0B0005 00000000"
                     "080006 00000000 080008 00000000 00");
  EXPECT_EQ(bucket.size(), 50u);
  EXPECT_EQ(fast(*emptyBucket()), bucket);
  EXPECT_EQ(plain(*emptyBucket()), bucket);

  HijackReq h;
  h.SetIP("10.0.0.8");
  h.SetPort(80);
  Bytes hFast = cat({hex("0A0002 0000000000000050 0B0001 00000008"), text("10.0.0.8"), hex("00")});
  Bytes hPlain = cat({hex("0B0001 00000008"), text("10.0.0.8"), hex("0A0002 0000000000000050 00")});
  EXPECT_EQ(fast(h), hFast);
  EXPECT_EQ(h.BLength(), 27);
  EXPECT_EQ(plain(h), hPlain);
  auto b = emptyBucket();
  b->SetHijackReq(std::make_shared<HijackReq>(h));
  EXPECT_EQ(b->BLength(), 50 + 30);
  EXPECT_EQ(b->field15Length(), 30);

  ObjectInfo o;
  o.SetObjectName("a");
  Bytes o16 = hex("0B0001 00000001 61 0B0009 00000000 00");
  EXPECT_EQ(fast(o), o16);
  EXPECT_EQ(plain(o), o16);
  o.SetSize(5);
  EXPECT_EQ(fast(o), cat({hex("0A0008 0000000000000005"), o16}));
  EXPECT_EQ(plain(o), hex("0B0001 00000001 61 0A0008 0000000000000005 0B0009 00000000 00"));
  o.SetSize(std::nullopt);
  o.SetStatus(TransferObjectStatus(4294967298LL));  // 2^32 + 2 travels as 2
  EXPECT_EQ(fast(o), hex("0B0001 00000001 61 080006 00000002 0B0009 00000000 00"));

  TransferProgress tp;
  tp.SetTransferObjCountInc(1);
  tp.SetTransferBytesInc(1024);
  Bytes tpBytes = hex("0A0001 0000000000000001 0A0002 0000000000000400 00");
  EXPECT_EQ(fast(tp), tpBytes);
  EXPECT_EQ(plain(tp), tpBytes);

  auto nr = notReady();
  Bytes nrFast = fast(*nr), nrPlain = plain(*nr);
  EXPECT_EQ(nrFast.size(), 241u);
  EXPECT_EQ(nrPlain.size(), 241u);
  EXPECT_EQ(Bytes(nrFast.begin(), nrFast.begin() + 11), hex("0A0005 0000000000000000"));
  EXPECT_EQ(Bytes(nrPlain.begin(), nrPlain.begin() + 10), hex("0C0001 0B0001 00000000"));
  for (const Bytes* e : {&nrFast, &nrPlain}) {
    EXPECT_TRUE(contains(*e, hex("0F0003 0C 00000000")));
    EXPECT_TRUE(contains(*e, cat({hex("0B0004 00000012"), text("sub_task_not_ready")})));
  }
  EXPECT_EQ(NewGetTransferContentResp()->BLength(), 125);
  EXPECT_EQ(fast(*NewGetTransferContentResp()).size(), 125u);

  // The work request inside its argument envelope (fast), and the plain order.
  auto req = NewGetTransferContentReq();
  req->SetWorkerID("w1");
  req->SetSubTaskID(7);
  MonitorServiceGetTransferContentArgs args;
  args.SetReq(req);
  EXPECT_EQ(fast(args), hex("0C0001 0A0002 0000000000000007 0B0001 00000002 7731 00 00"));
  EXPECT_EQ(args.BLength(), 25);
  EXPECT_EQ(plain(*req), hex("0B0001 00000002 7731 0A0002 0000000000000007 00"));
  EXPECT_EQ(fast(MonitorServiceGetTransferContentArgs()), hex("0C0001 00 00"));
  EXPECT_EQ(plain(MonitorServiceGetTransferContentArgs()), hex("0C0001 00 00"));
  EXPECT_EQ(fast(MonitorServiceGetTransferContentResult()), hex("00"));
  MonitorServiceReportLaunchedInfoResult lr;
  lr.SetSuccess(NewReportLaunchedInfoResp());
  EXPECT_EQ(fast(lr), hex("0C0000 00 00"));
  EXPECT_EQ(plain(lr), hex("0C0000 00 00"));

  ObjectReport rep;
  EXPECT_EQ(rep.BLength(), 72);
  Bytes r0 = fast(rep);
  EXPECT_EQ(Bytes(r0.begin(), r0.begin() + 29),
            hex("0A0002 0000000000000000 0A0008 0000000000000000 0B0001 00000000"));
  rep.SetObjectName("a");
  rep.SetObjectSize(5);
  rep.SetSubTaskID(7);
  EXPECT_EQ(rep.BLength(), 73);
  Bytes rf = fast(rep), rp = plain(rep);
  EXPECT_EQ(Bytes(rf.begin(), rf.begin() + 30),
            hex("0A0002 0000000000000005 0A0008 0000000000000007 0B0001 00000001 61"));
  EXPECT_EQ(Bytes(rp.begin(), rp.begin() + 11), hex("0B0001 00000001 61 0A0002"));

  SubTaskInfo st;
  st.SetWorkerID("w");
  st.SetSubTaskID(7);
  EXPECT_EQ(st.BLength(), 42);
  auto prog = NewTransferProgress();
  prog->SetTransferObjCountInc(2);
  prog->SetTransferBytesInc(4096);
  st.SetProgress(prog);
  EXPECT_EQ(st.BLength(), 68);
  Bytes sf = fast(st), sp = plain(st);
  EXPECT_EQ(sf.size(), 68u);
  EXPECT_EQ(Bytes(sf.begin(), sf.begin() + 18), hex("0A0006 0000000000000007 0B0001 00000000"));
  EXPECT_EQ(Bytes(sp.begin(), sp.begin() + 7), hex("0B0001 00000000"));

  Bytes newReport = hex("0F0001 0C 00000000 0B0002 00000000 00");
  EXPECT_EQ(fast(ReportTransferTaskInfoReq()), newReport);
  EXPECT_EQ(plain(ReportTransferTaskInfoReq()), newReport);
  ReportTransferTaskInfoResp ans;
  EXPECT_EQ(fast(ans), hex("080001 00000000 00"));
  ans.SetHttpProxy("");
  EXPECT_EQ(fast(ans), hex("080001 00000000 0B0003 00000000 00"));

  ReportLaunchedInfoReq launch;
  launch.SetWorkerID("w");
  EXPECT_EQ(fast(launch), hex("0B0001 00000001 77 00"));
  launch.SetPID("42");
  EXPECT_EQ(fast(launch), hex("0B0001 00000001 77 0B0002 00000002 3432 00"));
  EXPECT_EQ(plain(launch), fast(launch));

  // Absent messages: the stop byte alone in both writers.
  EXPECT_EQ(fast(static_cast<const ObjectInfo*>(nullptr)), hex("00"));
  EXPECT_EQ(plain(static_cast<const ObjectInfo*>(nullptr)), hex("00"));

  // An optional text present but empty is written; secret key absent is not.
  GetTransferContentResp withKey = *notReady();
  withKey.SetSecretKey("");
  EXPECT_EQ(withKey.field19Length(), 7);
  EXPECT_EQ(notReady()->field19Length(), 0);
  EXPECT_TRUE(contains(fast(withKey), hex("0B0013 00000000")));
}

TEST(MonitorCodec, FastWriteNeverPassesTheBufferAndFastWriteWritesNothing) {
  auto nr = notReady();
  Bytes small(size_t(nr->BLength() - 1), 0xEE);
  EXPECT_DEBUG_DEATH(
      {
        int n = nr->FastWriteNocopy(small);
        EXPECT_EQ(n, 0);
      },
      "BLength");
  EXPECT_EQ(small, Bytes(small.size(), 0xEE));
  Bytes buf(8, 0xEE);
  EXPECT_EQ(nr->FastWrite(buf), 0);
  EXPECT_EQ(ObjectInfo().FastWrite(buf), 0);
  EXPECT_EQ(buf, Bytes(8, 0xEE));
}

TEST(MonitorCodec, ReadErrorsAreTheSameInBothReaders) {
  struct Case {
    const char* name;
    Bytes input;
    std::string want;
    int typeId;
  };
  auto nrFast = fast(*notReady());
  std::vector<Case> bucketCases = {
      {"empty", {}, "*monitor.BucketInfo read field 0 begin error: [ReadByte] buf length less than 1", 1},
      {"stop only", hex("00"), "required field Region is not set", 1},
      {"cut in header", hex("0B00"), "*monitor.BucketInfo read field 0 begin error: [ReadI16] buf length less than 2", 1},
      {"proto as string", hex("0B0001 00000000 0B0002 00000000 0B0003 00000000 0B0004 00000000 0B0005 00000000"
                              "0B0006 00000000 080008 00000000 00"),
       "required field Proto is not set", 1},
      {"2 and 8 missing", hex("0B0001 00000000 0B0003 00000000 0B0004 00000000 0B0005 00000000 080006 00000000 00"),
       "required field Endpoint is not set", 1},
      {"hijack without port",
       hex("0B0001 00000000 0B0002 00000000 0B0003 00000000 0B0004 00000000 0B0005 00000000 080006 00000000"
           "080008 00000000 0C000F 0B0001 00000000 00 00"),
       "*monitor.BucketInfo read field 15 'HijackReq' error: required field Port is not set", 1},
      {"string past end", hex("0B0001 00000009 61"),
       "*monitor.BucketInfo read field 1 'Region' error: [ReadString] the string size greater than buf length", 1},
      {"unknown type skipped badly", hex("050063 00"), "*monitor.BucketInfo field 99 skip type 5 error: unknown data type 5", 1},
  };
  for (const auto& c : bucketCases) {
    convoy::Error e = readBoth<BucketInfo>(c.input);
    EXPECT_EQ(e.Text(), c.want) << c.name;
    EXPECT_EQ(pe::TypeId(e), c.typeId) << c.name;
  }
  EXPECT_EQ(BucketInfo().FastRead(hex("00")).n, 1);

  EXPECT_EQ(readBoth<GetTransferContentResp>(fast(*NewGetTransferContentResp())).Text(),
            "*monitor.GetTransferContentResp read field 1 'Source' error: required field Region is not set");
  EXPECT_EQ(readBoth<ObjectInfo>(hex("0B0001 00000001 61 080006 0000")).Text(),
            "*monitor.ObjectInfo read field 6 'Status' error: [ReadI32] buf length less than 4");
  EXPECT_EQ(readBoth<MonitorServiceGetTransferContentArgs>(hex("0C0001 00 00")).Text(),
            "*monitor.MonitorServiceGetTransferContentArgs read field 1 'req' error: required field WorkerID is not set");
  EXPECT_EQ(readBoth<GetTransferContentReq>(hex("0B0001 00000000 080002 00000007 00")).Text(),
            "required field SubTaskID is not set");
  EXPECT_EQ(readBoth<ObjectReport>(hex("0B0001 00000000 00")).Text(), "required field ObjectSize is not set");
  EXPECT_EQ(readBoth<SubTaskInfo>(hex("0B0001 00000000 0F0003 0C 00000001 00 00")).Text(),
            "*monitor.SubTaskInfo read field 3 'ObjectList' error: required field ObjectName is not set");
  EXPECT_EQ(readBoth<ReportTransferTaskInfoReq>(hex("00")).Text(), "required field SubTaskInfos is not set");
  EXPECT_EQ(readBoth<ReportTransferTaskInfoResp>(hex("0B0001 00000000 00")).Text(), "required field Code is not set");
  EXPECT_EQ(readBoth<ReportLaunchedInfoResp>(hex("050001 00")).Text(),
            "*monitor.ReportLaunchedInfoResp skip field type 5 errorunknown data type 5");
  EXPECT_EQ(readBoth<ReportLaunchedInfoResp>({}).Text(),
            "*monitor.ReportLaunchedInfoResp read field 0 begin error: [ReadByte] buf length less than 1");

  // A reply without field 2 names "target"; field 5 sent as i32 names SubTaskID.
  GetTransferContentResp got;
  Bytes noTarget;
  {
    auto r = notReady();
    bt::MemoryProtocol p;
    // Write every field but 2 through the per-field writers.
    ASSERT_FALSE(p.WriteStructBegin("x"));
    for (int id = 1; id <= 18; ++id) {
      if (id == 2) continue;
      static const auto& d = GetTransferContentResp::Descriptor();
      ASSERT_FALSE(bt::FieldWrite(d, size_t(d.IndexOf(int16_t(id))), r.get(), p));
    }
    ASSERT_FALSE(p.WriteFieldStop());
    noTarget = p.Bytes();
  }
  EXPECT_EQ(readBoth<GetTransferContentResp>(noTarget).Text(), "required field target is not set");
  auto r5 = notReady();
  bt::MemoryProtocol p5;
  ASSERT_FALSE(p5.WriteFieldBegin("SubTaskID", bt::I32, 5));
  ASSERT_FALSE(p5.WriteI32(3));
  Bytes rest = fast(*r5);
  Bytes withI32 = cat({p5.Bytes(), Bytes(rest.begin() + 11, rest.end())});
  EXPECT_EQ(readBoth<GetTransferContentResp>(withI32).Text(), "required field SubTaskID is not set");
}

TEST(MonitorCodec, ReadSemantics) {
  // Unknown ids of any type (a nested struct too) are skipped; the later of two values wins.
  ObjectInfo o;
  EXPECT_FALSE(readBoth<ObjectInfo>(hex("0C0063 0B0001 00000000 00 0B0001 00000001 61 0B0001 00000001 62"
                                        "0B0009 00000000 00"),
                                    &o));
  EXPECT_EQ(o.GetObjectName(), "b");
  // Status: FF FF FF FF reads back -1; sent as i64 it is skipped and stays absent.
  EXPECT_FALSE(readBoth<ObjectInfo>(hex("0B0001 00000000 080006 FFFFFFFF 0B0009 00000000 00"), &o));
  EXPECT_EQ(int64_t(o.GetStatus()), -1);
  EXPECT_EQ(String(o.GetStatus()), "<UNSET>");
  EXPECT_FALSE(readBoth<ObjectInfo>(hex("0B0001 00000000 0A0006 0000000000000002 0B0009 00000000 00"), &o));
  EXPECT_FALSE(o.IsSetStatus());
  EXPECT_EQ(o.GetStatus(), TransferObjectStatus::Success);
  // A list announced as strings still holds ObjectInfo elements.
  GetTransferContentResp r;
  auto nr = notReady();
  nr->SetObjectList({std::make_shared<ObjectInfo>()});
  Bytes b = fast(*nr);
  Bytes listHead = hex("0F0003 0C");
  auto at = std::search(b.begin(), b.end(), listHead.begin(), listHead.end());
  ASSERT_NE(at, b.end());
  at[3] = bt::STRING;
  EXPECT_FALSE(readBoth<GetTransferContentResp>(b, &r));
  ASSERT_EQ(r.GetObjectList().size(), 1u);
  // A huge announced count over a short input fails at the first missing element, without reserving it.
  EXPECT_EQ(readBoth<SubTaskInfo>(hex("0F0003 0C 7FFFFFFF")).Text(),
            "*monitor.SubTaskInfo read field 3 'ObjectList' error: *monitor.ObjectReport read field 0 begin error: "
            "[ReadByte] buf length less than 1");
  EXPECT_EQ(readBoth<SubTaskInfo>(hex("0F0003 0C FFFFFFFF")).Text(),
            "*monitor.SubTaskInfo read field 3 'ObjectList' error: Invalid data length");
  // Present-but-empty optional values read back present.
  auto withKey = notReady();
  withKey->SetSecretKey("");
  GetTransferContentResp back;
  EXPECT_FALSE(readBoth<GetTransferContentResp>(fast(*withKey), &back));
  EXPECT_TRUE(back.IsSetSecretKey());
  EXPECT_EQ(back.GetSecretKey(), "");
  EXPECT_FALSE(readBoth<GetTransferContentResp>(fast(*notReady()), &back));
  EXPECT_FALSE(back.IsSetSecretKey());
  // A second list replaces the first; a second request in an envelope replaces the first.
  ReportTransferTaskInfoReq twice;
  EXPECT_FALSE(readBoth<ReportTransferTaskInfoReq>(
      hex("0F0001 0C 00000002 0B0001 00000000 080002 00000000 0F0003 0C 00000000 0B0005 00000000 0A0006 0000000000000001 00"
          "0B0001 00000000 080002 00000000 0F0003 0C 00000000 0B0005 00000000 0A0006 0000000000000002 00"
          "0F0001 0C 00000001 0B0001 00000000 080002 00000000 0F0003 0C 00000000 0B0005 00000000 0A0006 0000000000000009 00"
          "0B0002 00000000 00"),
      &twice));
  ASSERT_EQ(twice.GetSubTaskInfos().size(), 1u);
  EXPECT_EQ(twice.GetSubTaskInfos()[0]->GetSubTaskID(), 9);
  MonitorServiceGetTransferContentArgs two;
  EXPECT_FALSE(readBoth<MonitorServiceGetTransferContentArgs>(
      hex("0C0001 0B0001 00000001 61 0A0002 0000000000000001 00 0C0001 0B0001 00000001 62 0A0002 0000000000000002 00 00"),
      &two));
  EXPECT_EQ(two.GetReq()->GetWorkerID(), "b");
  // A field of the right id but another type in an envelope is skipped: no message, no error.
  EXPECT_FALSE(readBoth<MonitorServiceGetTransferContentArgs>(hex("0B0001 00000000 00"), &two));
  EXPECT_FALSE(two.IsSetReq());
  // Envelopes: 00 is an envelope without its message; 08 00 01 ... 00 is an empty launch answer.
  MonitorServiceGetTransferContentArgs a;
  EXPECT_FALSE(readBoth<MonitorServiceGetTransferContentArgs>(hex("00"), &a));
  EXPECT_FALSE(a.IsSetReq());
  MonitorServiceGetTransferContentResult res;
  EXPECT_FALSE(readBoth<MonitorServiceGetTransferContentResult>(hex("00"), &res));
  EXPECT_FALSE(res.IsSetSuccess());
  EXPECT_EQ(ReportLaunchedInfoResp().FastRead(hex("080001 00000007 00")).n, 8);
  // A failed fast read inside the envelope keeps what it held; the plain read keeps the partial request.
  MonitorServiceGetTransferContentArgs fa, pa;
  readBoth<MonitorServiceGetTransferContentArgs>(hex("0C0001 00 00"), &fa, &pa);
  EXPECT_FALSE(fa.IsSetReq());
  EXPECT_TRUE(pa.IsSetReq());
}

TEST(MonitorCodec, PlainWriterWrapsFailures) {
  BucketInfo b;
  bt::MemoryProtocol p;
  p.SetWriteLimit(0);
  EXPECT_EQ(b.Write(p).Text(),
            "*monitor.BucketInfo write field 1 error: *monitor.BucketInfo write field 1 begin error: "
            "memory protocol: write limit reached");
  bt::MemoryProtocol p2;
  p2.SetWriteLimit(3);
  EXPECT_EQ(b.Write(p2).Text(), "*monitor.BucketInfo write field 1 error: memory protocol: write limit reached");
  bt::MemoryProtocol p3;
  p3.SetWriteLimit(49);
  EXPECT_EQ(b.Write(p3).Text(), "*monitor.BucketInfo write field stop error: memory protocol: write limit reached");
}

TEST(MonitorText, FormsAndSecrets) {
  EXPECT_EQ(bt::StringOf(static_cast<const ObjectInfo*>(nullptr)), "<nil>");
  HijackReq h;
  h.SetIP("10.0.0.8");
  h.SetPort(80);
  EXPECT_EQ(h.String(), "HijackReq({IP:10.0.0.8 Port:80})");
  ObjectInfo o;
  o.SetObjectName("a");
  o.SetStatus(TransferObjectStatus::NotExist);
  EXPECT_EQ(o.String(),
            "ObjectInfo({ObjectName:a Version:<nil> ReName:<nil> Md5:<nil> CompletedTime:<nil> Status:NotExist "
            "ErrorMsg:<nil> Size:<nil> CRC64:})");
  o.SetSize(5);
  EXPECT_NE(o.String().find("Size:0x"), std::string::npos);
  TransferProgress tp;
  tp.SetTransferObjCountInc(1);
  tp.SetTransferBytesInc(1024);
  EXPECT_EQ(tp.String(), "TransferProgress({TransferObjCountInc:1 TransferBytesInc:1024})");
  ObjectReport rep;
  rep.SetObjectName("a");
  rep.SetObjectSize(5);
  rep.SetSubTaskID(7);
  EXPECT_EQ(rep.String(),
            "ObjectReport({ObjectName:a ObjectSize:5 Md5: CompletedTime: Status:Success ErrorMsg: ObjectReName: "
            "SubTaskID:7 CRC64:})");
  auto req = NewGetTransferContentReq();
  req->SetWorkerID("w1");
  req->SetSubTaskID(7);
  MonitorServiceGetTransferContentArgs args;
  EXPECT_EQ(args.String(), "MonitorServiceGetTransferContentArgs({Req:<nil>})");
  args.SetReq(req);
  EXPECT_EQ(args.String(),
            "MonitorServiceGetTransferContentArgs({Req:GetTransferContentReq({WorkerID:w1 SubTaskID:7})})");
  EXPECT_EQ(ReportLaunchedInfoResp().String(), "ReportLaunchedInfoResp({})");

  // Secrets never reach the text or JSON forms.
  auto b = NewBucketInfo();
  b->SetAK("AKID-visible-in-json");
  b->SetSK("sk-secret");
  b->SetSecurityToken("tok-secret");
  b->SetConvoyServiceSK("svc-secret");
  b->SetProto(ProtoVersion(7));
  auto resp = notReady();
  resp->SetSource(b);
  resp->SetSecretKey("aes-key-secret");
  resp->SetSecretAlgorithm("parcel-cbc-encrypt");
  for (const std::string& s : {b->String(), resp->String(), b->MarshalJSON(), resp->MarshalJSON()}) {
    for (const char* secret : {"sk-secret", "tok-secret", "svc-secret", "aes-key-secret"})
      EXPECT_EQ(s.find(secret), std::string::npos) << s;
  }
  EXPECT_EQ(b->String().find("AKID"), std::string::npos);
  EXPECT_NE(b->String().find("AK: SK: Proto:<UNSET>"), std::string::npos);
  EXPECT_EQ(resp->String().find("parcel-cbc"), std::string::npos);
}

TEST(MonitorJSON, KeysEnumsAndPresence) {
  auto resp = notReady();
  auto o = std::make_shared<ObjectInfo>();
  o->SetObjectName("k");
  o->SetMd5("");
  o->SetStatus(TransferObjectStatus::Skip);
  resp->SetObjectList({o});
  bt::Json j = resp->ToJSON();
  EXPECT_TRUE(j.contains("target"));
  EXPECT_FALSE(j.contains("Target"));
  EXPECT_FALSE(j.contains("SecretAlgorithm"));
  EXPECT_EQ(j["ObjectList"][0]["Md5"], "");
  EXPECT_EQ(j["ObjectList"][0]["Status"], "Skip");
  EXPECT_FALSE(j["ObjectList"][0].contains("Size"));
  EXPECT_EQ(j["Source"]["Proto"], "Noxv4");

  GetTransferContentResp back;
  ASSERT_FALSE(back.UnmarshalJSON(resp->MarshalJSON()));
  EXPECT_TRUE(back.DeepEqual(resp.get()));

  BucketInfo b;
  b.SetProto(ProtoVersion(7));
  EXPECT_EQ(b.ToJSON()["Proto"], "<UNSET>");
  BucketInfo c;
  EXPECT_EQ(c.UnmarshalJSON(b.MarshalJSON()).Text(), "not a valid ProtoVersion string");
}

TEST(MonitorJSON, RepeatedKeysMergeRecords) {
  // A later object is read into the record the earlier one made, also at the
  // same position of a record list; the list ends where the later array does.
  ReportTransferTaskInfoReq r;
  ASSERT_FALSE(r.UnmarshalJSON(
      R"({"SubTaskInfos":[{"TaskKey":"a","Progress":{"TransferObjCountInc":1}},{"TaskKey":"b"}],)"
      R"("subtaskinfos":[{"WorkerID":"v","Progress":{"TransferBytesInc":2}}]})"));
  ASSERT_EQ(r.SubTaskInfos.size(), 1u);
  const auto& e = r.SubTaskInfos[0];
  EXPECT_EQ(e->TaskKey, "a");
  EXPECT_EQ(e->WorkerID, "v");
  ASSERT_TRUE(e->IsSetProgress());
  EXPECT_EQ(e->Progress->TransferObjCountInc, 1);
  EXPECT_EQ(e->Progress->TransferBytesInc, 2);
  // null makes a record or a list element absent.
  ASSERT_FALSE(r.UnmarshalJSON(R"({"SubTaskInfos":[{"Progress":null},null]})"));
  ASSERT_EQ(r.SubTaskInfos.size(), 2u);
  EXPECT_FALSE(r.SubTaskInfos[0]->IsSetProgress());
  EXPECT_EQ(r.SubTaskInfos[1], nullptr);
  EXPECT_EQ(r.MarshalJSON().find(R"("SubTaskInfos":[{"TaskKey":"a")"), 0u + 1) << r.MarshalJSON();
  EXPECT_NE(r.MarshalJSON().find(R"(,null])"), std::string::npos);
}

TEST(MonitorJSON, AbsentAndEmptyRequiredLists) {
  // A required list is absent (null) or present, also when empty ([]).
  ReportTransferTaskInfoReq r;
  EXPECT_EQ(r.MarshalJSON(), R"({"SubTaskInfos":null,"WorkerID":""})");
  r.SetSubTaskInfos(std::vector<std::shared_ptr<SubTaskInfo>>{});
  EXPECT_EQ(r.MarshalJSON(), R"({"SubTaskInfos":[],"WorkerID":""})");
  EXPECT_TRUE(r.DeepEqual(NewReportTransferTaskInfoReq().get()));
  ReportTransferTaskInfoReq back;
  ASSERT_FALSE(back.UnmarshalJSON(r.MarshalJSON()));
  EXPECT_TRUE(back.SubTaskInfos.IsPresent());
  ASSERT_FALSE(back.UnmarshalJSON(R"({"SubTaskInfos":null})"));
  EXPECT_FALSE(back.SubTaskInfos.IsPresent());
  // On the wire an absent list goes out empty and comes back present.
  ReportTransferTaskInfoReq absent;
  Bytes b = fast(absent);
  ReportTransferTaskInfoReq read;
  ASSERT_FALSE(read.FastRead(b).err);
  EXPECT_TRUE(read.SubTaskInfos.IsPresent());
}

TEST(MonitorEnums, NamesAndParsing) {
  EXPECT_EQ(String(ProtoVersion(5)), "<UNSET>");
  EXPECT_EQ(String(ProtoVersion(-1)), "<UNSET>");
  EXPECT_EQ(String(TransferObjectStatus(4)), "<UNSET>");
  EXPECT_EQ(String(ProtoVersion::FileUrl), "FileUrl");
  for (const char* bad : {"noxv4", "S3", "", "<UNSET>"}) {
    auto r = ProtoVersionFromString(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "not a valid ProtoVersion string");
  }
  EXPECT_EQ(*TransferTaskStatusFromString("Transferring"), TransferTaskStatus::Transferring);
  EXPECT_EQ(int64_t(*TransferTaskStatusFromString("Failed")), 2);
  EXPECT_EQ(int64_t(*TransferObjectStatusFromString("Failed")), 1);
  OverwritePolicy pol = OverwritePolicy::LastModify;
  EXPECT_EQ(UnmarshalText(pol, "Never").Text(), "not a valid OverwritePolicy string");
  EXPECT_EQ(pol, OverwritePolicy::LastModify);
  EXPECT_FALSE(UnmarshalText(pol, "None"));
  EXPECT_EQ(pol, OverwritePolicy::None);
  EXPECT_EQ(MarshalText(OverwritePolicy(9)), "<UNSET>");
}

TEST(MonitorEquality, FieldByField) {
  EXPECT_TRUE(bt::DeepEqualOf<ObjectInfo>(nullptr, nullptr));
  ObjectInfo a;
  EXPECT_FALSE(bt::DeepEqualOf<ObjectInfo>(&a, nullptr));
  auto b1 = NewBucketInfo(), b2 = NewBucketInfo();
  b2->SetHijackReq(NewHijackReq());
  EXPECT_FALSE(b1->DeepEqual(b2.get()));
  EXPECT_FALSE(b1->Field15DeepEqual(b2->GetHijackReq()));
  ReportTransferTaskInfoResp x, y;
  y.SetHttpProxy("");
  EXPECT_FALSE(x.DeepEqual(&y));
  auto o1 = std::make_shared<ObjectInfo>(), o2 = std::make_shared<ObjectInfo>();
  o2->SetObjectName("z");
  auto r1 = notReady(), r2 = notReady();
  r1->SetObjectList({o1, o2});
  r2->SetObjectList({o2, o1});
  EXPECT_FALSE(r1->DeepEqual(r2.get()));
  EXPECT_TRUE(ReportLaunchedInfoResp().DeepEqual(NewReportLaunchedInfoResp().get()));
  EXPECT_EQ(GetTransferContentResp::FieldIDToName(2), "target");
  EXPECT_EQ(BucketInfo::FieldIDToName(15), "HijackReq");
  EXPECT_EQ(GetTransferContentResp::Descriptor().fields[2].sparrowTag, "3,required,list<ObjectInfo>");
  EXPECT_EQ(MonitorServiceGetTransferContentArgs::Descriptor().fields[0].sparrowTag, "1,default,GetTransferContentReq");
}

TEST(MonitorEnvelopes, GenericAccess) {
  MonitorServiceGetTransferContentResult res;
  std::any held = res.GetResult();
  ASSERT_NE(std::any_cast<std::shared_ptr<GetTransferContentResp>>(&held), nullptr);
  EXPECT_FALSE(res.SetSuccess(std::any(notReady())));
  EXPECT_TRUE(res.IsSetSuccess());
  EXPECT_TRUE(res.SetSuccess(std::any(NewReportLaunchedInfoResp())));
  EXPECT_TRUE(res.SetSuccess(std::any()));
  EXPECT_TRUE(res.IsSetSuccess());
  EXPECT_FALSE(res.SetSuccess(std::any(std::shared_ptr<GetTransferContentResp>())));
  EXPECT_FALSE(res.IsSetSuccess());
  MonitorServiceGetTransferContentArgs args;
  std::any a = args.GetFirstArgument();
  ASSERT_NE(std::any_cast<std::shared_ptr<GetTransferContentReq>>(&a), nullptr);
  args.InitDefault();
  EXPECT_FALSE(args.IsSetReq());
}

}  // namespace
}  // namespace monitor
