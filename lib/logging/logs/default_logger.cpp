#include "lib/logging/logs/default_logger.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "lib/logging/logs/console_provider.h"

namespace logs {
namespace {

// Loggers once installed stay alive for the life of the process, so a call
// racing with `InitLogger` may still log through the one it found.
struct Installed {
  std::mutex mu;
  std::shared_ptr<Logger> current;
  std::vector<std::shared_ptr<Logger>> retired;
};

Installed& installed() {
  static Installed* s = new Installed();  // never destroyed: late calls at exit still work
  return *s;
}

std::atomic<Logger*> current{nullptr};

Logger& makeDefault() {
  Installed& s = installed();
  std::lock_guard lk(s.mu);
  if (Logger* l = current.load(std::memory_order_acquire)) return *l;
  auto logger = NewLogger(1024);
  logger->AddProvider(NewConsoleProvider());
  logger->StartLogger();
  s.current = logger;
  current.store(logger.get(), std::memory_order_release);
  return *logger;
}

}  // namespace

namespace internal {
Logger& defaultRef() {
  Logger* l = current.load(std::memory_order_acquire);
  return l != nullptr ? *l : makeDefault();
}
}  // namespace internal

std::shared_ptr<Logger> DefaultLogger() {
  internal::defaultRef();
  Installed& s = installed();
  std::lock_guard lk(s.mu);
  return s.current;
}

void InitLogger(std::shared_ptr<Logger> logger) {
  if (!logger) return;
  internal::defaultRef();
  std::shared_ptr<Logger> old;
  {
    Installed& s = installed();
    std::lock_guard lk(s.mu);
    old = s.current;
    s.retired.push_back(old);
    s.current = logger;
  }
  if (old && old != logger) old->Stop();
  logger->StartLogger();
  logger->SetCallDepth(3);
  current.store(logger.get(), std::memory_order_release);
}

void Flush() { internal::defaultRef().Flush(); }
void Stop() { internal::defaultRef().Stop(); }

}  // namespace logs
