#include "lib/storagecore/metric/metric.h"

#include <gtest/gtest.h>

#include "lib/metrics/tags.h"

namespace storagecore::metric {
namespace {

using Pairs = std::vector<metrics::Tag>;

TEST(MetricTagsTest, EnvironmentCases) {
  struct Case {
    std::map<std::string, std::string, std::less<>> vars;
    Pairs v1, global, ns;
  };
  const std::vector<Case> cases = {
      {{}, {}, {}, {{"MetricNamespace", "TQZ_NOX"}}},
      {{{"METRIC_NAMESPACE", "team"}},
       {{"MetricNamespace", "team"}},
       {{"MetricNamespace", "team"}},
       {{"MetricNamespace", "TQZ_NOX"}}},
      {{{"CLUSTER_VERSION", "1.2"}, {"METRIC_NAMESPACE", "team"}},
       {{"nox_version", "1.2"}, {"MetricNamespace", "team"}},
       {{"nox_version", "1.2"}, {"MetricNamespace", "team"}},
       {{"nox_version", "1.2"}, {"MetricNamespace", "TQZ_NOX"}}},
  };
  for (const auto& c : cases) {
    Pairs v1;
    Tags t = initMetricTag(env::MapLookup(c.vars), [&](const std::string& n, const std::string& v) {
      v1.push_back({n, v});
    });
    EXPECT_EQ(v1, c.v1);
    EXPECT_EQ(t.globalTags, c.global);
    ASSERT_EQ(t.defaultOptions.size(), 1u);
    EXPECT_EQ(t.defaultOptions[0].GlobalTags, c.global);
    ASSERT_EQ(t.namespaceOptions.size(), 1u);
    EXPECT_EQ(t.namespaceOptions[0].GlobalTags, c.ns);
  }
}

// Through the metrics library's own process-wide tags (each test runs in a
// process of its own, so they start empty).
TEST(MetricTagsTest, LaterAdditionsMoveToTheEndOfTheV1Tags) {
  metrics::v1::AddGlobalTag("nox_version", "1.2");
  metrics::v1::AddGlobalTag("_moniker", "-");
  initMetricTag(env::MapLookup({{"CLUSTER_VERSION", "1.2"}, {"METRIC_NAMESPACE", "team"}}));
  Pairs got;
  for (const auto& t : ::metrics::GlobalTags().List()) got.push_back({t.Name, t.Value});
  EXPECT_EQ(got, (Pairs{{"_moniker", "-"}, {"nox_version", "1.2"}, {"MetricNamespace", "team"}}));
}

TEST(CatalogueTest, EntriesCarryTheirTagsInAllThreeLists) {
  const auto& c = Catalogue();
  ASSERT_EQ(c.size(), 26u);
  const auto& panic = c.at("panic");
  EXPECT_TRUE(panic.FullTags.empty());
  EXPECT_TRUE(panic.ToBMetric.Tags.empty());
  EXPECT_TRUE(panic.ToDMetric.Tags.empty());
  const auto& node = c.at("node.not.ready");
  EXPECT_EQ(node.FullTags, (std::vector<std::string>{"node", "reason", "client", "endpoint"}));
  for (const auto& [name, item] : c) {
    EXPECT_EQ(item.ToBMetric.Name, name);
    EXPECT_EQ(item.ToDMetric.Name, name);
    EXPECT_EQ(item.ToBMetric.Tags, item.FullTags) << name;
    EXPECT_EQ(item.ToDMetric.Tags, item.FullTags) << name;
    EXPECT_FALSE(item.DisableOriginMetric);
    EXPECT_FALSE(item.UseMultiFieldTimer);
    EXPECT_FALSE(item.ToBMetric.SplitMetricsByTag.has_value());
    EXPECT_FALSE(item.ToBMetric.SplitMetricsByName.has_value());
    EXPECT_TRUE(item.ToBMetric.PerSecondMetric.Name.empty());
    EXPECT_TRUE(item.ToBMetric.PerSecondMetric.Tags.empty());
    if (name != "panic") {
      EXPECT_FALSE(item.FullTags.empty()) << name;
    }
  }
}

}  // namespace
}  // namespace storagecore::metric
