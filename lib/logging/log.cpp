#include "lib/logging/log.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "lib/logging/logger_orvt.h"
#include "lib/platform/worker.h"

namespace logging {
namespace {

// Every logger once installed stays alive for the life of the process, so a
// call racing with `Init` may still log through the one it found.
struct Global {
  std::mutex mu;
  std::shared_ptr<Logger> current;
  std::vector<std::shared_ptr<Logger>> retired;
  std::map<LoggerProvider, BackendBuilder> backends;
};

Global& global() {
  static Global* g = new Global();  // never destroyed: calls at exit still work
  return *g;
}

std::atomic<Logger*> current{nullptr};

void install(std::shared_ptr<Logger> logger) {
  Global& g = global();
  std::lock_guard lk(g.mu);
  if (g.current) g.retired.push_back(g.current);
  current.store(logger.get(), std::memory_order_release);
  g.current = std::move(logger);
}

// The process-start logger: standard output, prefix "DEFAULT", level Debug.
Logger& makeStartLogger() {
  static std::once_flag once;
  std::call_once(once, [] {
    Ops ops;
    ops.Prefixs = {"DEFAULT"};
    ops.LogLevel = LevelDebug;
    ops.Provider = StorageConsole;
    ops.LoggerProvider = LoggerHookedProvider;
    auto logger = NewLogger(ops);
    if (!logger) return;  // console output cannot fail to build
    (*logger)->StartLogger();
    Global& g = global();
    std::lock_guard lk(g.mu);
    if (g.current) return;  // an Init won the race
    current.store(logger->get(), std::memory_order_release);
    g.current = *logger;
    // Faults caught at worker boundaries are logged like everything else.
    convoy::SetFaultSink([](std::string_view text) { internal::globalRef().Error("%s", text); });
  });
  return *current.load(std::memory_order_acquire);
}

}  // namespace

namespace internal {
Logger& globalRef() {
  Logger* l = current.load(std::memory_order_acquire);
  return l != nullptr ? *l : makeStartLogger();
}
}  // namespace internal

void RegisterBackend(LoggerProvider which, BackendBuilder build) {
  Global& g = global();
  std::lock_guard lk(g.mu);
  g.backends[which] = std::move(build);
}

convoy::Result<std::shared_ptr<Logger>> NewLogger(Ops ops) {
  ops.SetDefault();
  BackendBuilder build;
  if (ops.LoggerProvider == LoggerHookedProvider || ops.LoggerProvider == LoggerJsonProvider) {
    Global& g = global();
    std::lock_guard lk(g.mu);
    if (auto it = g.backends.find(ops.LoggerProvider); it != g.backends.end()) build = it->second;
  }
  std::shared_ptr<Logger> logger;
  if (build) {
    CONVOY_ASSIGN_OR_RETURN(logger, build(ops));
  } else {
    CONVOY_ASSIGN_OR_RETURN(auto orvt, initLogOrvt(ops));
    logger = std::move(orvt);
  }
  logger->SetTraceOps(ops.TraceConfig);
  return logger;
}

convoy::Result<std::shared_ptr<Logger>> Init(Ops ops) {
  internal::globalRef();  // the process-start logger exists before any replacement
  CONVOY_ASSIGN_OR_RETURN(auto logger, NewLogger(std::move(ops)));
  install(logger);
  return logger;
}

std::shared_ptr<Logger> GlobalLogger() {
  internal::globalRef();
  Global& g = global();
  std::lock_guard lk(g.mu);
  return g.current;
}

void StartLogger() { internal::globalRef().StartLogger(); }
void Flush() { internal::globalRef().Flush(); }
void Stop() { internal::globalRef().Stop(); }

}  // namespace logging
