#include "lib/storagecore/trace/context.h"

#include <gtest/gtest.h>

#include <limits>

#include "lib/storagecore/trace/trace_test_util.h"

namespace storagecore::trace {
namespace {

TEST(IDTest, TextFormAndRandomRange) {
  EXPECT_EQ(ID(255).String(), "00000000000000ff");
  EXPECT_EQ(ID(std::numeric_limits<uint64_t>::max()).String(), "ffffffffffffffff");
  for (int i = 0; i < 200; i++) {
    std::string s = RandomID().String();
    ASSERT_EQ(s.size(), 16u);
    EXPECT_LE(s[0], '7') << s;  // 63 bits
  }
  EXPECT_NE(RandomID(), RandomID());
}

TEST(SpanContextTest, ValidityAndEmptiness) {
  struct Case {
    const char* name;
    std::string traceID;
    uint64_t spanID;
    SpanContext::Baggage baggage;
    bool valid, empty;
  };
  const Case cases[] = {
      {"ids", "abc", 1, {}, true, false},
      {"ids and baggage", "abc", 1, {{"k", {"v"}}}, true, false},
      {"span id 0", "abc", 0, {}, false, true},
      {"span id 0 with baggage", "abc", 0, {{"k", {"v"}}}, false, false},
      {"no trace id", "", 7, {}, false, true},
      {"nothing", "", 0, {}, false, true},
  };
  for (const auto& c : cases) {
    SpanContext sc(c.traceID, c.spanID, 0, c.baggage);
    EXPECT_EQ(sc.IsValid(), c.valid) << c.name;
    EXPECT_EQ(sc.IsEmpty(), c.empty) << c.name;
  }
}

TEST(SpanContextTest, BaggageCopiesAndIteration) {
  SpanContext sc("t", 1, 0);
  EXPECT_TRUE(sc.trackLogs().empty());
  sc.setBaggageItem("a", {"1", "2"});
  sc.setBaggageItem("a", {"3"});
  EXPECT_EQ(sc.baggageItem("a"), std::vector<std::string>{"3"});
  EXPECT_TRUE(sc.baggageItem("missing").empty());

  sc.append("get:1");
  auto lines = sc.trackLogs();
  lines.push_back("changed");
  EXPECT_EQ(sc.trackLogs(), std::vector<std::string>{"get:1"});

  int calls = 0;
  sc.ForeachBaggageItems([&](const std::string&, const std::vector<std::string>&) {
    calls++;
    return false;
  });
  EXPECT_EQ(calls, 1);
  calls = 0;
  sc.ForeachBaggageItems([&](const std::string&, const std::vector<std::string>&) { return ++calls > 0; });
  EXPECT_EQ(calls, 2);  // the track log is an item too

  EXPECT_THROW(sc.ForeachBaggageItem([](const std::string&, const std::string&) { return true; }), std::logic_error);
}

TEST(TrackLogTest, ModuleOfALine) {
  EXPECT_EQ(extractModule("put:12/timeout"), "put");
  EXPECT_EQ(extractModule("get"), "get");
  EXPECT_EQ(extractModule(""), "");
  EXPECT_EQ(extractModule(std::string(70, 'x')), std::string(64, 'x'));
  EXPECT_EQ(extractModule(std::string(70, 'y') + ":3"), std::string(64, 'y'));
}

class TrackLogBoundTest : public ::testing::Test {
 protected:
  void TearDown() override { SetGlobalMetric(std::make_shared<testing::RecordingMetric>()); }
};

TEST_F(TrackLogBoundTest, CutAtTheBoundAndCounted) {
  auto rec = std::make_shared<testing::RecordingMetric>();
  SetGlobalMetric(rec);
  SpanContext sc("trace-1", 5, 0);
  for (int i = 0; i < 4096; i++) sc.append("l" + std::to_string(i));
  EXPECT_EQ(sc.trackLogs().size(), 4096u);
  EXPECT_TRUE(rec->All().empty());

  sc.append("put:12/timeout");
  auto lines = sc.trackLogs();
  ASSERT_EQ(lines.size(), 2049u);
  EXPECT_EQ(lines[0], "l0");
  EXPECT_EQ(lines[2047], "l2047");
  EXPECT_EQ(lines[2048], "EXCEED");
  auto got = rec->All();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, "counter");
  EXPECT_EQ(got[0].name, "span.baggage.exceed");
  EXPECT_EQ(got[0].value, 1);
  ASSERT_EQ(got[0].tags.size(), 3u);
  EXPECT_EQ(got[0].tags[0].Name, "traceid");
  EXPECT_EQ(got[0].tags[0].Value, "trace-1");
  EXPECT_EQ(got[0].tags[1].Name, "op");
  EXPECT_EQ(got[0].tags[1].Value, "put");
  EXPECT_EQ(got[0].tags[2].Name, "len");
  EXPECT_EQ(got[0].tags[2].Value, "4097");

  // 2048 more lines pass the bound again: the same head, the marker.
  for (int i = 0; i < 2048; i++) sc.append("m" + std::to_string(i));
  lines = sc.trackLogs();
  ASSERT_EQ(lines.size(), 2049u);
  EXPECT_EQ(lines[2047], "l2047");
  EXPECT_EQ(lines[2048], "EXCEED");
  EXPECT_EQ(rec->All().size(), 2u);
}

TEST_F(TrackLogBoundTest, NullClientKeepsTheInstalledOne) {
  auto rec = std::make_shared<testing::RecordingMetric>();
  SetGlobalMetric(rec);
  SetGlobalMetric(nullptr);
  EXPECT_EQ(&GlobalMetric(), rec.get());
  SpanContext sc("t", 1, 0);
  for (int i = 0; i < 4097; i++) sc.append("x");
  EXPECT_EQ(rec->All().size(), 1u);
}

}  // namespace
}  // namespace storagecore::trace
