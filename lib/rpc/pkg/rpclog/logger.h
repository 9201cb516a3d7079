// The framework logger: every Brisk component logs through the process-wide
// `FullLogger` by the package-level functions below. Until a program installs
// its own logger with `SetLogger`, lines go to stderr at level Info and above.
//
//   brisk::rpclog::Infof("connected to %s", addr);
//   brisk::rpclog::CtxWarnf(ctx, "tracer failed: %v", err);
//
// The functions format the message here and hand the finished text, with the
// caller's source position, to the logger.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "lib/platform/context.h"
#include "lib/platform/format.h"
#include "lib/rpc/pkg/rpclog/level.h"

namespace brisk::rpclog {

using Loc = std::source_location;
// Destination of whole lines (each call gets one complete line).
using Writer = std::function<void(std::string_view line)>;

class FullLogger {
 public:
  virtual ~FullLogger() = default;
  // Context form.
  virtual void CtxDebugf(const convoy::Context& ctx, std::string_view msg, const Loc& loc) = 0;
  virtual void CtxErrorf(const convoy::Context& ctx, std::string_view msg, const Loc& loc) = 0;
  virtual void CtxFatalf(const convoy::Context& ctx, std::string_view msg, const Loc& loc) = 0;
  virtual void CtxInfof(const convoy::Context& ctx, std::string_view msg, const Loc& loc) = 0;
  virtual void CtxNoticef(const convoy::Context& ctx, std::string_view msg, const Loc& loc) = 0;
  virtual void CtxTracef(const convoy::Context& ctx, std::string_view msg, const Loc& loc) = 0;
  virtual void CtxWarnf(const convoy::Context& ctx, std::string_view msg, const Loc& loc) = 0;
  // Plain form (the values already joined) and formatted form.
  virtual void Debug(std::string_view msg, const Loc& loc) = 0;
  virtual void Debugf(std::string_view msg, const Loc& loc) = 0;
  virtual void Error(std::string_view msg, const Loc& loc) = 0;
  virtual void Errorf(std::string_view msg, const Loc& loc) = 0;
  virtual void Fatal(std::string_view msg, const Loc& loc) = 0;
  virtual void Fatalf(std::string_view msg, const Loc& loc) = 0;
  virtual void Info(std::string_view msg, const Loc& loc) = 0;
  virtual void Infof(std::string_view msg, const Loc& loc) = 0;
  virtual void Notice(std::string_view msg, const Loc& loc) = 0;
  virtual void Noticef(std::string_view msg, const Loc& loc) = 0;
  virtual void SetLevel(Level level) = 0;
  virtual void SetOutput(Writer writer) = 0;
  virtual void Trace(std::string_view msg, const Loc& loc) = 0;
  virtual void Tracef(std::string_view msg, const Loc& loc) = 0;
  virtual void Warn(std::string_view msg, const Loc& loc) = 0;
  virtual void Warnf(std::string_view msg, const Loc& loc) = 0;
};

// The default logger: "2006/01/02 15:04:05.000000 file.cpp:12: [Info] text".
class DefaultLogger final : public FullLogger {
 public:
  DefaultLogger();

  void CtxDebugf(const convoy::Context&, std::string_view m, const Loc& l) override { logf(Level::kDebug, m, l); }
  void CtxErrorf(const convoy::Context&, std::string_view m, const Loc& l) override { logf(Level::kError, m, l); }
  void CtxFatalf(const convoy::Context&, std::string_view m, const Loc& l) override { logf(Level::kFatal, m, l); }
  void CtxInfof(const convoy::Context&, std::string_view m, const Loc& l) override { logf(Level::kInfo, m, l); }
  void CtxNoticef(const convoy::Context&, std::string_view m, const Loc& l) override { logf(Level::kNotice, m, l); }
  void CtxTracef(const convoy::Context&, std::string_view m, const Loc& l) override { logf(Level::kTrace, m, l); }
  void CtxWarnf(const convoy::Context&, std::string_view m, const Loc& l) override { logf(Level::kWarn, m, l); }
  void Debug(std::string_view m, const Loc& l) override { logf(Level::kDebug, m, l); }
  void Debugf(std::string_view m, const Loc& l) override { logf(Level::kDebug, m, l); }
  void Error(std::string_view m, const Loc& l) override { logf(Level::kError, m, l); }
  void Errorf(std::string_view m, const Loc& l) override { logf(Level::kError, m, l); }
  void Fatal(std::string_view m, const Loc& l) override { logf(Level::kFatal, m, l); }
  void Fatalf(std::string_view m, const Loc& l) override { logf(Level::kFatal, m, l); }
  void Info(std::string_view m, const Loc& l) override { logf(Level::kInfo, m, l); }
  void Infof(std::string_view m, const Loc& l) override { logf(Level::kInfo, m, l); }
  void Notice(std::string_view m, const Loc& l) override { logf(Level::kNotice, m, l); }
  void Noticef(std::string_view m, const Loc& l) override { logf(Level::kNotice, m, l); }
  void SetLevel(Level level) override;
  void SetOutput(Writer writer) override;
  void Trace(std::string_view m, const Loc& l) override { logf(Level::kTrace, m, l); }
  void Tracef(std::string_view m, const Loc& l) override { logf(Level::kTrace, m, l); }
  void Warn(std::string_view m, const Loc& l) override { logf(Level::kWarn, m, l); }
  void Warnf(std::string_view m, const Loc& l) override { logf(Level::kWarn, m, l); }

 private:
  void logf(Level level, std::string_view msg, const Loc& loc);

  std::mutex mu_;  // keeps lines whole and the writer stable while one is written
  Writer stdlog_;
  std::atomic<int> level_{static_cast<int>(Level::kInfo)};
};

// Replaces the process-wide logger (start-up only). A null logger is ignored.
void SetLogger(std::shared_ptr<FullLogger> logger);
// The process-wide logger.

std::shared_ptr<FullLogger> GetLogger();

// The plain form's joining: values in their default text form, with a blank
// between two neighbours of which neither is a text.
namespace internal {
template <typename T>
constexpr bool isText = std::is_convertible_v<const T&, std::string_view>;

template <typename... Args>
std::string sprint(const Args&... args) {
  std::string out;
  bool prevText = true;
  bool first = true;
  auto one = [&](const auto& a) {
    using T = std::decay_t<decltype(a)>;
    constexpr bool text = isText<T>;
    if (!first && !text && !prevText) out += ' ';
    out += convoy::Sprintf("%v", a);
    prevText = text;
    first = false;
  };
  (one(args), ...);
  return out;
}

// A format text that remembers where the log call was written.
struct FormatAt {
  template <typename S>
    requires std::is_convertible_v<const S&, std::string_view>
  FormatAt(const S& f, Loc l = Loc::current()) : fmt(f), loc(l) {}  // NOLINT: implicit on purpose
  std::string_view fmt;
  Loc loc;
};
}  // namespace internal

// Plain forms: Info(values...), Warn(values...). Class templates so that the
// caller's position is captured after a variadic list.
template <typename... Args>
struct Info {
  explicit Info(const Args&... args, Loc loc = Loc::current()) {
    GetLogger()->Info(internal::sprint(args...), loc);
  }
};
template <typename... Args>
Info(const Args&...) -> Info<Args...>;

template <typename... Args>
struct Warn {
  explicit Warn(const Args&... args, Loc loc = Loc::current()) {
    GetLogger()->Warn(internal::sprint(args...), loc);
  }
};
template <typename... Args>
Warn(const Args&...) -> Warn<Args...>;

#define BRISK_RPCLOG_FORMATTED_(Name)                                                     \
  template <typename... Args>                                                             \
  void Name(internal::FormatAt f, const Args&... args) {                                  \
    GetLogger()->Name(convoy::Sprintf(f.fmt, args...), f.loc);                            \
  }
BRISK_RPCLOG_FORMATTED_(Debugf)
BRISK_RPCLOG_FORMATTED_(Infof)
BRISK_RPCLOG_FORMATTED_(Warnf)
BRISK_RPCLOG_FORMATTED_(Errorf)
BRISK_RPCLOG_FORMATTED_(Fatalf)
#undef BRISK_RPCLOG_FORMATTED_

#define BRISK_RPCLOG_CTX_(Name)                                                           \
  template <typename... Args>                                                             \
  void Name(const convoy::Context& ctx, internal::FormatAt f, const Args&... args) {      \
    GetLogger()->Name(ctx, convoy::Sprintf(f.fmt, args...), f.loc);                       \
  }
BRISK_RPCLOG_CTX_(CtxDebugf)
BRISK_RPCLOG_CTX_(CtxWarnf)
BRISK_RPCLOG_CTX_(CtxErrorf)
#undef BRISK_RPCLOG_CTX_

}  // namespace brisk::rpclog
