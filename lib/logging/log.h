// The process-wide logger and the package-level calls every component logs
// through. Until the program's own `Init`, records go to standard output
// with the prefix "DEFAULT".
//
//   logging::Ops ops;
//   ops.Path = "logs/server.log";
//   ops.Prefixs = {"[convoy server]"};
//   ops.LogLevel = logging::LevelInfo;
//   auto logger = logging::Init(ops);         // Result<shared_ptr<Logger>>
//   logging::StartLogger();
//   logging::Info("listening on %s", addr);   // names this line as the location
//   logging::Flush();
//   logging::Stop();
#pragma once

#include <functional>
#include <memory>

#include "lib/logging/logger.h"
#include "lib/logging/options.h"
#include "lib/platform/error.h"

namespace logging {

// Builds a logger (not started) from a defaulted copy of the options, with the
// back end `ops.LoggerProvider` chooses.
convoy::Result<std::shared_ptr<Logger>> NewLogger(Ops ops);
// NewLogger, then installs the result as the process-wide logger. The one
// installed before keeps running until whoever holds it stops it.
convoy::Result<std::shared_ptr<Logger>> Init(Ops ops);
// The process-wide logger; never null.
std::shared_ptr<Logger> GlobalLogger();

// Back ends other than the default one register here; an unregistered choice
// builds the default back end.
using BackendBuilder = std::function<convoy::Result<std::shared_ptr<Logger>>(const Ops&)>;
void RegisterBackend(LoggerProvider which, BackendBuilder build);

namespace internal {
// The installed logger without touching its reference count (the hot path).
Logger& globalRef();
}  // namespace internal

void StartLogger();
void Flush();
void Stop();

#define LOGGING_PACKAGE_OP(Name)                   \
  template <typename... A>                         \
  void Name(FormatLoc f, const A&... args) {       \
    internal::globalRef().Name(f, args...);        \
  }
LOGGING_PACKAGE_OP(Trace)
LOGGING_PACKAGE_OP(Debug)
LOGGING_PACKAGE_OP(Info)
LOGGING_PACKAGE_OP(Warn)
LOGGING_PACKAGE_OP(Error)
#undef LOGGING_PACKAGE_OP

}  // namespace logging
