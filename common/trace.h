// Timing traces of one unit of work: named spans opened in order, each
// finished once, reported together as one log line and one store metric per
// span.
//
//   TraceLog tl = NewTracer([](std::string line) { logInfo(line); });
//   auto span = tl.StartSpan("list");
//   ...
//   span->Finish();
//   tl.ReportInfo("task 7", {{"accountID", "42"}});   // "task 7 list:1.250s"
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/metrics_client.h"
#include "lib/platform/clock.h"

namespace convoy::common {

class TraceSpan {
 public:
  TraceSpan(std::string traceId, Clock& clock);

  // The first call records the time since the start; later calls do nothing.
  void Finish();
  bool Finished() const;
  // The recorded duration, 0 while unfinished.
  Duration GetDuration() const;
  // The recorded duration, or the time elapsed so far while unfinished.
  Duration Elapsed() const;
  // "" while the duration is 0, else "<name>:<seconds, 3 decimals>s".
  std::string String() const;

  const std::string TraceId;

 private:
  Clock& clock_;
  const TimePoint start_;
  mutable std::mutex mu_;
  bool finished_ = false;
  Duration duration_{};
};

class TraceLog {
 public:
  // The line handed to the log function: the format "%s %s" already applied.
  using LogFunc = std::function<void(const std::string& line)>;

  explicit TraceLog(LogFunc log, Clock& clock = RealClock());

  // Opens a span named `name` at the current time, appended in opening order.
  std::shared_ptr<TraceSpan> StartSpan(std::string name);

  // One store metric per span (its duration in nanoseconds, the time elapsed
  // so far for an unfinished span) when a metrics client is installed, then
  // one log line: the title and the spans' texts joined by ";".
  void ReportInfo(std::string_view title, const MetricTags& tags) const;

 private:
  LogFunc log_;
  Clock& clock_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<TraceSpan>> spans_;
};

TraceLog NewTracer(TraceLog::LogFunc log, Clock& clock = RealClock());

}  // namespace convoy::common
