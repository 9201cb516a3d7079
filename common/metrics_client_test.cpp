#include "common/metrics_client.h"

#include <gtest/gtest.h>

#include "lib/metrics/client.h"
#include "lib/metrics/test_sink.h"

namespace convoy::common {
namespace {

// The service edition (this binary links no edition variant) sends through
// the v1 client with the prefix "convoy" and no declarations.
TEST(InstallMetricsClientV2, ServiceEditionReachesTheAgent) {
  metrics::testing::Sink agent(metrics::testing::Sink::kUnixgram, metrics::testing::socketPath("common.sock"));
  metrics::RuntimeSettings s;
  s.vars = env::MapLookup({});
  s.socketCandidates = std::vector<std::string>{agent.addr()};
  s.environmentTags = [] { return std::vector<metrics::T>{}; };
  ASSERT_TRUE(metrics::ConfigureRuntime(std::move(s)));
  InstallMetricsClientV2();
  auto m = GetMetricsClientV2();
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->EmitCounter("panic.err", 1, {{"b", "2"}, {"a", "1"}}));
  EXPECT_FALSE(m->Flush());
  ASSERT_TRUE(agent.waitFor([&] { return !agent.records().empty(); }));
  auto r = agent.records()[0];
  EXPECT_EQ(r.name, "convoy.panic.err");
  EXPECT_EQ(r.tags, "b=2|a=1");  // in the caller's order
  SetMetricsClientV2(nullptr);
}

}  // namespace
}  // namespace convoy::common
