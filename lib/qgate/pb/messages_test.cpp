#include "lib/qgate/pb/messages.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "lib/qgate/pb/registry.h"
#include "lib/qgate/pb/services.h"
#include "lib/qgate/pb/test_bytes.h"

namespace qgate::pb {
namespace {

using testing::Bytes;
using testing::Hex;

TEST(Enums, StringNamesOrDecimal) {
  EXPECT_EQ(String(AcquireStatus::NoLimit), "NoLimit");
  EXPECT_EQ(String(AcquireStatus::ReqFailed), "ReqFailed");
  EXPECT_EQ(String(AcquireStatus(4)), "4");
  EXPECT_EQ(String(QuotaType::PutRate), "PutRate");
  EXPECT_EQ(String(QuotaType::Count), "Count");
  EXPECT_EQ(String(QuotaType(2)), "2");
  EXPECT_EQ(String(QuotaType(-7)), "-7");
  EXPECT_EQ(String(Pacing::Forbid), "Forbid");
  EXPECT_EQ(String(Priority::Level0), "Level0");
}

TEST(Enums, DescriptorIndices) {
  EXPECT_EQ(EnumDescriptor(AcquireStatus::Ok).second, std::vector<int>{0});
  EXPECT_EQ(EnumDescriptor(QuotaType::Get).second, std::vector<int>{1});
  EXPECT_EQ(EnumDescriptor(Pacing::Allow).second, std::vector<int>{2});
  EXPECT_EQ(EnumDescriptor(Priority::Level0).second, std::vector<int>{3});
  EXPECT_EQ(EnumDescriptor(Priority::Level0).first.data(), FileDescriptorGz().data());
}

TEST(Messages, DescriptorIndicesFollowTheSchema) {
  EXPECT_EQ(QuotaInfo::Descriptor().second, std::vector<int>{0});
  EXPECT_EQ(AcquireRequest::Descriptor().second, std::vector<int>{2});
  EXPECT_EQ(StateResponse::Descriptor().second, std::vector<int>{15});
  EXPECT_EQ(GetSellQuotaResponse::Descriptor().second, std::vector<int>{33});
  EXPECT_EQ(QuotaInfo::Descriptor().first.data(), FileDescriptorGz().data());
  auto all = SchemaMessages();
  ASSERT_EQ(all.size(), 34u);
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i]->index, int(i)) << all[i]->name;
}

// The embedded descriptor is a gzip stream of the file descriptor of
// "proto.proto" (field 1, the file name, comes first).
TEST(Messages, FileDescriptorIsGzippedProtoProto) {
  auto gz = FileDescriptorGz();
  ASSERT_GT(gz.size(), 20u);
  EXPECT_EQ(gz[0], 0x1F);
  EXPECT_EQ(gz[1], 0x8B);
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  Bytes out(1 << 16);
  z.next_in = const_cast<uint8_t*>(gz.data());
  z.avail_in = uInt(gz.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  ASSERT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  std::string head(out.begin(), out.begin() + 13);
  EXPECT_EQ(head, std::string("\x0A\x0Bproto.proto"));
}

TEST(Registry, SchemaIsRegisteredInOrder) {
  const Registry& r = GlobalRegistry();
  auto names = r.MessageNames();
  ASSERT_EQ(names.size(), 34u);
  EXPECT_EQ(names.front(), "pb.QuotaInfo");
  EXPECT_EQ(names[2], "pb.AcquireRequest");
  EXPECT_EQ(names.back(), "pb.GetSellQuotaResponse");
  EXPECT_EQ(r.MessageType("pb.UserQuota"), &UserQuota::Desc());
  EXPECT_EQ(r.MessageType("UserQuota"), nullptr);
  for (const char* e : {"pb.AcquireStatus", "pb.QuotaType", "pb.Pacing", "pb.Priority", "pb.FlagType"})
    EXPECT_NE(r.EnumValueMap(e), nullptr) << e;
  EXPECT_EQ(r.EnumValueMap("pb.AcquireStatus")->at("ReqFailed"), 5);
  EXPECT_EQ(r.EnumValueMap("pb.QuotaType")->size(), 5u);
  EXPECT_EQ(r.EnumValueMap("pb.FlagType")->at("NoDiscovery"), 1);
  EXPECT_EQ(r.FileDescriptor("proto.proto").data(), FileDescriptorGz().data());
}

TEST(Registry, NameRegisteredTwiceFails) {
  Registry r;
  ASSERT_FALSE(RegisterSchema(r));
  EXPECT_EQ(RegisterSchema(r).Text(), "proto: duplicate enum registered: pb.AcquireStatus");
  Registry t;
  ASSERT_FALSE(t.RegisterType("pb.QuotaInfo", &QuotaInfo::Desc()));
  EXPECT_EQ(t.RegisterType("pb.QuotaInfo", &QuotaInfo::Desc()).Text(),
            "proto: duplicate proto type registered: pb.QuotaInfo");
  Registry s;
  ASSERT_FALSE(s.RegisterType("pb.QuotaInfo", &QuotaInfo::Desc()));
  EXPECT_TRUE(RegisterSchema(s));  // stops at the message already there
}

TEST(Services, MethodPaths) {
  EXPECT_EQ(QgateV2::kAcquire, "/pb.QgateV2/Acquire");
  EXPECT_EQ(QgateV2::kGetDiscount, "/pb.QgateV2/GetDiscount");
  EXPECT_EQ(Quotas::kAddQuota, "/pb.Quotas/AddQuota");
  EXPECT_EQ(Quotas::kGetSellQuota, "/pb.Quotas/GetSellQuota");
}

TEST(Messages, GettersAreSafeOnAbsentMessages) {
  const GetSellQuotaResponse* none = nullptr;
  EXPECT_EQ(GetUserQuota(none), nullptr);
  EXPECT_TRUE(GetQuotaInfoList(static_cast<const ListQuotaOutput*>(nullptr)).empty());
  EXPECT_FALSE(GetEffect(static_cast<const SellQuotaInfo*>(nullptr)));
  EXPECT_EQ(GetKey(static_cast<const AddQuotaInput*>(nullptr)), "");
  EXPECT_EQ(GetQuotaType(static_cast<const AcquireRequest*>(nullptr)), QuotaType::Get);
  EXPECT_EQ(GetAccountID(GetUserQuota(none)), "");

  GetSellQuotaResponse resp;
  EXPECT_EQ(GetUserQuota(&resp), nullptr);  // a getter never creates
  resp.UserQuota = std::make_unique<UserQuota>();
  resp.UserQuota->AccountID = "7";
  resp.UserQuota->FreeQuotas.emplace_back().Value = 5;
  EXPECT_EQ(GetAccountID(GetUserQuota(&resp)), "7");
  ASSERT_EQ(GetFreeQuotas(GetUserQuota(&resp)).size(), 1u);
  EXPECT_EQ(GetValue(&GetFreeQuotas(GetUserQuota(&resp))[0]), 5);
}

TEST(Messages, TextForm) {
  AddQuotaInput add;
  add.Key = "k";
  add.Quota = 5;
  add.QuotaType = QuotaType::PutRate;
  EXPECT_EQ(add.String(), "key:\"k\" quota:5 QuotaType:PutRate ");

  UserRateQuota rate;
  rate.ReadBandwidth = std::make_unique<QuantityEntry>();
  EXPECT_EQ(rate.String(), "ReadBandwidth:<> ");
  rate.WriteBandwidth = std::make_unique<QuantityEntry>();
  rate.WriteBandwidth->Value = -3;
  rate.WriteBandwidth->Unit = "MB";
  EXPECT_EQ(rate.String(), "ReadBandwidth:<> WriteBandwidth:<Value:-3 Unit:\"MB\" > ");

  AcquireResponse resp;
  resp.Status = AcquireStatus(4);
  resp.Prop = -1;
  EXPECT_EQ(resp.String(), "Status:4 Prop:-1 ");

  AcquireRequest req;
  req.Key = std::string("a\t\n\r\"\\\x01\x7F\xC3\xA9z", 11);
  req.Priority = Priority::Level1;
  req.Acquire = ~uint64_t(0);
  EXPECT_EQ(req.String(),
            "Key:\"a\\t\\n\\r\\\"\\\\\\001\\177\\303\\251z\" Acquire:18446744073709551615 priority:Level1 ");

  ListQuotaOutput list;
  list.QuotaInfoList.emplace_back().Key = "a";
  list.QuotaInfoList.emplace_back();
  EXPECT_EQ(list.String(), "QuotaInfoList:<key:\"a\" > QuotaInfoList:<> ");

  SellQuotaInfo sell;
  sell.Effect = true;
  SetDiscountRequest conf;
  conf.Conf = "x";
  StateResponse state;
  state.InstanceN = 4294967295u;
  EXPECT_EQ(sell.String(), "Effect:true ");
  EXPECT_EQ(conf.String(), "conf:\"x\" ");
  EXPECT_EQ(state.String(), "InstanceN:4294967295 ");
  EXPECT_EQ(PurgeResponse().String(), "");
  EXPECT_EQ(String(static_cast<const PurgeResponse*>(nullptr)), "<nil>");
}

TEST(Messages, TextFormShowsKeptUnknownFieldsLast) {
  GetQuotaOutput out;
  ASSERT_FALSE(out.Unmarshal(Hex("78 01 08 05 32 02 68 69 39 01 00 00 00 00 00 00 00 3D 02 00 00 00 43 08 07 44")));
  EXPECT_EQ(out.String(), "quota:5 15:1 6:\"hi\" 7:1 7:2 8:<1:7 > ");
  out.Reset();
  EXPECT_EQ(out.String(), "");
  EXPECT_TRUE(out.XXX_unrecognized.empty());
}

TEST(Messages, ResetDropsEverything) {
  UserQuota q;
  q.AccountID = "a";
  q.FreeQuotas.emplace_back().Unit = "u";
  q.TotalQuota = std::make_unique<UserRateQuota>();
  q.XXX_unrecognized = Hex("78 01");
  q.XXX_sizecache = 9;
  q.Reset();
  const UserQuota empty;
  EXPECT_TRUE(Equal(&q, &empty));
  EXPECT_EQ(q.TotalQuota, nullptr);
  EXPECT_EQ(q.XXX_sizecache, 0);
}

}  // namespace
}  // namespace qgate::pb
