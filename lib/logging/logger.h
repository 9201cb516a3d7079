// The facade's logger interfaces. Level calls are printf style and record
// the line that called them:
//
//   logger->Info("copied %d objects from %s", n, bucket);
//   auto job = logger->WithFields({{"job", id}});
//   job->Warn("retrying");                       // ... [job=17]
//
// Records below the logger's level are dropped before any formatting.
#pragma once

#include <cstdint>
#include <memory>

#include "lib/logging/fields.h"
#include "lib/logging/level.h"
#include "lib/logging/logs/args.h"
#include "lib/logging/options.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"

namespace logging {

using logs::ArgSpan;
using logs::FormatLoc;

#define LOGGING_LEVEL_OP(Name, level)                                 \
  template <typename... A>                                            \
  void Name(FormatLoc f, const A&... args) {                          \
    if (!Enabled(level)) return;                                      \
    const logs::Arg list[sizeof...(A) + 1] = {logs::MakeArg(args)...}; \
    LogArgs(level, f, ArgSpan(list, sizeof...(A)));                   \
  }

class StdLogger {
 public:
  virtual ~StdLogger() = default;

  LOGGING_LEVEL_OP(Debug, LevelDebug)
  LOGGING_LEVEL_OP(Error, LevelError)
  // Writes at Fatal; what happens next is the back end's.
  LOGGING_LEVEL_OP(Fatal, LevelFatal)
  LOGGING_LEVEL_OP(Info, LevelInfo)
  LOGGING_LEVEL_OP(Notice, LevelNotice)
  LOGGING_LEVEL_OP(Trace, LevelTrace)
  LOGGING_LEVEL_OP(Warn, LevelWarn)

  // Whether a record at this level would be written (checked before formatting).
  virtual bool Enabled(Level level) const = 0;
  // One record with its arguments erased; `f.loc` is the caller's line.
  virtual void LogArgs(Level level, const FormatLoc& f, ArgSpan args) = 0;
};

#undef LOGGING_LEVEL_OP

class DynLogger : public StdLogger {
 public:
  // Records also carry the fields the getter returns at the time of each.
  virtual std::shared_ptr<DynLogger> WithDynFields(FieldGetter getter) = 0;
  virtual std::shared_ptr<StdLogger> WithFields(Fields fields) = 0;
  // Records carry the trace identifiers of the context's span.
  virtual std::shared_ptr<StdLogger> WithTraces(const convoy::Context& ctx) = 0;
};

class Logger : public DynLogger {
 public:
  // Same options, prefixes, fields and call-depth offset.
  virtual std::shared_ptr<Logger> Clone() = 0;
  virtual void Flush() = 0;
  // Raises the call-depth offset. Locations come from the call site a record
  // passes, so an adapter of its own call levels passes its caller's location
  // (see FormatLoc) rather than counting frames.
  virtual void IncrCallDepth(uint32_t n) = 0;
  virtual void SetLevel(Level level) = 0;
  virtual void SetTraceOps(const TraceOps& ops) = 0;
  virtual void StartLogger() = 0;
  virtual void Stop() = 0;
};

}  // namespace logging
