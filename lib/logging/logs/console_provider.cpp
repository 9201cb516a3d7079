#include "lib/logging/logs/console_provider.h"

#include <unistd.h>

#include "lib/logging/logs/level.h"

namespace logs {
namespace {

std::string_view colourOf(int level) {
  switch (level) {
    case LevelTrace: return "\x1b[37m";
    case LevelDebug: return "\x1b[34m";
    case LevelInfo: return "\x1b[32m";
    case LevelNotice: return "\x1b[36m";
    case LevelWarn: return "\x1b[33m";
    case LevelError: return "\x1b[31m";
    default: return "\x1b[35m";
  }
}

}  // namespace

ConsoleProvider::ConsoleProvider(std::FILE* out)
    : Provider(LevelTrace), out_(out), colour_(::isatty(::fileno(out)) == 1) {}

convoy::Error ConsoleProvider::WriteMsg(std::string_view line, int level) {
  if (level < Level()) return {};
  std::lock_guard lk(mu_);
  if (colour_) {
    std::string_view body = line;
    bool lf = !body.empty() && body.back() == '\n';
    if (lf) body.remove_suffix(1);
    std::string_view c = colourOf(level);
    std::fwrite(c.data(), 1, c.size(), out_);
    std::fwrite(body.data(), 1, body.size(), out_);
    std::fwrite("\x1b[0m\n", 1, lf ? 5 : 4, out_);
  } else {
    std::fwrite(line.data(), 1, line.size(), out_);
  }
  return {};
}

convoy::Error ConsoleProvider::Flush() {
  std::lock_guard lk(mu_);
  if (std::fflush(out_) != 0) return convoy::Error::New("flush standard output failed");
  return {};
}

std::shared_ptr<ConsoleProvider> NewConsoleProvider() { return std::make_shared<ConsoleProvider>(); }

}  // namespace logs
