#include "lib/rpc/pkg/rpclog/logger.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

namespace brisk::rpclog {
namespace {

void writeStderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string_view baseName(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Local date and time with microseconds, then "file:line: ".
std::string linePrefix(const Loc& loc) {
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::system_clock::to_time_t(now);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  std::tm tm{};
  localtime_r(&secs, &tm);
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}.{:06d} {}:{}: ", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros, baseName(loc.file_name()), loc.line());
}

std::atomic<std::shared_ptr<FullLogger>>& current() {
  // Never destroyed: threads still running at exit may log.
  static auto& logger = *new std::atomic<std::shared_ptr<FullLogger>>(std::make_shared<DefaultLogger>());
  return logger;
}

}  // namespace

DefaultLogger::DefaultLogger() : stdlog_(writeStderr) {}

void DefaultLogger::SetLevel(Level level) { level_.store(static_cast<int>(level)); }

void DefaultLogger::SetOutput(Writer writer) {
  std::lock_guard lock(mu_);
  stdlog_ = writer ? std::move(writer) : Writer(writeStderr);
}

void DefaultLogger::logf(Level level, std::string_view msg, const Loc& loc) {
  if (static_cast<int>(level) < level_.load()) return;
  std::string line = linePrefix(loc);
  line += LevelLabel(level);
  line += msg;
  if (line.empty() || line.back() != '\n') line += '\n';
  {
    std::lock_guard lock(mu_);
    stdlog_(line);
  }
  if (level == Level::kFatal) {
    std::fflush(nullptr);
    std::_Exit(1);
  }
}

void SetLogger(std::shared_ptr<FullLogger> logger) {
  if (logger) current().store(std::move(logger));
}

std::shared_ptr<FullLogger> GetLogger() { return current().load(); }


}  // namespace brisk::rpclog
