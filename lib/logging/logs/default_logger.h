// The process-wide first-generation logger and the package-level calls that
// log through it. It exists from the first use on, writing to standard
// output; `InitLogger` replaces it.
//
//   logs::CtxError(ctx, "refresh %s failed: %v", key, err);
//   logs::InitLogger(myLogger);      // stops the old one, starts this one
#pragma once

#include <memory>

#include "lib/logging/logs/logger.h"

namespace logs {

// The process-wide logger; the same instance until `InitLogger`.
std::shared_ptr<Logger> DefaultLogger();
// Stops the process-wide logger, installs `logger`, starts it, sets its call depth to 3.
void InitLogger(std::shared_ptr<Logger> logger);

namespace internal {
// The installed logger without touching its reference count (the hot path).
Logger& defaultRef();
}  // namespace internal

#define LOGS_PACKAGE_OPS(Name)                                                        \
  template <typename... A>                                                            \
  void Name(FormatLoc f, const A&... args) {                                          \
    internal::defaultRef().Name(f, args...);                                          \
  }                                                                                   \
  template <typename... A>                                                            \
  void Ctx##Name(const convoy::Context& ctx, FormatLoc f, const A&... args) {         \
    internal::defaultRef().Ctx##Name(ctx, f, args...);                                \
  }
LOGS_PACKAGE_OPS(Trace)
LOGS_PACKAGE_OPS(Debug)
LOGS_PACKAGE_OPS(Info)
LOGS_PACKAGE_OPS(Notice)
LOGS_PACKAGE_OPS(Warn)
LOGS_PACKAGE_OPS(Error)
LOGS_PACKAGE_OPS(Fatal)
#undef LOGS_PACKAGE_OPS

template <typename... A>
void Infof(FormatLoc f, const A&... args) {
  internal::defaultRef().Info(f, args...);
}
template <typename... A>
void Warnf(FormatLoc f, const A&... args) {
  internal::defaultRef().Warn(f, args...);
}
template <typename... A>
void Errorf(FormatLoc f, const A&... args) {
  internal::defaultRef().Error(f, args...);
}

// Flush and Stop of the process-wide logger.
void Flush();
void Stop();

}  // namespace logs
