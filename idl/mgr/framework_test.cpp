// The framework's generated records against the byte layouts, error texts,
// text forms and JSON forms the framework fixes for them.
#include "mgr/framework/framework.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/rpc/pkg/protocol/bthrift/memory_protocol.h"
#include "lib/rpc/pkg/remote/codec/perrors/perrors.h"

namespace framework {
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

template <typename M>
Bytes fast(const M* m) {
  Bytes b(size_t(bt::BLengthOf(m)), 0xEE);
  EXPECT_EQ(size_t(bt::FastWriteNocopyOf(m, b, nullptr)), b.size());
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

// Reads `b` with both readers, which must agree on the outcome, its text and
// its type id; returns the error text ("" on success).
template <typename M>
std::string readBoth(const Bytes& b, M* fastOut = nullptr, M* plainOut = nullptr) {
  M f, p;
  auto s = f.FastRead(b);
  bt::MemoryProtocol proto(b);
  convoy::Error perr = p.Read(proto);
  EXPECT_EQ(s.err.Text(), perr.Text());
  EXPECT_EQ(pe::TypeId(s.err), pe::TypeId(perr));
  if (!s.err) {
    EXPECT_EQ(size_t(s.n), b.size());
    EXPECT_TRUE(f.DeepEqual(&p));
  }
  if (fastOut) *fastOut = f;
  if (plainOut) *plainOut = p;
  return s.err ? s.err.Text() : "";
}

// The record read back from both writers equals the one written.
template <typename M>
void roundTrips(const M& m) {
  for (const Bytes& b : {fast(m), plain(m)}) {
    M f, p;
    EXPECT_EQ(readBoth<M>(b, &f, &p), "");
    EXPECT_TRUE(f.DeepEqual(&m)) << f.String() << "\n" << m.String();
  }
  M j;
  ASSERT_FALSE(j.UnmarshalJSON(m.MarshalJSON())) << m.MarshalJSON();
  EXPECT_TRUE(j.DeepEqual(&m)) << m.MarshalJSON();
}

std::string addr(const void* p) { return fmt::format("{}", p); }

TEST(FrameworkEnums, NamesAndParsing) {
  EXPECT_EQ(String(Product(36)), "<UNSET>");
  EXPECT_EQ(String(Product(-1)), "<UNSET>");
  EXPECT_EQ(String(JobStatus(12)), "<UNSET>");
  EXPECT_EQ(String(JobOption(5)), "<UNSET>");
  EXPECT_EQ(String(DefaultAction(5)), "<UNSET>");
  EXPECT_EQ(String(DefaultAction::MultiMGRListLives), "MultiMGRListLives");
  struct Case {
    std::string_view text;
    int64_t product, status, option;  // -1: refused
  };
  for (const auto& c : std::initializer_list<Case>{{"ProductTotal", 35, -1, -1},
                                                   {"Convoy", 27, -1, -1},
                                                   {"InfraMgmt", 5, -1, -1},
                                                   {"MgrFramework", 0, -1, -1},
                                                   {"StateNum", -1, 11, -1},
                                                   {"OptionNum", -1, -1, 4},
                                                   {"Abort", -1, 7, 3},
                                                   {"Init", -1, 0, 0},
                                                   {"Running", -1, 3, -1},
                                                   {"running", -1, -1, -1},
                                                   {" Running", -1, -1, -1},
                                                   {"<UNSET>", -1, -1, -1},
                                                   {"", -1, -1, -1}}) {
    auto p = ProductFromString(c.text);
    auto s = JobStatusFromString(c.text);
    auto o = JobOptionFromString(c.text);
    if (c.product < 0) EXPECT_EQ(p.error().Text(), "not a valid Product string") << c.text;
    else EXPECT_EQ(int64_t(*p), c.product) << c.text;
    if (c.status < 0) EXPECT_EQ(s.error().Text(), "not a valid JobStatus string") << c.text;
    else EXPECT_EQ(int64_t(*s), c.status) << c.text;
    if (c.option < 0) EXPECT_EQ(o.error().Text(), "not a valid JobOption string") << c.text;
    else EXPECT_EQ(int64_t(*o), c.option) << c.text;
  }
  // Every product name is a distinct word that parses back to its number.
  for (int64_t v = 0; v <= 35; ++v) EXPECT_EQ(int64_t(*ProductFromString(String(Product(v)))), v);

  EXPECT_EQ(MarshalText(JobStatus::Running), "Running");
  JobStatus st = JobStatus::Pause;
  EXPECT_FALSE(UnmarshalText(st, "Running"));
  EXPECT_EQ(st, JobStatus::Running);
  EXPECT_EQ(MarshalText(JobStatus(40)), "<UNSET>");
  EXPECT_EQ(UnmarshalText(st, "<UNSET>").Text(), "not a valid JobStatus string");
  EXPECT_EQ(st, JobStatus::Running);
}

TEST(JobContextCodec, NewRecordLayoutAndPresenceRules) {
  auto c = NewJobContext();
  EXPECT_EQ(c->GetAccountID(), 0);
  EXPECT_EQ(c->GetAccountID64(), 0);
  EXPECT_EQ(c->GetTop(), nullptr);
  EXPECT_FALSE(c->IsSetExtra());
  EXPECT_TRUE(c->GetExtra().empty());
  EXPECT_EQ(c->BLength(), 92);
  // 13 fields of 7 bytes: field 28 (the only fixed-width one present) first on the fast path.
  const char* rest = "0B0001 00000000 080002 00000000 0B0004 00000000 0B0005 00000000 0B0006 00000000 0B000B 00000000"
                     "0B0015 00000000 0B0016 00000000 0B0017 00000000 080018 00000000 0B0019 00000000 08001B 00000000";
  EXPECT_EQ(fast(*c), hex(std::string("08001C 00000000") + rest + "00"));
  EXPECT_EQ(plain(*c), hex(std::string(rest) + "08001C 00000000 00"));

  // A present empty map adds 9 bytes, a present 0 seven; absent they add nothing.
  c->SetExtra(std::map<std::string, std::string>{});
  EXPECT_TRUE(c->IsSetExtra());
  EXPECT_EQ(c->BLength(), 92 + 9);
  EXPECT_TRUE(c->DeepEqual(NewJobContext().get()));  // an empty map equals an absent one
  c->SetExtra(std::nullopt);
  EXPECT_FALSE(c->IsSetExtra());
  c->SetAccountID(0);
  EXPECT_TRUE(c->IsSetAccountID());
  EXPECT_EQ(c->BLength(), 92 + 7);
  EXPECT_EQ(fast(*c).at(0), 0x08);
  EXPECT_EQ(fast(*c).at(2), 3);  // field 3 leads
  EXPECT_FALSE(c->DeepEqual(NewJobContext().get()));

  // An absent record.
  const JobContext* none = nullptr;
  EXPECT_EQ(fast(none), hex("00"));
  EXPECT_EQ(plain(none), hex("00"));
  EXPECT_EQ(bt::StringOf(none), "<nil>");
  EXPECT_TRUE(bt::DeepEqualOf<JobContext>(nullptr, nullptr));

  // FastWrite writes nothing.
  Bytes buf(8, 0xAB);
  EXPECT_EQ(c->FastWrite(buf), 0);
  EXPECT_EQ(buf, Bytes(8, 0xAB));
}

std::shared_ptr<JobContext> fullContext() {
  auto c = NewJobContext();
  c->SetRequestID("5d1f0c1e-7a51-4cbb-9a65-2b6f0e8cda11");
  c->SetProduct(Product::Convoy);
  c->SetAccountID(-7);
  c->SetDesc("d");
  c->SetStartTime("2026-01-02T03:04:05+08:00");
  c->SetUserID(9);
  c->SetPad("");
  auto top = NewTopInfo();
  top->SetVersion("2018-01-01");
  top->SetIsOpsRequest(true);
  c->SetTop(top);
  c->SetClusterDomain("cluster.local");
  c->SetAccountID64(int64_t(1) << 40);
  c->SetAction("CreateTask");
  c->SetCurStatus(JobStatus::Running);
  c->SetJobOps(JobOption::Retry);
  c->SetSaveVersion(3);
  c->SetExtra(std::map<std::string, std::string>{{"mgr-id", "ns"}, {"NotForward", "on"}, {"", ""}});
  return c;
}

TEST(JobContextCodec, RoundTripsAndReadRules) {
  auto c = fullContext();
  roundTrips(*c);

  // Unknown ids of every type, a RequestID sent twice and Extra sent twice: later values win.
  Bytes in = hex("0B0001 00000001 61  080002 0000001B  0A000D 0000000000000001  0B001A 00000000"
                 "0F00FF 0B 00000001 00000000  0C0100 00  0DFFFF 0B0B 00000000  020014 01"
                 "0B0001 00000001 62"
                 "0D00FF 0B0B 00000001 00000001 6B 00000001 76"
                 "0D00FF 0B0B 00000002 00000001 6B 00000001 77 00000001 6B 00000001 78"
                 "00");
  JobContext f;
  ASSERT_EQ(readBoth<JobContext>(in, &f), "");
  EXPECT_EQ(f.GetRequestID(), "b");
  EXPECT_EQ(f.GetProduct(), Product::Convoy);
  EXPECT_EQ(f.GetExtra(), (std::map<std::string, std::string>{{"k", "x"}}));
  EXPECT_FALSE(f.IsSetAccountID());
  EXPECT_EQ(f.GetTop(), nullptr);

  // A present Top comes back present even when empty.
  auto t = NewJobContext();
  t->SetTop(NewTopInfo());
  JobContext back;
  ASSERT_EQ(readBoth<JobContext>(fast(*t), &back), "");
  ASSERT_NE(back.GetTop(), nullptr);

  // Maps of equal size whose differing keys hold empty values are equal.
  auto a = NewJobContext(), b = NewJobContext();
  a->SetExtra(std::map<std::string, std::string>{{"a", ""}});
  b->SetExtra(std::map<std::string, std::string>{{"b", ""}});
  EXPECT_TRUE(a->DeepEqual(b.get()));
  // Each side's keys are looked up in the other: the comparison is one-sided.
  b->SetExtra(std::map<std::string, std::string>{{"b", "1"}});
  EXPECT_TRUE(a->DeepEqual(b.get()));
  EXPECT_FALSE(b->DeepEqual(a.get()));
}

TEST(JobContextCodec, ReadFailures) {
  struct Case {
    const char* name;
    Bytes in;
    std::string want;
  };
  const std::string req = "*framework.JobContext ";
  for (const auto& c : std::initializer_list<Case>{
           {"ends before the stop", hex("0B0001 00000000 080002 00000000"),
            req + "read field 0 begin error: [ReadByte] buf length less than 1"},
           {"RequestID as an i32", hex("080001 00000005 080002 00000000 00"), "required field RequestID is not set"},
           {"both required missing", hex("00"), "required field RequestID is not set"},
           {"Product missing", hex("0B0001 00000000 00"), "required field Product is not set"},
           {"negative Extra count", hex("0B0001 00000000 080002 00000000 0D00FF 0B0B FFFFFFFF 00"),
            req + "read field 255 'Extra' error: Invalid data length"},
           {"Extra count beyond the input", hex("0B0001 00000000 0D00FF 0B0B 7FFFFFFF 00000001 61"),
            req + "read field 255 'Extra' error: [ReadI32] buf length less than 4"},
           {"nested Top fails", hex("0C0009 0B0006 00000009 61 00"),
            req + "read field 9 'Top' error: *framework.TopInfo read field 6 'Moniker' error: "
                  "[ReadString] the string size greater than buf length"},
           {"malformed skipped value", hex("0B0001 00000000 0B0010 00000010 00"),
            req + "field 16 skip type 11 error: "},
       }) {
    std::string got = readBoth<JobContext>(c.in);
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.name << ": " << got;
    if (std::string(c.name) != "malformed skipped value") {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
  // The required-field error is invalid data; a short read keeps its type id too.
  JobContext j;
  EXPECT_EQ(pe::TypeId(j.FastRead(hex("00")).err), 1);
}

TEST(JobContextCodec, TextAndJSON) {
  auto c = NewJobContext();
  EXPECT_EQ(c->String(),
            "JobContext({RequestID: Product:MgrFramework AccountID:<nil> Desc: StartTime: EndTime: UserID:<nil> "
            "Pad:<nil> Top:<nil> ClusterDomain:<nil> ProductStr: AccountID64:<nil> GetJobStatusID: Action: Stage: "
            "CurStatus:Init CurStage: JobOps:Init SaveVersion:0 Extra:map[]})");
  EXPECT_EQ(c->MarshalJSON(),
            R"({"RequestID":"","Product":"MgrFramework","Desc":"","StartTime":"","EndTime":"","Top":null,)"
            R"("ProductStr":"","GetJobStatusID":"","Action":"","Stage":"","CurStatus":"Init","CurStage":"",)"
            R"("JobOps":"Init","SaveVersion":0,"Extra":null})");
  c->SetAccountID(5);
  c->SetExtra(std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}});
  c->SetTop(NewTopInfo());
  const std::string s = c->String();
  EXPECT_NE(s.find("AccountID:" + addr(&*c->AccountID) + " "), std::string::npos) << s;
  EXPECT_NE(s.find("Top:TopInfo({Source: RealIP: AccountIsInternal:false RoleID: Region: Moniker: Site: "
                   "IsOpsRequest:false Version: Service:})"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("Extra:map[a:1 b:2]"), std::string::npos) << s;
  const std::string j = c->MarshalJSON();
  EXPECT_NE(j.find(R"("AccountID":5,)"), std::string::npos) << j;
  EXPECT_NE(j.find(R"("Extra":{"a":"1","b":"2"})"), std::string::npos) << j;

  // Enumerations by name only; keys matched without regard to case.
  JobContext r;
  EXPECT_FALSE(r.UnmarshalJSON(R"({"requestid":"x","Product":"Convoy","CurStatus":"Failed","Extra":{}})"));
  EXPECT_EQ(r.GetRequestID(), "x");
  EXPECT_EQ(r.GetProduct(), Product::Convoy);
  EXPECT_TRUE(r.IsSetExtra());
  EXPECT_EQ(r.UnmarshalJSON(R"({"CurStatus":3})").Text(), "json: cannot unmarshal number into a value of type JobStatus");
  EXPECT_EQ(r.UnmarshalJSON(R"({"CurStatus":"Bogus"})").Text(), "not a valid JobStatus string");
}

TEST(TopInfoAndMgrReq, LayoutsAndReadRules) {
  TopInfo t;
  Bytes b = fast(t);
  EXPECT_EQ(b.size(), 65u);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 15), hex("020003 00 020008 00 0B0001 00000000"));
  EXPECT_EQ(Bytes(b.end() - 8, b.end()), hex("0B000A 00000000 00"));
  t.SetVersion("2018-01-01");
  EXPECT_EQ(t.BLength(), 75);
  roundTrips(t);
  TopInfo r;
  EXPECT_EQ(readBoth<TopInfo>(hex("00"), &r), "");
  EXPECT_TRUE(r.DeepEqual(NewTopInfo().get()));
  // A flag byte of 2 is false; Version as an i32 is skipped; Source twice keeps the second.
  EXPECT_EQ(readBoth<TopInfo>(hex("020003 02 080009 00000001 0B0001 00000001 61 0B0001 00000001 62 00"), &r), "");
  EXPECT_FALSE(r.GetAccountIsInternal());
  EXPECT_EQ(r.GetVersion(), "");
  EXPECT_EQ(r.GetSource(), "b");
  EXPECT_EQ(NewTopInfo()->MarshalJSON(),
            R"({"Source":"","RealIP":"","AccountIsInternal":false,"RoleID":"","Region":"","Moniker":"","Site":"",)"
            R"("IsOpsRequest":false,"Version":"","Service":""})");

  auto m = NewMgrReq();
  EXPECT_FALSE(m->IsSetCtx());
  EXPECT_EQ(m->String(), "MgrReq({Ctx:<nil>})");
  EXPECT_EQ(fast(*m), hex("0C0001 00 00"));
  EXPECT_EQ(plain(*m), hex("0C0001 00 00"));
  EXPECT_EQ(readBoth<MgrReq>(hex("0C0001 00 00")),
            "*framework.MgrReq read field 1 'Ctx' error: required field RequestID is not set");
  EXPECT_EQ(readBoth<MgrReq>(hex("00")), "required field Ctx is not set");
  EXPECT_EQ(readBoth<MgrReq>(hex("0B0001 00000000 00")), "required field Ctx is not set");
  EXPECT_TRUE(m->DeepEqual(NewMgrReq().get()));
  auto with = NewMgrReq();
  with->SetCtx(fullContext());
  EXPECT_FALSE(m->DeepEqual(with.get()));
  roundTrips(*with);
  EXPECT_EQ(with->MarshalJSON().substr(0, 8), R"({"Ctx":{)");
  EXPECT_EQ(m->MarshalJSON(), R"({"Ctx":null})");
}

TEST(StatusCodec, DebugInfoDetailsAndStatusLayouts) {
  DebugInfo d;
  EXPECT_EQ(fast(d), hex("00"));
  d.SetStackEntries(std::vector<bt::Bytes>{});
  EXPECT_EQ(fast(d), hex("0F0001 0B 00000000 00"));
  EXPECT_TRUE(d.DeepEqual(NewDebugInfo().get()));
  DebugInfo r;
  EXPECT_EQ(readBoth<DebugInfo>(fast(d), &r), "");
  EXPECT_TRUE(r.IsSetStackEntries());
  d.SetStackEntries(std::vector<bt::Bytes>{bt::Bytes("ab"), bt::Bytes()});
  const Bytes nineteen = hex("0F0001 0B 00000002 00000002 6162 00000000 00");
  EXPECT_EQ(fast(d), nineteen);
  EXPECT_EQ(plain(d), nineteen);
  EXPECT_EQ(d.String(), "DebugInfo({StackEntries:[[97 98] []] Detail:<nil>})");
  EXPECT_EQ(d.MarshalJSON(), R"({"StackEntries":["YWI=",""]})");
  roundTrips(d);
  DebugInfo detail;
  detail.SetDetail("");
  EXPECT_EQ(fast(detail), hex("0B0002 00000000 00"));
  EXPECT_FALSE(detail.DeepEqual(NewDebugInfo().get()));
  // Field 1 as a string is skipped; an i32 element type is still read as byte strings.
  EXPECT_EQ(readBoth<DebugInfo>(hex("0B0001 00000000 00"), &r), "");
  EXPECT_FALSE(r.IsSetStackEntries());
  EXPECT_EQ(readBoth<DebugInfo>(hex("0F0001 08 00000001 00000001 7A 00"), &r), "");
  EXPECT_EQ(r.GetStackEntries(), std::vector<bt::Bytes>{bt::Bytes("z")});
  EXPECT_EQ(readBoth<DebugInfo>(hex("0F0001 0B FFFFFFFF 00")),
            "*framework.DebugInfo read field 1 'StackEntries' error: Invalid data length");
  EXPECT_EQ(readBoth<DebugInfo>(hex("0F0001 0B 00000002 00000001 7A 00000005 00")),
            "*framework.DebugInfo read field 1 'StackEntries' error: [ReadBinary] the binary size greater than buf length");

  Details ds;
  EXPECT_EQ(fast(ds), hex("00"));
  EXPECT_EQ(ds.MarshalJSON(), "{}");
  ds.SetDebugInfo(NewDebugInfo());
  EXPECT_EQ(fast(ds), hex("0C0001 00 00"));

  Status s;
  const Bytes zero = hex("080001 00000000 0A0005 0000000000000000 0B0002 00000000 0B0003 00000000 00");
  EXPECT_EQ(fast(s), zero);
  EXPECT_EQ(s.BLength(), 33);
  EXPECT_EQ(plain(s), hex("080001 00000000 0B0002 00000000 0B0003 00000000 0A0005 0000000000000000 00"));
  EXPECT_EQ(s.MarshalJSON(), R"({"Code":0,"Status":"","Message":"","Details":null,"HTTPCode":0})");
  s.SetStatus("OK");
  s.SetHTTPCode(200);
  EXPECT_EQ(s.String(), "Status({Code:0 Status:OK Message: Details:<nil> HTTPCode:200})");
  s.SetDetails(NewDetails());
  Status back;
  EXPECT_EQ(readBoth<Status>(fast(s), &back), "");
  EXPECT_TRUE(back.IsSetDetails());
  EXPECT_EQ(back.GetDetails()->GetDebugInfo(), nullptr);
  EXPECT_FALSE(back.DeepEqual(NewStatus().get()));
  struct Miss {
    const char* in;
    const char* want;
  };
  for (const auto& c : std::initializer_list<Miss>{
           {"080001 00000000 0B0002 00000000 0B0003 00000000 00", "required field HTTPCode is not set"},
           {"0B0002 00000000 0B0003 00000000 00", "required field Code is not set"},
           {"0A0001 0000000000000000 0B0002 00000000 0B0003 00000000 0A0005 0000000000000000 00",
            "required field Code is not set"},
           {"00", "required field Code is not set"},
           {"080001 00000000 0B0002 00000000 0B0003 00000000 0A0005 0000000000000000 0C0004 0C0001 0F0001 0B 00000001 "
            "00000009 00",
            "*framework.Status read field 4 'Details' error: *framework.Details read field 1 'DebugInfo' error: "
            "*framework.DebugInfo read field 1 'StackEntries' error: [ReadBinary] the binary size greater than buf length"},
       })
    EXPECT_EQ(readBoth<Status>(hex(c.in)), c.want) << c.in;
}

TEST(ResponseCodec, CommonResponseAndMgrResp) {
  CommonResponse c;
  const Bytes thirty = hex("020004 00 0B0001 00000000 0C0002 00 080003 00000000 0B0005 00000000 00");
  EXPECT_EQ(fast(c), thirty);
  EXPECT_EQ(c.BLength(), 30);
  CommonResponse f;
  EXPECT_EQ(readBoth<CommonResponse>(thirty, &f),
            "*framework.CommonResponse read field 2 'Status' error: required field Code is not set");
  EXPECT_EQ(pe::TypeId(f.FastRead(thirty).err), 1);
  EXPECT_EQ(readBoth<CommonResponse>(hex("080001 00000000 0C0002 080001 00000000 0B0002 00000000 0B0003 00000000 "
                                         "0A0005 0000000000000000 00 080003 00000000 00")),
            "required field RequestID is not set");
  // Fields in id order read as in the writer's order; Async 2 is false; a
  // Product beyond 32 bits travels as its low bits, widened with sign.
  auto ok = NewCommonResponse();
  ok->SetRequestID("r");
  ok->SetStatus(NewStatus());
  ok->SetProduct(Product((int64_t(1) << 32) | 0xFFFFFFFF));
  ok->SetAsync(true);
  CommonResponse back;
  ASSERT_EQ(readBoth<CommonResponse>(fast(*ok), &back), "");
  EXPECT_EQ(int64_t(back.GetProduct()), -1);
  EXPECT_EQ(fast(*ok).at(3), 1);
  Bytes async2 = plain(*ok);
  async2[async2.size() - 1 - 7 - 1] = 2;  // the Async byte: before ProductStr (7) and the stop
  ASSERT_EQ(readBoth<CommonResponse>(async2, &back), "");
  EXPECT_FALSE(back.GetAsync());
  ok->SetProduct(Product::Convoy);
  roundTrips(*ok);
  EXPECT_EQ(ok->MarshalJSON(),
            R"({"RequestID":"r","Status":{"Code":0,"Status":"","Message":"","Details":null,"HTTPCode":0},)"
            R"("Product":"Convoy","Async":true,"ProductStr":""})");

  MgrResp m;
  EXPECT_EQ(fast(m), hex("0C0001 00 00"));
  EXPECT_EQ(readBoth<MgrResp>(hex("0C0001 00 00")),
            "*framework.MgrResp read field 1 'common' error: required field RequestID is not set");
  EXPECT_EQ(readBoth<MgrResp>(hex("00")), "required field common is not set");
  EXPECT_EQ(m.MarshalJSON(), R"({"common":null})");
  EXPECT_EQ(m.String(), "MgrResp({Common:<nil> Ctx:<nil>})");
  m.SetCommon(ok);
  MgrResp mb;
  ASSERT_EQ(readBoth<MgrResp>(fast(m), &mb), "");
  EXPECT_FALSE(mb.IsSetCtx());
  m.SetCtx(fullContext());
  EXPECT_EQ(m.BLength(), 4 + ok->BLength() + 3 + m.GetCtx()->BLength());
  roundTrips(m);

  // Writes through a protocol that fails: prefixes pile from the outside in.
  CommonResponse w;
  w.SetStatus(NewStatus());
  bt::MemoryProtocol p;
  p.SetWriteLimit(7 + 3);  // fails at the nested Status's field 1
  EXPECT_EQ(w.Write(p).Text(),
            "*framework.CommonResponse write field 2 error: *framework.Status write field 1 error: "
            "*framework.Status write field 1 begin error: memory protocol: write limit reached");
}

TEST(ListingBodies, LayoutsJSONAndReadRules) {
  MGRListJobsReq q;
  EXPECT_EQ(fast(q), hex("00"));
  EXPECT_EQ(q.MarshalJSON(), "{}");
  EXPECT_EQ(q.GetState(), JobStatus::Init);
  q.SetState(JobStatus::Init);
  EXPECT_TRUE(q.IsSetState());
  q.SetJobID("");
  EXPECT_EQ(q.BLength(), 1 + 7 + 7);
  EXPECT_EQ(q.MarshalJSON(), R"({"JobID":"","State":"Init"})");
  roundTrips(q);
  MGRListJobsReq qj;
  EXPECT_EQ(qj.UnmarshalJSON(R"({"State":3})").Text(), "json: cannot unmarshal number into a value of type JobStatus");

  MGRListJobsResp r;
  EXPECT_EQ(fast(r), hex("0D0001 08 0F 00000000 00"));
  EXPECT_EQ(r.MarshalJSON(), R"({"Jobs":null})");
  MGRListJobsResp rb;
  ASSERT_EQ(readBoth<MGRListJobsResp>(fast(r), &rb), "");
  EXPECT_TRUE(rb.GetJobs().IsPresent());
  EXPECT_EQ(rb.MarshalJSON(), R"({"Jobs":{}})");
  r.SetJobs(std::map<JobStatus, std::vector<std::string>>{{JobStatus::Ready, {"j1"}}});
  const Bytes twentyFive = hex("0D0001 08 0F 00000001 00000002 0B 00000001 00000002 6A31 00");
  EXPECT_EQ(fast(r), twentyFive);
  EXPECT_EQ(plain(r), twentyFive);
  EXPECT_EQ(r.MarshalJSON(), R"({"Jobs":{"Ready":["j1"]}})");
  EXPECT_EQ(r.String(), "MGRListJobsResp({Jobs:map[Ready:[j1]]})");
  roundTrips(r);
  // A key twice keeps the second list; other announced types are read as declared.
  ASSERT_EQ(readBoth<MGRListJobsResp>(hex("0D0001 0B 0B 00000002 00000003 0B 00000001 00000001 61"
                                          "00000003 08 00000000 00"),
                                      &rb),
            "");
  EXPECT_EQ(rb.GetJobs().at(JobStatus::Running), std::vector<std::string>{});
  EXPECT_EQ(readBoth<MGRListJobsResp>(hex("00")), "required field Jobs is not set");
  EXPECT_EQ(readBoth<MGRListJobsResp>(hex("0D0001 08 0F FFFFFFFF 00")),
            "*framework.MGRListJobsResp read field 1 'Jobs' error: Invalid data length");
  EXPECT_EQ(readBoth<MGRListJobsResp>(hex("0D0001 08 0F 00000001 00000002 0B FFFFFFFF 00")),
            "*framework.MGRListJobsResp read field 1 'Jobs' error: Invalid data length");
  MGRListJobsResp a, b;
  a.SetJobs(std::map<JobStatus, std::vector<std::string>>{{JobStatus::Running, {}}});
  b.SetJobs(std::map<JobStatus, std::vector<std::string>>{{JobStatus::Pending, {}}});
  EXPECT_TRUE(a.DeepEqual(&b));
  a.Jobs[JobStatus::Running] = {"x"};
  b.Jobs[JobStatus::Pending] = {"x"};
  EXPECT_FALSE(a.DeepEqual(&b));
  MGRListJobsResp j;
  EXPECT_EQ(j.UnmarshalJSON(R"({"Jobs":{"3":["a"]}})").Text(), "not a valid JobStatus string");
  EXPECT_FALSE(j.UnmarshalJSON(R"({"Jobs":{"Running":["a"],"Running":["b"]}})"));
  EXPECT_EQ(j.GetJobs().at(JobStatus::Running), std::vector<std::string>{"b"});

  MGRVersionResp v;
  v.SetPkgVersion("1.0");
  v.SetMgrInstanceID("a");
  const Bytes twentySix = hex("0B0001 00000003 312E30 0B0002 00000001 61 0B0003 00000000 00");
  EXPECT_EQ(fast(v), twentySix);
  EXPECT_EQ(plain(v), twentySix);
  EXPECT_EQ(MGRVersionResp().MarshalJSON(), R"({"PkgVersion":"","MgrInstanceID":"","Cluster":""})");
  for (const auto& [in, want] : std::initializer_list<std::pair<const char*, const char*>>{
           {"00", "required field PkgVersion is not set"},
           {"0B0003 00000000 00", "required field PkgVersion is not set"},
           {"0B0001 00000000 0B0003 00000000 00", "required field MgrInstanceID is not set"},
           {"0B0001 00000000 080002 00000000 0B0003 00000000 00", "required field MgrInstanceID is not set"},
           {"0B0001 00000000 00", "required field MgrInstanceID is not set"}})
    EXPECT_EQ(readBoth<MGRVersionResp>(hex(in)), want) << in;

  MultiMGRListLivesResp l;
  EXPECT_EQ(fast(l), hex("0F0001 0B 00000000 00"));
  EXPECT_EQ(l.MarshalJSON(), R"({"Lives":null})");
  MultiMGRListLivesResp lb;
  ASSERT_EQ(readBoth<MultiMGRListLivesResp>(fast(l), &lb), "");
  EXPECT_EQ(lb.MarshalJSON(), R"({"Lives":[]})");
  EXPECT_TRUE(lb.DeepEqual(&l));
  l.SetLives(std::vector<std::string>{"a", "bc"});
  EXPECT_EQ(fast(l).size(), 20u);
  roundTrips(l);
  EXPECT_EQ(readBoth<MultiMGRListLivesResp>(hex("0F0001 0B 00000002 00000001 61")),
            "*framework.MultiMGRListLivesResp read field 1 'Lives' error: [ReadI32] buf length less than 4");
}

}  // namespace
}  // namespace framework
