#include "common/recover.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/foundation_log.h"
#include "common/metrics_client.h"
#include "lib/platform/worker.h"

namespace convoy::common {
namespace {

class CountingMetrics : public MetricsClientV2 {
 public:
  Error EmitCounter(const std::string& n, double v, const MetricTags&) override {
    if (n == "panic.err") panics += v;
    return {};
  }
  Error EmitStore(const std::string&, double, const MetricTags&) override { return {}; }
  Error EmitTimer(const std::string&, double, const MetricTags&) override { return {}; }
  Error Flush() override { return {}; }
  double panics = 0;
};

TEST(RecoverTest, FaultIsLoggedWithItsThrowSiteStackCountedAndSwallowed) {
  auto metrics = std::make_shared<CountingMetrics>();
  SetMetricsClientV2(metrics);
  std::vector<std::string> errors;
  FoundationLogSink prev = SetFoundationLogSink([&](FoundationLogLevel level, std::string_view line) {
    if (level == FoundationLogLevel::Error) errors.emplace_back(line);
  });
  bool after = false;
  Recover([] { ThrowFault("nil map write"); });
  Recover([] { throw 7; });
  Recover([&] { after = true; });
  SetFoundationLogSink(prev);
  SetMetricsClientV2(nullptr);

  EXPECT_TRUE(after);
  EXPECT_EQ(metrics->panics, 2);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].rfind("detector panic happens: nil map write, stack: ", 0), 0u) << errors[0];
  EXPECT_GT(errors[0].size(), std::string("detector panic happens: nil map write, stack: ").size());
  EXPECT_EQ(errors[1].rfind("detector panic happens: unknown exception, stack: ", 0), 0u) << errors[1];
}

}  // namespace
}  // namespace convoy::common
