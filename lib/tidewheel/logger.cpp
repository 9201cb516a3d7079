#include "lib/tidewheel/logger.h"

#include <unistd.h>

#include <ctime>
#include <mutex>

namespace tidewheel {
namespace {

std::mutex& sinkMu() {
  static std::mutex mu;
  return mu;
}
std::function<void(std::string_view)>& sink() {
  static std::function<void(std::string_view)> s;
  return s;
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
