#include "lib/rpc/pkg/remoteinfo/remote_info.h"

#include <gtest/gtest.h>

#include "lib/rpc/pkg/rpcerrors/errors.h"
#include "lib/rpc/pkg/rpcinfo/rpcinfo.h"

namespace brisk::remoteinfo {
namespace {

// An instance that takes a new address and can be recycled.
struct MovableInstance : discovery::Instance, RemoteAddrSetter, rpcinfo::Reusable {
  utils::NetAddr Address() const override { return addr; }
  std::pair<std::string, bool> Tag(const std::string& key) const override {
    auto it = tags.find(key);
    return it == tags.end() ? std::make_pair(std::string(), false) : std::make_pair(it->second, true);
  }
  int Weight() const override { return 1; }
  bool SetRemoteAddr(const utils::NetAddr& a) override {
    addr = a;
    return true;
  }
  void Recycle() override { ++recycled; }
  utils::NetAddr addr{"tcp", "10.0.0.1:80"};
  std::map<std::string, std::string> tags{{"cluster", "from-instance"}};
  int recycled = 0;
};

rpcinfo::EndpointBasicInfo basic() { return {"Svc", "ignored", rpcinfo::Tags{{"cluster", "own"}, {"empty", ""}}}; }

TEST(RemoteInfo, TagsInstanceAndLocks) {
  auto bi = basic();
  auto ri = NewRemoteInfo(&bi, "GetTransferContent");
  EXPECT_EQ(ri->Method(), "GetTransferContent");
  EXPECT_EQ(ri->ServiceName(), "Svc");
  EXPECT_EQ(ri->Tag("cluster").first, "own");
  EXPECT_FALSE(ri->Address().has_value());
  EXPECT_FALSE(ri->SetRemoteAddr({"tcp", "x:1"}));  // no instance

  auto ins = std::make_shared<MovableInstance>();
  ri->SetInstance(ins);
  EXPECT_EQ(ri->Tag("cluster").first, "from-instance");
  EXPECT_EQ(ri->Address()->String(), "10.0.0.1:80");
  EXPECT_TRUE(ri->SetRemoteAddr({"tcp", "10.0.0.9:80"}));
  EXPECT_EQ(ri->Address()->String(), "10.0.0.9:80");
  ri->SetInstance(nullptr);
  EXPECT_EQ(ri->Tag("cluster").first, "own");
  auto plain = discovery::NewInstance("tcp", "1.1.1.1:1", 1);
  ri->SetInstance(plain);
  EXPECT_FALSE(ri->SetRemoteAddr({"tcp", "2.2.2.2:2"}));  // cannot take an address
  EXPECT_EQ(ri->Address()->String(), "1.1.1.1:1");

  EXPECT_TRUE(ri->Tag("empty").second);
  EXPECT_EQ(ri->DefaultTag("empty", "def"), "def");

  EXPECT_FALSE(ri->SetTag("retry", "1"));
  ri->SetTagLock("retry");
  EXPECT_EQ(ri->SetTag("retry", "2"), rpcerrors::ErrOperationNotSupported);
  EXPECT_EQ(ri->Tag("retry").first, "1");
  ri->ForceSetTag("retry", "3");
  EXPECT_EQ(ri->Tag("retry").first, "3");
}

TEST(RemoteInfo, CopyFromAndRecycling) {
  auto bi = basic();
  auto src = NewRemoteInfo(&bi, "M");
  auto ins = std::make_shared<MovableInstance>();
  src->SetInstance(ins);
  src->SetTagLock("locked");
  auto dst = NewRemoteInfo(&bi, "Other");
  dst->CopyFrom(src);
  dst->CopyFrom(dst);
  dst->CopyFrom(nullptr);
  EXPECT_EQ(dst->Method(), "M");
  EXPECT_EQ(dst->GetInstance(), ins);  // the same instance object
  EXPECT_TRUE(dst->SetTag("locked", "x"));
  dst->ForceSetTag("mine", "1");
  EXPECT_FALSE(src->Tag("mine").second);  // tags were copied, not shared

  EXPECT_EQ(AsRemoteInfo(src->ImmutableView()), src);
  EXPECT_EQ(AsRemoteInfo(rpcinfo::EmptyEndpointInfo()), nullptr);

  // Recycled with the call information: the instance is recycled first, and
  // a record taken again is empty.
  rpcinfo::PutRPCInfo(rpcinfo::NewRPCInfo(nullptr, src, nullptr, nullptr, nullptr));
  EXPECT_EQ(ins->recycled, 1);
  rpcinfo::EndpointBasicInfo bare{"S2", "", std::nullopt};
  for (int i = 0; i < 3; ++i) {
    auto again = NewRemoteInfo(&bare, "m");
    EXPECT_EQ(again->GetInstance(), nullptr);
    EXPECT_FALSE(again->Tag("cluster").second);
    EXPECT_FALSE(again->SetTag("locked", "y"));  // no lock left
  }
}

TEST(RemoteInfoDeath, NoBasicInfo) { EXPECT_DEATH(NewRemoteInfo(nullptr, "m"), "nil basicInfo"); }

}  // namespace
}  // namespace brisk::remoteinfo
