#include "lib/storagecore/v3wrapper/wrapper.h"

#include <gtest/gtest.h>

#include <mutex>

#include "lib/metrics/v3/client.h"
#include "lib/storagecore/log/logger.h"
#include "lib/storagecore/v3wrapper/startup.h"

namespace storagecore::v3wrapper {
namespace {

using metrics::MeasureKind;
using metrics::Measurement;

struct V3NS {
  using Emitter = metrics::v3::Emitter;
  using Metric = metrics::v3::Metric;
};
struct V4NS {
  using Emitter = metrics::v4::Emitter;
  using Metric = metrics::v4::Metric;
};

// Recording fakes of both client generations; every call lands in one log.
struct Record {
  std::vector<std::string> calls;
  std::vector<std::vector<Measurement>> emitted;
  std::vector<std::vector<metrics::Tag>> tags;
  convoy::Error emitResult;
};

template <typename NS>
struct fakeEmitter : NS::Emitter {
  fakeEmitter(Record* r, std::string side) : r(r), side(std::move(side)) {}
  convoy::Error Emit(std::vector<Measurement> vs) override {
    r->calls.push_back(side + ".Emit");
    r->emitted.push_back(std::move(vs));
    return r->emitResult;
  }
  convoy::Error Emit1(Measurement v, std::vector<Measurement> more) override {
    r->calls.push_back(side + ".Emit1");
    more.insert(more.begin(), std::move(v));
    r->emitted.push_back(std::move(more));
    return r->emitResult;
  }
  convoy::Error Emit2(Measurement a, Measurement b, std::vector<Measurement> more) override {
    r->calls.push_back(side + ".Emit2");
    more.insert(more.begin(), {std::move(a), std::move(b)});
    r->emitted.push_back(std::move(more));
    return r->emitResult;
  }
  Record* r;
  std::string side;
};

template <typename NS>
struct fakeMetric : NS::Metric {
  fakeMetric(Record* r, std::string side) : r(r), side(std::move(side)) {}
  std::shared_ptr<typename NS::Emitter> WithTags(std::vector<metrics::Tag> tags) override {
    r->calls.push_back(side + ".WithTags");
    r->tags.push_back(std::move(tags));
    return std::make_shared<fakeEmitter<NS>>(r, side);
  }
  void Close() override { r->calls.push_back(side + ".metric.Close"); }
  void Flush() override { r->calls.push_back(side + ".metric.Flush"); }
  Record* r;
  std::string side;
};

struct fakeV3 : metrics::v3::Client {
  explicit fakeV3(Record* r) : r(r) {}
  void Close() override { r->calls.push_back("v3.Close"); }
  void Flush() override { r->calls.push_back("v3.Flush"); }
  std::shared_ptr<metrics::v3::Metric> NewMetric(const std::string& name, const std::vector<std::string>&) override {
    r->calls.push_back("v3.NewMetric " + name);
    return std::make_shared<fakeMetric<V3NS>>(r, "v3");
  }
  Record* r;
};

struct fakeV4 : metrics::v4::Client {
  explicit fakeV4(Record* r) : r(r) {}
  void Close() override { r->calls.push_back("v4.Close"); }
  void Flush() override { r->calls.push_back("v4.Flush"); }
  convoy::Result<std::shared_ptr<metrics::v4::Metric>> NewMetric(const std::string& name,
                                                                 const std::vector<std::string>&) override {
    r->calls.push_back("v4.NewMetric " + name);
    if (fail) return std::unexpected(convoy::Errorf("agent down"));
    return std::make_shared<fakeMetric<V4NS>>(r, "v4");
  }
  Record* r;
  bool fail = false;
};

Emitter emitterOn(const std::string& side, Record& r) {
  std::shared_ptr<Client> c = side == "v3" ? std::make_shared<wrapClient>(std::make_shared<fakeV3>(&r), nullptr)
                                           : std::make_shared<wrapClient>(nullptr, std::make_shared<fakeV4>(&r));
  return c->NewMetric("m", {"peer"}).WithTags({{"peer", "a"}});
}

TEST(WrapperTest, KindsConvertOnBothSides) {
  struct Case {
    Value v;
    Measurement want;
  };
  const std::vector<Case> cases = {
      {{"c", kCounter, true, 3, 9.5}, {"c", MeasureKind::Counter, false, 3, 0}},
      {{"t", kTimer, false, 40, 0}, {"t", MeasureKind::Timer, false, 40, 0}},
      {{"i", kIncr, false, -2, 0}, {"i", MeasureKind::Incr, false, -2, 0}},
      {{"s", kStore, false, 7, 1.5}, {"s", MeasureKind::Store, false, 7, 0}},
      {{"f", kStore, true, 7, 1.5}, {"f", MeasureKind::Store, true, 0, 1.5}},
      {{"m", kMeter, false, 1, 0}, {"m", MeasureKind::Meter, false, 1, 0}},
  };
  for (std::string side : {"v3", "v4"}) {
    for (const auto& c : cases) {
      Record r;
      Emitter e = emitterOn(side, r);
      ASSERT_FALSE(e.Emit1(&c.v)) << side << " " << c.v.suffix;
      ASSERT_EQ(r.emitted.size(), 1u);
      EXPECT_EQ(r.emitted[0], std::vector<Measurement>{c.want}) << side << " " << c.v.suffix;
      EXPECT_EQ(r.calls.back(), side + ".Emit1");
      EXPECT_EQ(r.tags[0], (std::vector<metrics::Tag>{{"peer", "a"}}));
    }
  }
}

TEST(WrapperTest, EmissionEdges) {
  const Value counter{"c", kCounter, false, 1, 0};
  const Value odd{"x", 7, false, 1, 0};
  for (std::string side : {"v3", "v4"}) {
    Record r;
    Emitter e = emitterOn(side, r);
    for (const Value* v : {&odd, static_cast<const Value*>(nullptr)}) {
      auto err = e.Emit1(v);
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Text(), "metric: v3 or v4 emitter not initialized");
    }
    EXPECT_TRUE(r.emitted.empty());

    ASSERT_FALSE(e.Emit2(nullptr, &counter));
    EXPECT_EQ(r.calls.back(), side + ".Emit1");
    ASSERT_FALSE(e.Emit2(&counter, &counter));
    EXPECT_EQ(r.calls.back(), side + ".Emit2");
    EXPECT_TRUE(e.Emit2(&odd, nullptr));

    r.emitResult = convoy::Errorf("client says no");
    auto err = e.Emit({&odd, nullptr});
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "client says no");
    EXPECT_EQ(r.calls.back(), side + ".Emit");
    EXPECT_TRUE(r.emitted.back().empty());
    r.emitResult = {};
    ASSERT_FALSE(e.Emit({&odd, &counter, nullptr, &counter}));
    EXPECT_EQ(r.emitted.back().size(), 2u);
  }
  Emitter none = Metric().WithTags({});
  EXPECT_TRUE(none.Emit({}));
  EXPECT_TRUE(none.Emit1(&counter));
  EXPECT_TRUE(none.Emit2(&counter, &counter));
}

TEST(WrapperTest, BothSidesMakeV3MetricsButCloseAndFlushReachBoth) {
  Record r;
  wrapClient c(std::make_shared<fakeV3>(&r), std::make_shared<fakeV4>(&r));
  Metric m = c.NewMetric("m", {});
  EXPECT_FALSE(m.Empty());
  m.Close();
  m.Flush();
  c.Close();
  c.Flush();
  EXPECT_EQ(r.calls, (std::vector<std::string>{"v3.NewMetric m", "v3.metric.Close", "v3.metric.Flush", "v3.Close",
                                               "v4.Close", "v3.Flush", "v4.Flush"}));
  Record r4;
  wrapClient only4(nullptr, std::make_shared<fakeV4>(&r4));
  Metric m4 = only4.NewMetric("m", {});
  m4.Close();
  m4.Flush();
  EXPECT_EQ(r4.calls, (std::vector<std::string>{"v4.NewMetric m", "v4.metric.Close", "v4.metric.Flush"}));
}

TEST(WrapperTest, FailedV4MetricIsLoggedAndEmpty) {
  struct sink : log::Writer {
    std::string out;
    convoy::Error Write(std::string_view b) override {
      out.append(b);
      return {};
    }
  };
  auto s = std::make_shared<sink>();
  log::Default().SetOutput(s);
  Record r;
  auto v4c = std::make_shared<fakeV4>(&r);
  v4c->fail = true;
  wrapClient c(nullptr, v4c);
  Metric m = c.NewMetric("lat", {"a", "b"});
  log::Default().SetOutput(log::StderrWriter());
  EXPECT_TRUE(m.Empty());
  EXPECT_NE(s->out.find("[ERROR] wrapper.cpp:"), std::string::npos) << s->out;
  EXPECT_NE(s->out.find("metrics-wrapper: new metric lat with [a b] err: agent down\n"), std::string::npos) << s->out;
  EXPECT_TRUE(wrapClient(nullptr, nullptr).NewMetric("x", {}).Empty());
}

TEST(WrapperTest, NoopClientSucceeds) {
  auto c = NewNoopClient();
  Value v{"c", kCounter, false, 1, 0};
  auto e = c->NewMetric("noop.estimator", {"name"}).WithTags({{"name", "x"}});
  EXPECT_FALSE(e.Emit1(&v));
  EXPECT_FALSE(e.Emit({&v}));
  c->Close();
}

TEST(StartupTest, VersionAndToB) {
  struct Case {
    std::map<std::string, std::string, std::less<>> vars;
    std::string version;
    bool tob;
  };
  const std::vector<Case> cases = {
      {{}, "v3", false},
      {{{"METRICS_VERSION", "v4"}}, "v4", false},
      {{{"METRICS_VERSION", "v2"}}, "v2", false},
      {{{"METRICS_VERSION", "V4"}}, "v3", false},
      {{{"METRICS_VERSION", "v4"}, {"METRICS_MODE", "ToB"}, {"POD_NAME", "nox-index-7"}}, "v4", true},
      {{{"METRICS_VERSION", "V4"}, {"METRICS_MODE", "ToB"}, {"POD_NAME", "nox-index-7"}}, "v3", true},
      {{{"METRICS_VERSION", "v4"}, {"METRICS_MODE", "ToB"}, {"POD_NAME", "nox-proxy-7"}}, "v3", true},
      {{{"METRICS_VERSION", "v4"}, {"METRICS_MODE", "ToB"}, {"POD_NAME", "noxindex"}}, "v3", true},
      {{{"METRICS_VERSION", "v2"}, {"METRICS_MODE", "ToB"}, {"POD_NAME", "noxindex"}}, "v2", true},
      {{{"METRICS_VERSION", "v4"}, {"METRICS_MODE", "tob"}, {"POD_NAME", "nox-proxy-7"}}, "v4", false},
  };
  for (const auto& c : cases) {
    Environment e;
    e.vars = env::MapLookup(c.vars);
    e.moniker = [] { return "-"; };
    e.hasIPV6 = [] { return false; };
    e.addV1GlobalTag = [](const std::string&, const std::string&) {};
    StartState s = Settle(e);
    EXPECT_EQ(s.version, c.version) << testing::PrintToString(c.vars);
    EXPECT_EQ(s.tob, c.tob) << testing::PrintToString(c.vars);
  }
  EXPECT_EQ(componentName("a-b-c"), "b");
  EXPECT_EQ(componentName("a-"), "");
  EXPECT_EQ(componentName("abc"), "");
}

TEST(StartupTest, GlobalTagsGoToV1OnlyInV2) {
  std::map<std::string, std::string, std::less<>> vars = {
      {"CORRAL_MONIKER", "corral.svc"}, {"POD_IP", "10.0.0.1"}, {"ENV_NAME", ""}, {"METRIC_NAMESPACE", "ns"}};
  std::vector<metrics::Tag> v1Tags;  // what reached the v1 global tags
  auto run = [&](const std::string& version, bool v6) {
    v1Tags.clear();
    vars["METRICS_VERSION"] = version;
    Environment e;
    e.vars = env::MapLookup(vars);
    e.moniker = [] { return "-"; };
    e.hasIPV6 = [v6] { return v6; };
    e.hostIPV6 = [] { return "fd00::1"; };
    e.addV1GlobalTag = [&](const std::string& n, const std::string& v) { v1Tags.push_back({n, v}); };
    return Settle(e);
  };
  StartState s = run("v2", false);
  EXPECT_EQ(v1Tags, (std::vector<metrics::Tag>{{"pod_ip", "10.0.0.1"},
                                                                  {"MetricNamespace", "ns"},
                                                                  {"_moniker", "-"},
                                                                  {"moniker", "corral.svc"}}));
  EXPECT_TRUE(s.globalTags.empty());

  s = run("v3", true);
  EXPECT_TRUE(v1Tags.empty());
  EXPECT_EQ(s.globalTags, (std::map<std::string, std::string>{{"pod_ip", "10.0.0.1"},
                                                              {"MetricNamespace", "ns"},
                                                              {"_moniker", "-"},
                                                              {"host_v6", "fd00::1"},
                                                              {"moniker", "corral.svc"}}));
}

TEST(StartupTest, InitRunsOnce) {
  Environment e;
  e.vars = env::MapLookup({{"METRICS_VERSION", "v4"}});
  e.moniker = [] { return "-"; };
  e.hasIPV6 = [] { return false; };
  Init(e);
  e.vars = env::MapLookup({{"METRICS_VERSION", "v2"}});
  Init(e);
  EXPECT_EQ(State().version, "v4");
  EXPECT_EQ(State().globalTags.at("_moniker"), "-");
}

// A recording client of the metrics library: the wrapper's measurements must
// reach it as the library's kinds and numbers, with the tags given.
struct libRecord {
  std::vector<::metrics::v3::Value> values;
  std::vector<::metrics::v3::T> tags;
  std::string metric;
};
struct libEmitter : ::metrics::v3::Emitter {
  explicit libEmitter(libRecord& r) : rec(r) {}
  convoy::Error Emit(std::vector<::metrics::v3::Value> vs) override {
    for (auto& v : vs) rec.values.push_back(v);
    return {};
  }
  libRecord& rec;
};
struct libMetric : ::metrics::v3::Metric {
  explicit libMetric(libRecord& r) : rec(r) {}
  void AppendTag(::metrics::v3::TagIndex&, std::string_view, std::string_view) override {}
  void Close() override {}
  void Flush() override {}
  ::metrics::v3::TagIndex NewTagIndex() override { return {}; }
  std::shared_ptr<::metrics::v3::Emitter> WithTagIndex(const ::metrics::v3::TagIndex&) override { return nullptr; }
  std::shared_ptr<::metrics::v3::Emitter> WithTagValues(const std::vector<std::string>&) override { return nullptr; }
  std::shared_ptr<::metrics::v3::Emitter> WithTags(const std::vector<::metrics::v3::T>& t) override {
    rec.tags = t;
    return std::make_shared<libEmitter>(rec);
  }
  libRecord& rec;
};
struct libClient : ::metrics::v3::Client {
  explicit libClient(libRecord& r) : rec(r) {}
  void Close() override {}
  void Flush() override {}
  std::shared_ptr<::metrics::v3::Metric> NewMetric(std::string_view name, const std::vector<std::string>&) override {
    rec.metric = std::string(name);
    return std::make_shared<libMetric>(rec);
  }
  libRecord& rec;
};

TEST(LibraryClientTest, MeasurementsReachTheLibraryClientAsItsKinds) {
  libRecord rec;
  auto c = WrapClientV3(metrics::v3::FromLibrary(std::make_shared<libClient>(rec)));
  auto e = c->NewMetric("acquire", {"peer"}).WithTags({{"peer", "a"}});
  const Value in[] = {
      {"c", kCounter, false, 3, 0}, {"t", kTimer, false, 7, 0}, {"r", kIncr, false, 2, 0},
      {"s", kStore, false, 5, 0},   {"sf", kStore, true, 0, 2.5}, {"m", kMeter, false, 1, 0},
  };
  std::vector<const Value*> ptrs;
  for (const auto& v : in) ptrs.push_back(&v);
  ASSERT_FALSE(e.Emit(ptrs));
  EXPECT_EQ(rec.metric, "acquire");
  ASSERT_EQ(rec.tags.size(), 1u);
  EXPECT_EQ(rec.tags[0].Name, "peer");
  EXPECT_EQ(rec.tags[0].Value, "a");
  namespace lib = ::metrics::v3;
  struct Want {
    std::string suffix;
    lib::mType kind;
    int64_t value;
    double valuef;
  };
  const Want want[] = {{"c", lib::kCounter, 3, 0},  {"t", lib::kTimer, 7, 0},
                       {"r", lib::kRateCounter, 2, 0}, {"s", lib::kStore, 5, lib::kNegInf},
                       {"sf", lib::kStore, 0, 2.5}, {"m", lib::kMeter, 1, 0}};
  ASSERT_EQ(rec.values.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); i++) {
    EXPECT_EQ(rec.values[i].suffix, want[i].suffix) << i;
    EXPECT_EQ(rec.values[i].kind, want[i].kind) << i;
    EXPECT_EQ(rec.values[i].value, want[i].value) << i;
    EXPECT_EQ(rec.values[i].valuef, want[i].valuef) << i;
  }
  // The library's own no-op client stands behind the wrapper's.
  EXPECT_FALSE(NewNoopClient()->NewMetric("x", {"a"}).WithTags({{"a", "1"}}).Emit1(&in[0]));
}

}  // namespace
}  // namespace storagecore::v3wrapper
