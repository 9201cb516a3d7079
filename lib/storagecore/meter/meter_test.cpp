#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "lib/platform/format.h"

#include "lib/storagecore/meter/export.h"
#include "lib/storagecore/meter/map.h"
#include "lib/storagecore/meter/meters.h"
#include "lib/storagecore/meter/metric.h"
#include "lib/storagecore/stats/stats_test_util.h"

namespace storagecore::meter {
namespace {

using namespace storagecore::stats::testing;
using convoy::expvar::Func;
using convoy::expvar::Int;

std::shared_ptr<Int> intVar(int64_t v) {
  auto i = std::make_shared<Int>();
  i->Set(v);
  return i;
}

TEST(MapTest, SortedKeysPrefixAndReplacement) {
  Map m;
  EXPECT_EQ(m.Format(""), "{}");
  EXPECT_TRUE(m.Set("b", intVar(2)));
  EXPECT_TRUE(m.Set("a", intVar(1)));
  EXPECT_TRUE(m.Set("B", nullptr));
  EXPECT_EQ(m.Size(), 3);
  EXPECT_EQ(m.Format("p"), R"({"p.B": null, "p.a": 1, "p.b": 2})");
  EXPECT_FALSE(m.Set("a", intVar(5)));
  EXPECT_EQ(m.Size(), 3);
  EXPECT_EQ(m.Format(""), R"({"B": null, "a": 5, "b": 2})");
  EXPECT_EQ(m.Get("zz"), nullptr);

  auto inner = std::make_shared<Map>();
  inner->Set("x\"y\n", intVar(1));
  Map outer;
  outer.Set("in", inner);
  EXPECT_EQ(outer.Format("o"), R"({"o.in": {"x\"y\n": 1}})");
}

TEST(MapTest, ConcurrentSettersCountEachKeyOnce) {
  Map m;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&m] {
      for (int i = 0; i < 200; i++) {
        m.Set("k" + std::to_string(i), intVar(i));
        (void)m.Format("");
      }
    });
  }
  threads.clear();
  EXPECT_EQ(m.Size(), 200);
  std::vector<std::string> keys;
  m.Do([&](const std::string& k, const Map::VarPtr&) { keys.push_back(k); });
  ASSERT_EQ(keys.size(), 200u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST(MeterTest, KindsAndTheirClassification) {
  ManualUnixClock clock(kT);
  DefaultCreator c;
  Counter counter = c.NewCounter("x", 0);
  Storer store = c.NewStore("x", 0);
  auto obs = c.NewObserver("x", 0);
  ASSERT_NE(obs, nullptr);
  auto fn = std::make_shared<Func>([] { return nlohmann::json(nullptr); });
  EXPECT_EQ(varType(intVar(1).get()), "int");
  EXPECT_EQ(varType(obs.get()), "timer");
  EXPECT_EQ(varType(&counter), "counter");
  EXPECT_EQ(varType(fn.get()), "function");
  EXPECT_EQ(varType(&store), "store");
  EXPECT_EQ(varType(nullptr), "unknown");

  Map withTotal;
  withTotal.Set("$total", std::make_shared<Counter>(counter));
  EXPECT_EQ(VarType("m", &withTotal), (ExpVar{"m", "map", "counter"}));
  Map without;
  EXPECT_EQ(VarType("m", &without), (ExpVar{"m", "map", "unknown"}));
  EXPECT_EQ(VarType("f", fn.get()), (ExpVar{"f", "function", ""}));
  EXPECT_EQ(MarshalKeys({{"a", "map", "counter"}, {"b", "int", ""}}),
            R"([{"key":"a","type":"map","subtype":"counter"},{"key":"b","type":"int"}])");

  // Handles share their statistic.
  Counter copy = counter;
  copy.Add(3);
  EXPECT_EQ(counter.Sum(), 3);
  store.Set(4);
  EXPECT_EQ(store.String(), R"({"value": 4, "avg": 4.000})");
}

TEST(MeterTest, ObserverTextAndScale) {
  ManualUnixClock clock(kT);
  auto obs = NewObserver(kSec, 10, 0, 1000, 0.01);
  ASSERT_TRUE(obs.has_value());
  EXPECT_EQ((*obs)->String(), R"({"avg": 0.000,"pct50": 0.000,"pct90": 0.000,"pct95": 0.000,"pct99": 0.000})");
  (*obs)->Add(100);
  EXPECT_EQ((*obs)->String(), R"({"avg": 100.000,"pct50": 100.495,"pct90": 100.495,"pct95": 100.495,"pct99": 100.495})");
  EXPECT_DOUBLE_EQ((*obs)->Scale(1500), 1.5);
  (*obs)->WithScale(10);
  EXPECT_DOUBLE_EQ((*obs)->Scale(1500), 150);
  auto bad = NewObserver(kSec, 10, 5, 5, 0.01);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "DDSketch: invalid min 5 or max 5");
}

TEST(MeterTest, MeterMetricAsksTheClientOnce) {
  struct recording : v3wrapper::Client {
    std::vector<std::string> calls;
    void Close() override {}
    void Flush() override {}
    v3wrapper::Metric NewMetric(const std::string& name, const std::vector<std::string>& tags) override {
      std::string c = name;
      for (const auto& t : tags) c += " " + t;
      calls.push_back(c);
      return v3wrapper::Metric();
    }
  };
  auto rec = std::make_shared<recording>();
  Client client{rec};
  auto m = client.NewMeterMetric("acquire.error", {"reason", "peer", "async"});
  m->WithMeterPrefix("qgate")->WithMeterTag("peer");
  EXPECT_EQ(rec->calls, std::vector<std::string>{"acquire.error reason peer async"});
  EXPECT_EQ(m->metricName(), "acquire.error");
  EXPECT_EQ(m->meterPrefix(), "qgate");
  EXPECT_EQ(m->meterTag(), "peer");
  EXPECT_EQ(m->meterSubTag(), "");
  EXPECT_TRUE(m->metric().Empty());
}

TEST(ExportTest, StopsAddingEntriesAtTheLimit) {
  const std::string big(1500000, 'x');
  for (int i = 0; i < 4; i++) {
    ASSERT_FALSE(convoy::expvar::Publish("zz.big" + std::to_string(i),
                                         std::make_shared<Func>([big] { return nlohmann::json(big); })));
  }
  auto out = Export();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->rfind("{\n", 0), 0u);
  EXPECT_TRUE(out->ends_with("\"\n}\n"));
  EXPECT_NE(out->find("\"zz.big2\""), std::string::npos);  // reached 4 MiB inside this entry, written whole
  EXPECT_EQ(out->find("\"zz.big3\""), std::string::npos);

  int writes = 0;
  auto err = export_([&](std::string_view) {
    return ++writes == 3 ? convoy::Errorf("short write") : convoy::Error();
  });
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "short write");
}

class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prev_ = timex::SetSource(&src_);
    Init();
    resetRequestLimiterForTesting(timex::Now());
  }
  void TearDown() override { timex::SetSource(prev_); }

  httplib::Response call(void (*h)(const httplib::Request&, httplib::Response&), const std::string& method = "GET",
                         const std::vector<std::string>& keys = {}) {
    httplib::Request req;
    req.method = method;
    for (const auto& k : keys) req.params.emplace("key", k);
    httplib::Response res;
    h(req, res);
    return res;
  }
  // Enough idle time for a full bucket.
  void refill() { src_.Advance(2 * kSec); }

  timex::ManualSource src_{1000 * kSec};
  timex::Source* prev_ = nullptr;
};

TEST_F(HandlerTest, LimiterAndMethods) {
  EXPECT_EQ(call(meterKeysHandler).status, 429);
  src_.Advance(99 * kMs);
  auto res = call(meterVarsHandler);
  EXPECT_EQ(res.status, 429);
  EXPECT_FALSE(res.has_header("Content-Type"));
  EXPECT_TRUE(res.body.empty());
  src_.Advance(1 * kMs);
  EXPECT_EQ(call(meterVarsHandler).status, 200);

  refill();
  for (int i = 0; i < 10; i++) ASSERT_EQ(call(meterVarHandler).status, 200) << i;
  EXPECT_EQ(call(meterVarHandler).status, 429);

  refill();
  res = call(meterKeysHandler, "POST");
  EXPECT_EQ(res.status, 405);
  EXPECT_TRUE(res.body.empty());
  EXPECT_FALSE(res.has_header("Content-Type"));
  EXPECT_EQ(call(meterKeysHandler, "HEAD").status, 405);
  for (int i = 0; i < 8; i++) ASSERT_EQ(call(meterKeysHandler).status, 200);
  EXPECT_EQ(call(meterKeysHandler).status, 429);  // the refused methods spent tokens too
}

TEST_F(HandlerTest, Bodies) {
  refill();
  auto res = call(meterVarHandler, "GET", {"runtime", "runtime"});
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(res.body, R"({"runtime": null})");
  EXPECT_EQ(call(meterVarHandler).body, "{}");
  EXPECT_EQ(call(meterVarHandler, "GET", {"nope", ""}).body, R"({"": null, "nope": null})");
  auto cmd = call(meterVarHandler, "GET", {"cmdline"}).body;
  EXPECT_EQ(cmd.rfind(R"({"cmdline": [")", 0), 0u) << cmd;

  ASSERT_FALSE(convoy::expvar::Publish("we\"ird\nname", intVar(7)));
  auto vars = call(meterVarsHandler).body;
  EXPECT_NE(vars.find("\t\"we\\\"ird\\nname\": 7"), std::string::npos) << vars;
  EXPECT_NE(vars.find("\t\"runtime\": null"), std::string::npos) << vars;
  EXPECT_EQ(vars.find("cmdline"), std::string::npos);
  EXPECT_EQ(vars.find("memstats"), std::string::npos);
  EXPECT_EQ(call(meterVarHandler, "GET", {"we\"ird\nname"}).body, "{\"we\\\"ird\\nname\": 7}");

  auto keys = nlohmann::json::parse(call(meterKeysHandler).body);
  nlohmann::json mine = nlohmann::json::array();
  for (const auto& k : keys) {
    if (!k["key"].get<std::string>().starts_with("zz.")) mine.push_back(k);  // other tests' variables
  }
  EXPECT_EQ(mine, nlohmann::json::parse(R"([{"key":"runtime","type":"function"},{"key":"we\"ird\nname","type":"int"}])"));
}

}  // namespace
}  // namespace storagecore::meter
