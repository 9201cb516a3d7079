#include "lib/tidewheel/logger.h"

#include <unistd.h>

#include <ctime>
#include <mutex>

namespace tidewheel {
namespace {

// Never destroyed: pool threads may still log while the process exits.
std::mutex& sinkMu() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::function<void(std::string_view)>& sink() {
  static auto* s = new std::function<void(std::string_view)>;
  return *s;
}

}  // namespace

void SetLogSink(std::function<void(std::string_view)> s) {
  std::lock_guard lk(sinkMu());
  sink() = std::move(s);
}

void LogLine(std::string_view msg) {
  char stamp[32];
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  size_t n = strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line(stamp, n);
  line += msg;
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard lk(sinkMu());
  if (sink()) {
    sink()(line);
    return;
  }
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t w = ::write(STDERR_FILENO, p, left);
    if (w <= 0) break;
    p += w;
    left -= static_cast<size_t>(w);
  }
}

}  // namespace tidewheel
