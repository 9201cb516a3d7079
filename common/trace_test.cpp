#include "common/trace.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace convoy::common {
namespace {

using namespace std::chrono_literals;

class RecordingMetrics : public MetricsClientV2 {
 public:
  struct Emit {
    std::string kind, name;
    double value;
    MetricTags tags;
  };
  Error EmitCounter(const std::string& n, double v, const MetricTags& t) override { return add("counter", n, v, t); }
  Error EmitStore(const std::string& n, double v, const MetricTags& t) override { return add("store", n, v, t); }
  Error EmitTimer(const std::string& n, double v, const MetricTags& t) override { return add("timer", n, v, t); }
  Error Flush() override { return {}; }
  std::vector<Emit> Emits() {
    std::lock_guard lock(mu_);
    return emits_;
  }

 private:
  Error add(std::string kind, const std::string& n, double v, const MetricTags& t) {
    std::lock_guard lock(mu_);
    emits_.push_back({std::move(kind), n, v, t});
    return {};
  }
  std::mutex mu_;
  std::vector<Emit> emits_;
};

TEST(TraceTest, SpansReportInOpeningOrderWithFinishedTimesAndElapsedMetrics) {
  auto metrics = std::make_shared<RecordingMetrics>();
  SetMetricsClientV2(metrics);
  ManualClock clock;
  std::vector<std::string> lines;
  TraceLog tl = NewTracer([&](const std::string& line) { lines.push_back(line); }, clock);

  auto list = tl.StartSpan("list");
  clock.Advance(1250ms);
  auto copy = tl.StartSpan("copy");
  list->Finish();
  clock.Advance(500ms);
  list->Finish();  // a second finish changes nothing
  auto verify = tl.StartSpan("verify");
  clock.Advance(2s);
  copy->Finish();  // 2.5 s; verify stays open (2 s so far)

  EXPECT_EQ(list->String(), "list:1.250s");
  EXPECT_EQ(verify->String(), "");
  MetricTags tags{{"accountID", "42"}, {"taskType", "object"}};
  tl.ReportInfo("task 7", tags);
  SetMetricsClientV2(nullptr);

  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "task 7 list:1.250s;copy:2.500s;");
  auto emits = metrics->Emits();
  ASSERT_EQ(emits.size(), 3u);
  const std::vector<std::pair<std::string, Duration>> want{{"list", 1250ms}, {"copy", 2500ms}, {"verify", 2s}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(emits[i].kind, "store");
    EXPECT_EQ(emits[i].name, want[i].first);
    EXPECT_EQ(emits[i].value, static_cast<double>(want[i].second.count()));
    EXPECT_EQ(emits[i].tags, tags);
  }
}

TEST(TraceTest, WithoutMetricsClientOrLogFunctionNothingBreaks) {
  ManualClock clock;
  TraceLog tl = NewTracer(nullptr, clock);
  tl.StartSpan("a")->Finish();
  tl.ReportInfo("t", {});
  TraceSpan instant("zero", clock);
  instant.Finish();
  EXPECT_EQ(instant.String(), "");  // a zero duration prints as an unfinished span
}

}  // namespace
}  // namespace convoy::common
