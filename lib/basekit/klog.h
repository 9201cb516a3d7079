// The kit's own leveled logger. Lines go to a sink (standard error unless
// replaced), prefixed with the local date and time to the microsecond and the
// caller's file and line:
//   2026/12/17 19:04:05.123456 hostpool.cpp:88: [Error] HOSTPOOL: ...
//
//   basekit::klog::DefaultLogger().Warnf("retry %d of %s", n, name);
//   basekit::klog::Debug("cache", 3);     // package-level, honours the threshold
#pragma once

#include <cstdint>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "lib/platform/context.h"
#include "lib/platform/format.h"

namespace basekit::klog {

enum class Level : int { kTrace = 0, kDebug, kInfo, kNotice, kWarn, kError, kFatal };

// "[Trace] " ... "[Fatal] "; "[?N] " for any other number.
std::string toString(Level l);

// The process-wide threshold: lines below it are not written.
Level threshold();

// A format text that remembers where it was written.
struct FormatLoc {
  template <typename S>
    requires std::convertible_to<const S&, std::string_view>
  FormatLoc(const S& f, std::source_location l = std::source_location::current()) : fmt(f), loc(l) {}
  std::string_view fmt;
  std::source_location loc;
};

namespace detail {

template <typename T>
constexpr bool isStringOperand =
    std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<std::decay_t<T>, std::nullptr_t>;

template <typename T>
std::string operandText(const T& v) {
  if constexpr (isStringOperand<T>) {
    return std::string(std::string_view(v));
  } else {
    return convoy::Sprintf("%v", v);
  }
}

// The first plain operand, with the caller's position.
struct FirstOperand {
  template <typename T>
  FirstOperand(const T& v, std::source_location l = std::source_location::current())
      : text(operandText(v)), isString(isStringOperand<T>), loc(l) {}
  std::string text;
  bool isString;
  std::source_location loc;
};

// Operands in their default forms, a space between two that are both not strings.
template <typename... A>
std::string sprint(const FirstOperand& first, const A&... rest) {
  std::string out = first.text;
  bool prevString = first.isString;
  auto add = [&](const auto& v) {
    using T = std::decay_t<decltype(v)>;
    constexpr bool isStr = isStringOperand<T>;
    if (!isStr && !prevString) out += ' ';
    out += operandText(v);
    prevString = isStr;
  };
  (add(rest), ...);
  return out;
}

}  // namespace detail

// The kit's logger interface: every form ends in Write.
class Logger {
 public:
  virtual ~Logger() = default;
  // One line at `level` from `loc`; the message carries no level tag yet.
  virtual void Write(Level level, const std::source_location& loc, std::string_view message) = 0;

#define BASEKIT_KLOG_FORMS(Name, Lvl)                                                          \
  void Name(std::source_location l = std::source_location::current()) { emit(Lvl, l, ""); }    \
  template <typename... A>                                                                     \
  void Name(const detail::FirstOperand& first, const A&... rest) {                             \
    if (Lvl >= threshold()) emit(Lvl, first.loc, detail::sprint(first, rest...));              \
  }                                                                                            \
  template <typename... A>                                                                     \
  void Name##f(const FormatLoc& f, const A&... args) {                                         \
    if (Lvl >= threshold()) emit(Lvl, f.loc, convoy::Sprintf(f.fmt, args...));                 \
  }                                                                                            \
  template <typename... A>                                                                     \
  void Ctx##Name##f(const convoy::Context&, const FormatLoc& f, const A&... args) {            \
    if (Lvl >= threshold()) emit(Lvl, f.loc, convoy::Sprintf(f.fmt, args...));                 \
  }

  BASEKIT_KLOG_FORMS(Trace, Level::kTrace)
  BASEKIT_KLOG_FORMS(Debug, Level::kDebug)
  BASEKIT_KLOG_FORMS(Info, Level::kInfo)
  BASEKIT_KLOG_FORMS(Notice, Level::kNotice)
  BASEKIT_KLOG_FORMS(Warn, Level::kWarn)
  BASEKIT_KLOG_FORMS(Error, Level::kError)
  BASEKIT_KLOG_FORMS(Fatal, Level::kFatal)
#undef BASEKIT_KLOG_FORMS

 private:
  void emit(Level l, const std::source_location& loc, std::string_view msg) { Write(l, loc, msg); }
};

// Receives whole lines (each ends in a newline).
using Sink = std::function<void(std::string_view line)>;

// The default logger: formats lines and hands them to its sink one at a time.
// A Fatal line ends the process with status 1 after it is written.
class LocalLogger : public Logger {
 public:
  LocalLogger();
  void Write(Level level, const std::source_location& loc, std::string_view message) override;
  // Replaces the sink; an empty one restores standard error.
  void SetSink(Sink sink);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The process-wide default logger.
LocalLogger& DefaultLogger();

// Package-level forms used by the kit's users.
template <typename... A>
void Debug(const A&... operands) {
  if (Level::kDebug < threshold()) return;
  if constexpr (sizeof...(A) == 0) {
    DefaultLogger().Debug();
  } else {
    DefaultLogger().Write(Level::kDebug, std::source_location::current(), detail::sprint(operands...));
  }
}

template <typename... A>
void CtxErrorf(const convoy::Context& ctx, std::string_view format, const A&... args) {
  if (Level::kError < threshold()) return;
  DefaultLogger().CtxErrorf(ctx, FormatLoc(format), args...);
}

}  // namespace basekit::klog
