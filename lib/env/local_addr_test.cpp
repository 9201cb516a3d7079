#include "lib/env/local_addr.h"

#include <gtest/gtest.h>

#include "lib/env/host_addr.h"

namespace env {
namespace {

InterfaceInfo iface(std::string name, std::vector<std::string> addrs, bool up = true, bool loop = false) {
  InterfaceInfo i{std::move(name), up, loop, {}};
  for (auto& a : addrs) i.addrs.push_back({*ParseIP(a), true});
  return i;
}

TEST(LocalAddrTest, PreferenceOfRangesBeatsInterfaceOrder) {
  auto addrs = ScanLocalAddrs({iface("eth0", {"192.168.1.5", "8.8.8.8"}), iface("eth1", {"fd00::7", "10.2.3.4"}),
                               iface("down0", {"10.9.9.9"}, false), iface("lo", {"10.8.8.8", "127.0.0.1"}, true, true)});
  EXPECT_EQ(addrs.allText, (std::vector<std::string>{"192.168.1.5", "fd00::7", "10.2.3.4"}));
  EXPECT_EQ(addrs.GetLocalIPStr(), "10.2.3.4");
  HostAddrs h = ReadHostAddrs(MapLookup({}), addrs);
  EXPECT_EQ(h.HostIPV4(), "192.168.1.5");  // the first IPv4 in interface order
  EXPECT_EQ(h.HostIPV6(), "fd00::7");
  EXPECT_EQ(h.HostIP(), "192.168.1.5");
  EXPECT_EQ(h.IPStr(), "fd00::7");
  EXPECT_TRUE(h.IsDualStack());

  auto v6first = ScanLocalAddrs({iface("eth0", {"172.16.0.1", "fd00::1", "33.1.1.1"})});
  EXPECT_EQ(v6first.GetLocalIPStr(), "fd00::1");
}

TEST(LocalAddrTest, PublicOnlyHostHasNoLocalAddress) {
  auto addrs = ScanLocalAddrs({iface("eth0", {"8.8.8.8", "2001:db8::1", "fe80::1"})});
  EXPECT_FALSE(addrs.GetLocalIP());
  EXPECT_EQ(addrs.GetLocalIPStr(), "");
  HostAddrs h = ReadHostAddrs(MapLookup({}), addrs);
  EXPECT_EQ(h.HostIPV4(), "");
  EXPECT_FALSE(h.HasIPV4());
  EXPECT_FALSE(h.HasIPV6());
}

TEST(LocalAddrTest, OperatorBlockAndFamilies) {
  PrivateRanges withBlock("2400:aa00::/40");
  EXPECT_TRUE(withBlock.Contains(*ParseIP("2400:aa00:1::1")));
  EXPECT_FALSE(PrivateRanges().Contains(*ParseIP("2400:aa00:1::1")));
  IPBytes mapped = *ParseIP("::ffff:10.1.2.3");
  EXPECT_TRUE(IsV4IP(mapped));
  EXPECT_FALSE(IsV6IP(mapped));
  EXPECT_TRUE(IsV4IP(IPBytes{10, 1, 2, 3}));
  EXPECT_TRUE(IsV6IP(*ParseIP("fd00::1")));
  EXPECT_FALSE(IsV6IP(IPBytes{1, 2}));
}

TEST(LocalAddrTest, InsideCorralTheVariablesDecide) {
  auto addrs = ScanLocalAddrs({iface("eth0", {"10.2.3.4"})});
  HostAddrs unset = ReadHostAddrs(MapLookup({{"IS_CORRAL_DOCKER_ENV", "1"}}), addrs);
  EXPECT_EQ(unset.HostIPV4(), "");
  EXPECT_FALSE(unset.HasIPV4());
  HostAddrs bad = ReadHostAddrs(MapLookup({{"IS_CORRAL_DOCKER_ENV", "1"}, {"MY_HOST_IP", "not-an-ip"}, {"MY_HOST_IPV6", "fd00::2"}}), addrs);
  EXPECT_EQ(bad.HostIPV4(), "not-an-ip");
  EXPECT_EQ(bad.HostIP(), "not-an-ip");
  EXPECT_FALSE(bad.IPV4());
  EXPECT_FALSE(bad.HasIPV4());
  EXPECT_TRUE(bad.IsIPV6Only());
}

}  // namespace
}  // namespace env
