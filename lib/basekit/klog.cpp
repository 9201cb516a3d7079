#include "lib/basekit/klog.h"

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace basekit::klog {

std::string toString(Level l) {
  switch (l) {
    case Level::kTrace: return "[Trace] ";
    case Level::kDebug: return "[Debug] ";
    case Level::kInfo: return "[Info] ";
    case Level::kNotice: return "[Notice] ";
    case Level::kWarn: return "[Warn] ";
    case Level::kError: return "[Error] ";
    case Level::kFatal: return "[Fatal] ";
  }
  return "[?" + std::to_string(static_cast<int>(l)) + "] ";
}

Level threshold() { return Level::kTrace; }

struct LocalLogger::Impl {
  std::mutex mu;  // one whole line at a time
  Sink sink;
};

namespace {

void writeStderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string_view baseName(const char* path) {
  std::string_view p(path);
  auto slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

}  // namespace

LocalLogger::LocalLogger() : impl_(std::make_shared<Impl>()) {}

void LocalLogger::SetSink(Sink sink) {
  std::lock_guard lk(impl_->mu);
  impl_->sink = std::move(sink);
}

void LocalLogger::Write(Level level, const std::source_location& loc, std::string_view message) {
  if (level < threshold()) return;
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  localtime_r(&tv.tv_sec, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d.%06ld ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long>(tv.tv_usec));
  std::string line = stamp;
  line += baseName(loc.file_name());
  line += ':';
  line += std::to_string(loc.line());
  line += ": ";
  line += toString(level);
  line += message;
  if (line.back() != '\n') line += '\n';
  {
    std::lock_guard lk(impl_->mu);
    if (impl_->sink) {
      impl_->sink(line);
    } else {
      writeStderr(line);
    }
  }
  if (level == Level::kFatal) {
    std::fflush(nullptr);
    std::_Exit(1);
  }
}

LocalLogger& DefaultLogger() {
  static LocalLogger* l = new LocalLogger;  // used by workers until the process ends
  return *l;
}

}  // namespace basekit::klog
