#include "common/trace.h"

#include <chrono>

#include "lib/platform/format.h"

namespace convoy::common {

TraceSpan::TraceSpan(std::string traceId, Clock& clock)
    : TraceId(std::move(traceId)), clock_(clock), start_(clock.Now()) {}

void TraceSpan::Finish() {
  std::lock_guard lock(mu_);
  if (finished_) return;
  finished_ = true;
  duration_ = clock_.Since(start_);
}

bool TraceSpan::Finished() const {
  std::lock_guard lock(mu_);
  return finished_;
}

Duration TraceSpan::GetDuration() const {
  std::lock_guard lock(mu_);
  return duration_;
}

Duration TraceSpan::Elapsed() const {
  std::lock_guard lock(mu_);
  return finished_ ? duration_ : clock_.Since(start_);
}

std::string TraceSpan::String() const {
  Duration d = GetDuration();
  if (d == Duration::zero()) return "";
  return Sprintf("%s:%.3fs", TraceId, std::chrono::duration<double>(d).count());
}

TraceLog::TraceLog(LogFunc log, Clock& clock) : log_(std::move(log)), clock_(clock) {}

std::shared_ptr<TraceSpan> TraceLog::StartSpan(std::string name) {
  auto span = std::make_shared<TraceSpan>(std::move(name), clock_);
  std::lock_guard lock(mu_);
  spans_.push_back(span);
  return span;
}

void TraceLog::ReportInfo(std::string_view title, const MetricTags& tags) const {
  std::vector<std::shared_ptr<TraceSpan>> spans;
  {
    std::lock_guard lock(mu_);
    spans = spans_;
  }
  std::string joined;
  auto metrics = GetMetricsClientV2();
  for (size_t i = 0; i < spans.size(); ++i) {
    if (metrics) {
      (void)metrics->EmitStore(spans[i]->TraceId, static_cast<double>(spans[i]->Elapsed().count()), tags);
    }
    if (i > 0) joined += ';';
    joined += spans[i]->String();
  }
  if (log_) log_(Sprintf("%s %s", title, joined));
}

TraceLog NewTracer(TraceLog::LogFunc log, Clock& clock) { return TraceLog(std::move(log), clock); }

}  // namespace convoy::common
