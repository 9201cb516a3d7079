#include "lib/objstore/v1/wayfind.h"

#include <gtest/gtest.h>

#include "lib/objstore/v1/client.h"

namespace objstore::v1 {
namespace {

WayfindSettings offline() {
  WayfindSettings s;
  s.lookup = [](const convoy::Context&, std::string_view, const std::vector<env::discovery::LookupOptions>&)
      -> convoy::Result<env::discovery::Endpoints> { return convoy::Unexpected(convoy::Error::New("no agent")); };
  return s;
}

options opts(std::string bucket, std::string service = "plover.nox.noxapi", std::string idc = "dc1") {
  options o;
  o.Bucket = std::move(bucket);
  o.ServiceName = std::move(service);
  o.IDC = std::move(idc);
  o.Cluster = "default";
  return o;
}

TEST(Wayfind, DefaultEntryUntilDataAndSharedKeys) {
  WayfindManager m(offline());
  auto t = m.NewTask(opts("bkt"));
  EXPECT_EQ(t->allocate(), (MonikerEntry{"plover.nox.noxapi", 100, "dc1", "default"}));
  EXPECT_EQ(m.NewTask(opts("ab", "c")), m.NewTask(opts("a", "bc")));
  EXPECT_EQ(wayfindNodeHost(&m, opts("bkt")), "plover.nox.noxapi.service.dc1");
  EXPECT_EQ(wayfindNodeHost(&m, opts("bkt2", "svc", "")), "svc");
}

TEST(Wayfind, ChoicesFollowWeightsAndStick) {
  WayfindManager m(offline());
  int heavy = 0;
  for (int i = 0; i < 1000; ++i) {
    auto t = m.NewTask(opts("w" + std::to_string(i)));
    t->WithMoniker({{"light", 1, "", ""}, {"heavy", 3, "", ""}});
    const MonikerEntry e = t->allocate();
    heavy += e.Moniker == "heavy";
    EXPECT_EQ(t->allocate().Moniker, e.Moniker);  // the choice holds
  }
  EXPECT_GT(heavy, 650);
  EXPECT_LT(heavy, 850);
  auto zero = m.NewTask(opts("zero"));
  zero->WithMoniker({{"a", 0, "", ""}, {"b", 0, "", ""}, {"last", 0, "", ""}});
  EXPECT_EQ(zero->allocate().Moniker, "last");
}

TEST(Wayfind, BlankEntriesAreCompletedFromTheDefault) {
  WayfindManager m(offline());
  auto t = m.NewTask(opts("blank"));
  t->WithMoniker({{"named", 1, "", ""}});
  EXPECT_EQ(t->allocate(), (MonikerEntry{"named", 1, "dc1", "default"}));
  auto empty = m.NewTask(opts("blank2"));
  empty->WithMoniker({{"", 1, "x", "y"}});
  EXPECT_EQ(empty->allocate(), (MonikerEntry{"plover.nox.noxapi", 100, "dc1", "default"}));
}

TEST(Wayfind, RecordDecoding) {
  auto ok = decodeMonikerInfo(R"({"Moniker_Info":{"id":1,"update_time":9,"moniker":[{"moniker":"m","weight":2.5,"idc":"d"}]}})");
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->UpdateTime, 9);
  ASSERT_EQ(ok->Moniker.size(), 1u);
  EXPECT_FLOAT_EQ(ok->Moniker[0].Weight, 2.5f);
  EXPECT_EQ(decodeMonikerInfo("{}").error().Text(), "Unmarshal MonikerInfo failed");
  EXPECT_EQ(decodeMonikerInfo(R"({"moniker_info":null})").error().Text(), "Unmarshal MonikerInfo failed");
  EXPECT_FALSE(decodeMonikerInfo("<html>"));
}

TEST(Wayfind, RingsAreSortedPoints) {
  auto rings = buildRings({{"p1", "cdn-a.example", 100}, {"p1", "cdn-b.example", 100}});
  ASSERT_EQ(rings["p1"].size(), 200u);
  EXPECT_TRUE(std::is_sorted(rings["p1"].begin(), rings["p1"].end(),
                             [](const auto& a, const auto& b) { return a.Value < b.Value; }));
  EXPECT_EQ(md5uint64(""), 0xd41d8cd98f00b204ULL);
}

}  // namespace
}  // namespace objstore::v1
