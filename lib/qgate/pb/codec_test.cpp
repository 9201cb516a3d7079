// Encoding, decoding and the runtime hooks of the quota messages against the
// byte layouts, error texts and partly-filled records the protocol fixes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/qgate/pb/errors.h"
#include "lib/qgate/pb/messages.h"
#include "lib/qgate/pb/test_bytes.h"

namespace qgate::pb {
namespace {

using testing::Bytes;
using testing::Hex;
using testing::ToHex;

template <typename M>
std::string encoded(const M& m) {
  auto b = m.Marshal();
  EXPECT_TRUE(b.has_value());
  EXPECT_EQ(int64_t(b->size()), m.Size());
  return ToHex(*b);
}

TEST(Encode, ByteLayouts) {
  QuotaInfo info;
  info.Key = "abc";
  info.Quota = 300;
  EXPECT_EQ(encoded(info), "0A 03 61 62 63 10 AC 02");

  AcquireRequest req;
  req.Key = "abc";
  req.Acquire = 1;
  req.QuotaType = QuotaType::PutRate;
  req.Priority = Priority::Level1;
  req.Pacing = Pacing::Forbid;
  EXPECT_EQ(encoded(req), "0A 03 61 62 63 18 01 20 04 28 01 60 01");
  req.QuotaType = QuotaType::Get;
  req.Priority = Priority::Level0;
  req.Pacing = Pacing::Allow;
  EXPECT_EQ(encoded(req), "0A 03 61 62 63 18 01");

  AcquireResponse prop;
  prop.Prop = -1;
  EXPECT_EQ(encoded(prop), "28 FF FF FF FF FF FF FF FF FF 01");
  AcquireResponse status;
  status.Status = AcquireStatus(-2);
  EXPECT_EQ(encoded(status), "10 FE FF FF FF FF FF FF FF FF 01");

  AddQuotaInput add;
  add.Key = "k";
  add.Ttl = -1;
  EXPECT_EQ(encoded(add), "0A 01 6B 20 FF FF FF FF FF FF FF FF FF 01");

  StateResponse state;
  state.InstanceN = 4294967295u;
  EXPECT_EQ(encoded(state), "20 FF FF FF FF 0F");

  GetSellQuotaResponse sell;
  EXPECT_EQ(encoded(sell), "");
  sell.UserQuota = std::make_unique<UserQuota>();
  EXPECT_EQ(encoded(sell), "0A 00");

  ReportRequest report;
  report.Node = "up";
  report.Keys.emplace_back().Key = "a";
  report.Keys.back().Count = 1;
  report.Keys.emplace_back().Key = "b";
  EXPECT_EQ(encoded(report), "0A 02 75 70 12 05 0A 01 61 20 01 12 03 0A 01 62");

  SellQuotaInfo effect;
  EXPECT_EQ(encoded(effect), "");
  effect.Effect = true;
  EXPECT_EQ(encoded(effect), "28 01");

  GetQuotaOutput kept;
  kept.Quota = 5;
  kept.XXX_unrecognized = Hex("78 01");
  EXPECT_EQ(encoded(kept), "08 05 78 01");

  GetQuotaOutput max;
  max.Quota = ~uint64_t(0);
  EXPECT_EQ(encoded(max), "08 FF FF FF FF FF FF FF FF FF 01");

  QuotaInfo longKey;
  longKey.Key.assign(128, 'x');
  auto b = longKey.Marshal();
  ASSERT_TRUE(b.has_value());
  ASSERT_EQ(b->size(), 131u);
  EXPECT_EQ(ToHex(Bytes(b->begin(), b->begin() + 4)), "0A 80 01 78");
}

TEST(Encode, UserQuotaNestsBackToFront) {
  UserQuota q;
  q.AccountID = "u";
  q.FreeQuotas.emplace_back().Value = 5;
  q.BillQuotas.emplace_back().Effect = true;
  q.BillQuotas.emplace_back().QuotaID = "q";
  q.TotalQuota = std::make_unique<UserRateQuota>();
  EXPECT_EQ(q.Size(), 18);
  EXPECT_EQ(encoded(q), "0A 01 75 1A 02 18 05 22 02 28 01 22 03 0A 01 71 2A 00");
}

TEST(Encode, EmptyMessagesWriteNothing) {
  EXPECT_EQ(encoded(PurgeResponse()), "");
  EXPECT_EQ(encoded(AddQuotaOutput()), "");
  EXPECT_EQ(encoded(DeleteQuotaOutput()), "");
  EXPECT_EQ(encoded(ReportResponse()), "");
  EXPECT_EQ(encoded(SetDiscountResponse()), "");
  EXPECT_EQ(encoded(GetDiscountRequest()), "");
  EXPECT_EQ(encoded(UserQuota()), "");
  auto none = Marshal(static_cast<const AcquireRequest*>(nullptr));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(Size(static_cast<const UserQuota*>(nullptr)), 0);
}

TEST(Encode, CallerBuffers) {
  QuotaInfo info;
  info.Key = "abc";
  info.Quota = 300;

  Bytes longer(12, 0xEE);
  auto n = info.MarshalTo(longer);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 8);
  EXPECT_EQ(ToHex(longer), "0A 03 61 62 63 10 AC 02 EE EE EE EE");

  Bytes sized(10, 0xEE);
  n = info.MarshalToSizedBuffer(sized);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(ToHex(sized), "EE EE 0A 03 61 62 63 10 AC 02");

  // Short buffers fail; nothing is written outside them.
  Bytes guarded(12, 0xEE);
  auto shortTo = info.MarshalTo(std::span<uint8_t>(guarded).subspan(2, 7));
  EXPECT_EQ(shortTo.error(), ErrShortBuffer);
  EXPECT_EQ(ToHex(guarded), "EE EE EE EE EE EE EE EE EE EE EE EE");
  for (size_t len = 0; len < 8; ++len) {
    Bytes g(12, 0xEE);
    auto r = info.MarshalToSizedBuffer(std::span<uint8_t>(g).subspan(2, len));
    EXPECT_EQ(r.error(), ErrShortBuffer) << len;
    EXPECT_EQ(g[0], 0xEE);
    EXPECT_EQ(g[1], 0xEE);
    for (size_t i = 2 + len; i < g.size(); ++i) EXPECT_EQ(g[i], 0xEE) << len;
  }
  // The same for a nested list: the inner writer must not step outside either.
  ReportRequest report;
  report.Keys.emplace_back().Key = "abcdef";
  report.XXX_unrecognized = Hex("78 01");
  for (size_t len = 0; len < size_t(report.Size()); ++len) {
    Bytes g(len + 4, 0xEE);
    auto r = report.MarshalToSizedBuffer(std::span<uint8_t>(g).subspan(2, len));
    EXPECT_FALSE(r.has_value()) << len;
    EXPECT_EQ(g[0], 0xEE);
    EXPECT_EQ(g[1], 0xEE);
    EXPECT_EQ(g[len + 2], 0xEE);
    EXPECT_EQ(g[len + 3], 0xEE);
  }
}

// Runs one decode into a fresh record of type M and shows the outcome.
struct Outcome {
  std::string err;
  std::string text;  // the record afterwards, in its text form
  std::string unknown;
};
template <typename M>
Outcome decodeAs(const Bytes& b) {
  M m;
  convoy::Error err = m.Unmarshal(b);
  return {err.Text(), m.String(), ToHex(m.XXX_unrecognized)};
}

TEST(Decode, Table) {
  constexpr const char* kNegative = "proto: negative length found during unmarshaling";
  struct Case {
    const char* in;
    Outcome (*decode)(const Bytes&);
    Outcome want;
  } cases[] = {
      {"", decodeAs<AcquireRequest>, {"", "", ""}},
      {"0A 03 61 62 63 18 2A", decodeAs<AcquireRequest>, {"", "Key:\"abc\" Acquire:42 ", ""}},
      {"18 05 18 07", decodeAs<AcquireRequest>, {"", "Acquire:7 ", ""}},
      {"0A 01 61 0A 00", decodeAs<AcquireRequest>, {"", "", ""}},
      {"10 2A", decodeAs<AcquireRequest>, {"", "2:42 ", "10 2A"}},
      {"13 08 01 14", decodeAs<AcquireRequest>, {"", "2:<1:1 > ", "13 08 01 14"}},
      {"13 08 01 1C", decodeAs<AcquireRequest>, {"", "2:<1:1 > ", "13 08 01 1C"}},
      {"14", decodeAs<AcquireRequest>, {"proto: AcquireRequest: wiretype end group for non-group", "", ""}},
      {"00", decodeAs<AcquireRequest>, {"proto: AcquireRequest: illegal tag 0 (wire type 0)", "", ""}},
      {"02", decodeAs<AcquireRequest>, {"proto: AcquireRequest: illegal tag 0 (wire type 2)", "", ""}},
      {"0A 01 61 8A 80 80 80 80 01 00", decodeAs<AcquireRequest>, {"", "", ""}},
      {"08 01", decodeAs<AcquireRequest>, {"proto: wrong wireType = 0 for field Key", "", ""}},
      {"1D 01 02 03 04", decodeAs<AcquireRequest>, {"proto: wrong wireType = 5 for field Acquire", "", ""}},
      {"0A 05 61 62", decodeAs<AcquireRequest>, {"unexpected EOF", "", ""}},
      {"18 2A 18", decodeAs<AcquireRequest>, {"unexpected EOF", "", ""}},
      {"18 FF FF", decodeAs<AcquireRequest>, {"unexpected EOF", "Acquire:16383 ", ""}},
      {"18 FF FF FF FF FF FF FF FF FF 01", decodeAs<AcquireRequest>, {"", "Acquire:18446744073709551615 ", ""}},
      {"18 FF FF FF FF FF FF FF FF FF 7F", decodeAs<AcquireRequest>, {"", "Acquire:18446744073709551615 ", ""}},
      {"18 80 80 80 80 80 80 80 80 80 80", decodeAs<AcquireRequest>, {"proto: integer overflow", "", ""}},
      {"20 FF FF FF FF FF FF FF FF FF 01", decodeAs<AcquireRequest>, {"", "QuotaType:-1 ", ""}},
      {"20 07", decodeAs<AcquireRequest>, {"", "QuotaType:7 ", ""}},
      {"0A 80 80 80 80 80 80 80 80 80 01", decodeAs<AcquireRequest>, {kNegative, "", ""}},
      {"12 FF FF FF FF FF FF FF FF 7F", decodeAs<AcquireRequest>, {kNegative, "", ""}},
      {"12 05 61", decodeAs<AcquireRequest>, {"unexpected EOF", "", ""}},
      {"16", decodeAs<AcquireRequest>, {"proto: illegal wireType 6", "", ""}},
      {"13 08 01", decodeAs<AcquireRequest>, {"unexpected EOF", "", ""}},
      {"0A 01 61 10 01 18 02", decodeAs<AcquireRequest>, {"", "Key:\"a\" Acquire:2 2:1 ", "10 01"}},
      {"80 80 80 80 80 80 80 80 80 80", decodeAs<AcquireRequest>, {"proto: integer overflow", "", ""}},
      {"80 80 80 80 80 80 80 80 80", decodeAs<AcquireRequest>, {"unexpected EOF", "", ""}},

      {"12 05 0A 03 61 62 63 12 02 10 01", decodeAs<ListQuotaOutput>,
       {"", "QuotaInfoList:<key:\"abc\" > QuotaInfoList:<quota:1 > ", ""}},
      {"12 00", decodeAs<ListQuotaOutput>, {"", "QuotaInfoList:<> ", ""}},
      {"12 02 00 00", decodeAs<ListQuotaOutput>, {"proto: QuotaInfo: illegal tag 0 (wire type 0)", "QuotaInfoList:<> ", ""}},
      {"12 02 0A 05 61 62 63 64 65", decodeAs<ListQuotaOutput>, {"unexpected EOF", "QuotaInfoList:<> ", ""}},
      {"12 03 0A 01 61 08 07 12 01 10", decodeAs<ListQuotaOutput>,
       {"unexpected EOF", "ListNum:7 QuotaInfoList:<key:\"a\" > QuotaInfoList:<> ", ""}},

      {"0A 03 0A 01 41 0A 03 12 01 42", decodeAs<GetSellQuotaResponse>,
       {"", "UserQuota:<AccountID:\"A\" Region:\"B\" > ", ""}},
      {"0A 03 0A 01 41 0A 04 12 05 42", decodeAs<GetSellQuotaResponse>,
       {"unexpected EOF", "UserQuota:<AccountID:\"A\" > ", ""}},
      {"0A 05 1A 03 2A 01 00", decodeAs<GetSellQuotaResponse>,
       {"proto: TimeRange: illegal tag 0 (wire type 0)", "UserQuota:<FreeQuotas:<TimeRange:<> > > ", ""}},
      {"0A 02 04 00", decodeAs<GetSellQuotaResponse>,
       {"proto: UserQuota: wiretype end group for non-group", "UserQuota:<> ", ""}},
      {"2A 04 0A 02 08 01 2A 04 12 02 08 02", decodeAs<UserQuota>,
       {"", "TotalQuota:<ReadBandwidth:<Value:1 > WriteBandwidth:<Value:2 > > ", ""}},

      {"00", decodeAs<StateResponse>, {"proto: StateResponse: illegal tag 0 (wire type 0)", "", ""}},
      {"04", decodeAs<StateResponse>, {"proto: StateResponse: wiretype end group for non-group", "", ""}},
      {"18 01", decodeAs<StateResponse>, {"proto: wrong wireType = 0 for field ExpiredAt", "", ""}},
      {"20 85 80 80 80 10", decodeAs<StateResponse>, {"", "InstanceN:5 ", ""}},
      {"08 05 48 01 08 06 50 02", decodeAs<StateResponse>, {"", "Quota:6 9:1 10:2 ", "48 01 50 02"}},
      {"08 00", decodeAs<StateRequest>, {"proto: wrong wireType = 0 for field Key", "", ""}},
      {"10 FF FF FF FF FF FF FF FF FF 01", decodeAs<StateRequest>, {"", "QuotaType:-1 ", ""}},
      {"10 02", decodeAs<StateRequest>, {"", "QuotaType:2 ", ""}},
      {"08 00", decodeAs<SetDiscountRequest>, {"proto: wrong wireType = 0 for field Conf", "", ""}},
      {"08 00", decodeAs<GetDiscountResponse>, {"proto: wrong wireType = 0 for field Conf", "", ""}},
      {"12 01 61 20 01", decodeAs<CountState>, {"", "Count:1 2:\"a\" ", "12 01 61"}},
      {"0A 02 FF FE", decodeAs<CountRequest>, {"", "Key:\"\\377\\376\" ", ""}},
      {"08 01 1E", decodeAs<ReportResponse>, {"proto: illegal wireType 6", "1:1 ", "08 01"}},
      {"28 02", decodeAs<SellQuotaInfo>, {"", "Effect:true ", ""}},
      {"28 80 00", decodeAs<SellQuotaInfo>, {"", "", ""}},
      {"28 01 28 80", decodeAs<SellQuotaInfo>, {"unexpected EOF", "Effect:true ", ""}},
      {"2D 00 00 00 00", decodeAs<SellQuotaInfo>, {"proto: wrong wireType = 5 for field Effect", "", ""}},
  };
  for (const auto& c : cases) {
    Outcome got = c.decode(Hex(c.in));
    EXPECT_EQ(got.err, c.want.err) << c.in;
    EXPECT_EQ(got.text, c.want.text) << c.in;
    EXPECT_EQ(got.unknown, c.want.unknown) << c.in;
  }
}

TEST(Decode, SharedErrorsByIdentity) {
  AcquireRequest m;
  EXPECT_EQ(m.Unmarshal(Hex("0A 80 80 80 80 80 80 80 80 80 01")), ErrInvalidLengthProto);
  EXPECT_EQ(m.Unmarshal(Hex("18 80 80 80 80 80 80 80 80 80 80")), ErrIntOverflowProto);
  EXPECT_EQ(m.Unmarshal(Hex("0A 05 61")), ErrUnexpectedEOF);
  ListQuotaOutput l;
  EXPECT_EQ(l.Unmarshal(Hex("12 02 0A 05")), ErrUnexpectedEOF);  // passed up from the element, unchanged
}

TEST(Decode, MergesIntoTheRecord) {
  UserQuota q;
  q.AccountID = "old";
  q.Region = "kept";
  q.FreeQuotas.emplace_back().Unit = "first";
  q.TotalQuota = std::make_unique<UserRateQuota>();
  q.TotalQuota->ReadBandwidth = std::make_unique<QuantityEntry>();
  q.TotalQuota->ReadBandwidth->Value = 1;
  // AccountID "new", one more FreeQuotas element, TotalQuota.WriteBandwidth.Value 2, unknown 78 01.
  ASSERT_FALSE(q.Unmarshal(Hex("0A 03 6E 65 77 1A 02 18 09 2A 04 12 02 08 02 78 01")));
  EXPECT_EQ(q.String(),
            "AccountID:\"new\" Region:\"kept\" FreeQuotas:<Unit:\"first\" > FreeQuotas:<Value:9 > "
            "TotalQuota:<ReadBandwidth:<Value:1 > WriteBandwidth:<Value:2 > > 15:1 ");
  // What was kept goes back out after the declared fields.
  AcquireRequest r;
  ASSERT_FALSE(r.Unmarshal(Hex("10 2A 0A 01 61")));
  EXPECT_EQ(encoded(r), "0A 01 61 10 2A");
}

TEST(Hooks, MarshalSizeUnmarshal) {
  UserQuota q;
  q.AccountID = "u";
  q.BillQuotas.emplace_back().Quota = std::make_unique<QuotaEntry>();
  q.BillQuotas.back().Quota->Unit = "GB";
  auto plain = q.Marshal();
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(q.XXX_Size(), int(plain->size()));

  std::vector<uint8_t> empty;
  empty.reserve(size_t(q.XXX_Size()));
  auto viaHook = q.XXX_Marshal(std::move(empty), false);
  ASSERT_TRUE(viaHook.has_value());
  EXPECT_EQ(*viaHook, *plain);

  auto after = q.XXX_Marshal(Hex("01 02"), true);
  ASSERT_TRUE(after.has_value());
  Bytes want = Hex("01 02");
  want.insert(want.end(), plain->begin(), plain->end());
  EXPECT_EQ(*after, want);
  // Deterministic or not, a buffer that already holds bytes keeps them.
  EXPECT_EQ(*q.XXX_Marshal(Hex("01 02"), false), want);

  UserQuota back;
  back.Region = "r";
  ASSERT_FALSE(back.XXX_Unmarshal(*plain));  // no reset: Region stays
  EXPECT_EQ(back.String(), "AccountID:\"u\" Region:\"r\" BillQuotas:<Quota:<Unit:\"GB\" > > ");
}

TEST(Hooks, Merge) {
  UserQuota dst;
  dst.AccountID = "a";
  dst.FreeQuotas.emplace_back().Value = 1;
  dst.TotalQuota = std::make_unique<UserRateQuota>();
  dst.TotalQuota->ReadBandwidth = std::make_unique<QuantityEntry>();
  dst.XXX_unrecognized = Hex("78 01");

  UserQuota src;
  src.Region = "r";
  src.FreeQuotas.emplace_back().Value = 2;
  src.TotalQuota = std::make_unique<UserRateQuota>();
  src.TotalQuota->WriteBandwidth = std::make_unique<QuantityEntry>();
  src.XXX_unrecognized = Hex("80 01 03");
  dst.XXX_Merge(&src);
  EXPECT_EQ(dst.String(),
            "AccountID:\"a\" Region:\"r\" FreeQuotas:<Value:1 > FreeQuotas:<Value:2 > "
            "TotalQuota:<ReadBandwidth:<> WriteBandwidth:<> > 15:1 16:3 ");
  std::string before = dst.String();
  dst.XXX_Merge(nullptr);
  EXPECT_EQ(dst.String(), before);
}

TEST(Hooks, DiscardUnknownReachesEveryNestedRecord) {
  ListQuotaOutput l;
  ASSERT_FALSE(l.Unmarshal(Hex("12 04 0A 00 78 01 12 02 78 02 78 03")));
  EXPECT_EQ(l.String(), "QuotaInfoList:<15:1 > QuotaInfoList:<15:2 > 15:3 ");
  l.XXX_DiscardUnknown();
  EXPECT_EQ(l.String(), "QuotaInfoList:<> QuotaInfoList:<> ");
  EXPECT_TRUE(l.XXX_unrecognized.empty());

  GetSellQuotaResponse r;
  ASSERT_FALSE(r.Unmarshal(Hex("0A 0D 22 0B 12 09 2A 07 12 05 0A 01 61 78 01")));
  EXPECT_EQ(r.String(), "UserQuota:<BillQuotas:<Quota:<TimeRange:<RangeDay:<Begin:\"a\" 15:1 > > > > > ");
  r.XXX_DiscardUnknown();
  EXPECT_EQ(r.String(), "UserQuota:<BillQuotas:<Quota:<TimeRange:<RangeDay:<Begin:\"a\" > > > > > ");
}

}  // namespace
}  // namespace qgate::pb
