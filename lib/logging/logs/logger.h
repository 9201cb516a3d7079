// The asynchronous leveled logger: callers format and queue a record without
// waiting; one worker renders each record as a line and writes it to every
// provider in order.
//
//   auto logger = logs::NewLogger(1024);
//   auto file = logs::NewFileProvider("/var/log/app.log", "Hour");
//   file->SetKeepFiles(10);
//   logger->AddProvider(file);
//   logger->StartLogger();
//   logger->CtxInfo(ctx, "copied %d objects", n);
//   logger->Stop();                       // writes what is queued, closes the files
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/logging/logs/args.h"
#include "lib/logging/logs/bounded_queue.h"
#include "lib/logging/logs/level.h"
#include "lib/logging/logs/provider.h"
#include "lib/logging/logs/record.h"
#include "lib/platform/clock.h"
#include "lib/platform/context.h"

namespace logs {

// Runs on each record before it is formatted: may change the format text and
// the arguments; false drops the record.
using Processor = std::function<bool(std::string& message, ArgList& args)>;

// Makes a processor that masks sensitive values of these kinds (installed by
// the masking library: one finder-based, one engine-based).
using MaskProcessorFactory = std::function<Processor(const std::vector<std::string>& kinds)>;
void SetMaskProcessorFactories(MaskProcessorFactory finder, MaskProcessorFactory engine);

// Makes the log agent's provider when the process runs in the container
// platform and none was added (installed by the log-agent client library).
void SetAgentProviderFactory(std::function<std::shared_ptr<Provider>()> factory);

class Logger {
 public:
  // A logger that is not running, with a queue of `queueLength` records,
  // level Debug and the service identity of the environment.
  explicit Logger(size_t queueLength, convoy::Clock* clock = nullptr);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Each record's location is then the one its call passes (`Ctx…fl`).
  void DisableCallDepth() { callDepth_.store(0, std::memory_order_relaxed); }
  // Kept for callers that set it; locations come from the call site itself.
  void SetCallDepth(int n) { callDepth_.store(n, std::memory_order_relaxed); }
  int CallDepth() const { return callDepth_.load(std::memory_order_relaxed); }

  // Providers keep the level they were given.
  void SetLevel(int level) { level_.store(level, std::memory_order_relaxed); }
  int GetLevel() const { return level_.load(std::memory_order_relaxed); }
  // A level carried by the context (CtxWithLogLevel) overrides the logger's.
  void EnableDynamicLogLevel() { dynamicLevel_.store(true, std::memory_order_relaxed); }

  // Never fails; providers write in the order they were added.
  convoy::Error AddProvider(std::shared_ptr<Provider> provider);
  void AddProcessor(Processor p);
  // Add the masking library's processors for these kinds (nothing before it is installed).
  void AddMaskFinderProcessor(const std::vector<std::string>& kinds);
  void AddMaskEngineProcessor(const std::vector<std::string>& kinds);

  // Starts once (again only after Stop): initialises the providers and the worker.
  void StartLogger();
  // Writes what is queued, then flushes and closes every provider.
  void Stop();
  // Waits until what is queued now is written and flushed (at most the flush timeout).
  void Flush();
  void SetFlushTimeout(std::chrono::milliseconds d) { flushTimeout_ = d; }
  // How long the idle worker sleeps between looks at the queue when nobody wakes it.
  void SetIdleWait(std::chrono::milliseconds d) { idleWait_ = d; }
  // How long the worker keeps looking before it sleeps; records of a burst
  // then reach it without the cost of waking it.
  void SetIdleSpin(std::chrono::microseconds d) { idleSpin_ = d; }

  // Whether a record at this level would be queued now (level and running state).
  bool Enabled(int level, const convoy::Context* ctx = nullptr) const;

  convoy::Clock& GetClock() const { return *clock_; }

  // Where a record was made: a location text, or a call site printed as "file:line".
  struct Where {
    std::string_view text;
    const std::source_location* loc = nullptr;
  };

  // Queues one record whose message `render(std::string&)` appends.
  // Nothing happens unless Enabled(level, ctx).
  template <typename Render>
  void Write(int level, Where where, const convoy::Context* ctx, Render&& render);

  // --- formatted operations; the message is format applied to args only when
  // args are given. Records are dropped when the queue is full.
#define LOGS_LEVEL_OPS(Name, level)                                                      \
  template <typename... A>                                                               \
  void Name(FormatLoc f, const A&... args) {                                             \
    logAt(level, f.loc, nullptr, f.text, args...);                                       \
  }                                                                                      \
  template <typename... A>                                                               \
  void Ctx##Name(const convoy::Context& ctx, FormatLoc f, const A&... args) {            \
    logAt(level, f.loc, &ctx, f.text, args...);                                          \
  }                                                                                      \
  template <typename... A>                                                               \
  void Ctx##Name##fl(std::string_view location, const convoy::Context& ctx,              \
                     std::string_view format, const A&... args) {                        \
    logAt(level, location, &ctx, format, args...);                                       \
  }
  LOGS_LEVEL_OPS(Trace, LevelTrace)
  LOGS_LEVEL_OPS(Debug, LevelDebug)
  LOGS_LEVEL_OPS(Info, LevelInfo)
  LOGS_LEVEL_OPS(Notice, LevelNotice)
  LOGS_LEVEL_OPS(Warn, LevelWarn)
  LOGS_LEVEL_OPS(Error, LevelError)
  LOGS_LEVEL_OPS(Fatal, LevelFatal)
#undef LOGS_LEVEL_OPS

  // The same with the arguments already erased.
  void LogArgs(int level, std::string_view location, const convoy::Context* ctx,
               std::string_view format, ArgSpan args);
  void LogArgs(int level, const std::source_location& loc, const convoy::Context* ctx,
               std::string_view format, ArgSpan args);

 private:
  struct ProviderEntry {
    std::shared_ptr<Provider> p;
    ExtendedProvider* ext;
    KVProvider* kv;
  };

  template <typename... A>
  void logAt(int level, const std::source_location& loc, const convoy::Context* ctx,
             std::string_view format, const A&... args) {
    if (!Enabled(level, ctx)) return;
    const Arg list[sizeof...(A) + 1] = {MakeArg(args)...};
    LogArgs(level, loc, ctx, format, ArgSpan(list, sizeof...(A)));
  }
  template <typename... A>
  void logAt(int level, std::string_view location, const convoy::Context* ctx,
             std::string_view format, const A&... args) {
    if (!Enabled(level, ctx)) return;
    const Arg list[sizeof...(A) + 1] = {MakeArg(args)...};
    LogArgs(level, location, ctx, format, ArgSpan(list, sizeof...(A)));
  }

  void logErased(int level, Where where, const convoy::Context* ctx,
                 std::string_view format, ArgSpan args);
  // Fills the context's columns and the location of a claimed record.
  void fillRecord(Record& r, int level, Where where, const convoy::Context* ctx);
  static void appendStack(std::string& msg, const convoy::Context* ctx);
  bool hasProcessors() const { return hasProcessors_.load(std::memory_order_acquire); }
  // Runs the processors over the message; false when one drops it.
  bool runProcessors(std::string& message, ArgList& args) const;
  void wakeWorker();
  // Watches the queue for a short while; true when a record arrived.
  bool spinForWork();
  void workerLoop();
  // Writes at most `most` queued records; returns how many.
  size_t drain(std::string& line, size_t most);
  void flushProviders();
  void destroyProviders();

  std::atomic<int> level_{LevelDebug};
  std::atomic<int> callDepth_{2};
  std::atomic<bool> dynamicLevel_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> accepting_{false};
  convoy::Clock* clock_;
  LineHeader header_;

  BoundedQueue<Record> queue_;

  mutable std::mutex setupMu_;  // providers and processors
  std::vector<ProviderEntry> providers_;
  std::atomic<std::shared_ptr<const std::vector<Processor>>> processors_;
  std::atomic<bool> hasProcessors_{false};

  std::mutex wakeMu_;
  std::condition_variable wakeCv_;
  std::condition_variable flushCv_;
  std::atomic<bool> parked_{false};
  bool stopRequested_ = false;
  uint64_t flushRequested_ = 0;
  uint64_t flushDone_ = 0;
  std::chrono::milliseconds flushTimeout_{1000};
  std::chrono::milliseconds idleWait_{100};
  std::chrono::microseconds idleSpin_{50};
  std::thread worker_;
};

std::shared_ptr<Logger> NewLogger(size_t queueLength, convoy::Clock* clock = nullptr);

template <typename Render>
void Logger::Write(int level, Where where, const convoy::Context* ctx, Render&& render) {
  if (!Enabled(level, ctx)) return;
  if (hasProcessors()) {
    std::string msg;
    try {
      render(msg);
    } catch (...) {
      return;
    }
    logErased(level, where, ctx, msg, {});
    return;
  }
  bool queued = false;
  try {  // see logErased: a failing record is dropped, never thrown at the caller
    queued = queue_.TryPush([&](Record& r) {
      fillRecord(r, level, where, ctx);
      r.message.clear();
      render(r.message);
      appendStack(r.message, ctx);
    });
  } catch (...) {
  }
  if (queued) wakeWorker();
}

}  // namespace logs
