#include "lib/env/stdlog.h"

#include <unistd.h>

#include <ctime>
#include <mutex>
#include <utility>

namespace env {
namespace {

std::mutex& mu() {
  static std::mutex m;
  return m;
}
StdLogSink& sink() {
  static StdLogSink s;
  return s;
}
convoy::Clock* gClock = nullptr;

void writeAll(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(2, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void StdLog(std::string_view message) {
  std::lock_guard lk(mu());
  convoy::Clock& clock = gClock ? *gClock : convoy::RealClock();
  std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(clock.Now()));
  std::tm tm{};
  localtime_r(&secs, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line(stamp);
  line += message;
  if (line.back() != '\n') line += '\n';
  if (sink()) {
    sink()(line);
  } else {
    writeAll(line);
  }
}

StdLogSink SetStdLogSink(StdLogSink s) {
  std::lock_guard lk(mu());
  return std::exchange(sink(), std::move(s));
}

void SetStdLogClock(convoy::Clock* clock) {
  std::lock_guard lk(mu());
  gClock = clock;
}

}  // namespace env
