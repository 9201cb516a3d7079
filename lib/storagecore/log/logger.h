// The storage logger: one dated, leveled line per message with the caller's
// file and line, written to a byte sink in a single write.
//
//   auto l = storagecore::log::New(storagecore::log::StderrWriter(), {storagecore::log::WithPrefix("svc ")});
//   l->Warnf("disk %s slow", name);      // svc2024/03/05 07:08:09.000123 [WARN] disk.cpp:42 disk sda slow
//   storagecore::log::Errorf("metric %s failed", n);   // through the default logger
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/clock.h"
#include "lib/platform/error.h"
#include "lib/platform/format.h"
#include "lib/platform/snapshot.h"
#include "lib/storagecore/log/level.h"

namespace storagecore::log {

// A byte sink; the logger hands it each line in one call.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual convoy::Error Write(std::string_view bytes) = 0;
};

// The process's standard error.
std::shared_ptr<Writer> StderrWriter();

// What `Panic` and `Panicf` throw after writing: the message text.
class PanicError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Op {
  std::string Prefix;
  int CallDepth = 0;                   // 0 means 3: the caller of a level operation
  convoy::Clock* Clock = nullptr;      // the real clock when null
};
using Option = std::function<void(Op&)>;
Option WithPrefix(std::string prefix);
Option WithCallDepth(int depth);
Option WithClock(convoy::Clock* clock);

// The format of a format-form operation, with the position it was called from.
struct Format {
  template <typename S>
    requires std::convertible_to<const S&, std::string_view>
  Format(const S& s, std::source_location l = std::source_location::current())  // NOLINT
      : text(s), loc(l) {}
  std::string_view text;
  std::source_location loc;
};

// The first operand of an operand-form operation, with the call's position.
struct Operand {
  template <typename T>
  Operand(const T& v, std::source_location l = std::source_location::current())  // NOLINT
      : arg(convoy::internal::makeArg(v)), loc(l) {}
  convoy::internal::FmtArg arg;
  std::source_location loc;
};

// The level of `LogPrint` and `LogPrintf`, with the call's position.
struct LevelAt {
  template <typename L>
    requires std::convertible_to<L, int64_t>
  LevelAt(L l, std::source_location where = std::source_location::current())  // NOLINT
      : level(static_cast<int64_t>(l)), loc(where) {}
  Level level;
  std::source_location loc;
};

// A lock that locks only once switched on; it is never switched off.
class MutexWrap {
 public:
  void Enable() { enable_.store(true, std::memory_order_release); }
  bool Enabled() const { return enable_.load(std::memory_order_acquire); }
  std::mutex& Mutex() { return lock_; }

 private:
  std::mutex lock_;
  std::atomic<bool> enable_{false};
};

class Logger {
 public:
  Logger(std::shared_ptr<Writer> w, Op op);

  template <typename... A> void Debug(Operand first, const A&... rest) { operand(LevelDebug, first, rest...); }
  template <typename... A> void Info(Operand first, const A&... rest) { operand(LevelInfo, first, rest...); }
  template <typename... A> void Println(Operand first, const A&... rest) { operand(LevelInfo, first, rest...); }
  template <typename... A> void Warn(Operand first, const A&... rest) { operand(LevelWarn, first, rest...); }
  template <typename... A> void Warning(Operand first, const A&... rest) { operand(LevelWarn, first, rest...); }
  template <typename... A> void Error(Operand first, const A&... rest) { operand(LevelError, first, rest...); }
  template <typename... A> void Fatal(Operand first, const A&... rest) {
    operand(LevelFatal, first, rest...);
    exitProcess();
  }
  template <typename... A> void Panic(Operand first, const A&... rest) {
    const convoy::internal::FmtArg list[] = {first.arg, convoy::internal::makeArg(rest)...};
    std::string msg;
    convoy::internal::formatLnTo(msg, list, 1 + sizeof...(A));
    if (enabled(LevelPanic)) write(first.loc, LevelPanic, msg);
    throw PanicError(msg);
  }
  template <typename... A> void LogPrint(LevelAt level, const A&... args) {
    if (!level.level.Valid() || !enabled(level.level)) return;
    write(level.loc, level.level, lnText(args...));
  }

  template <typename... A> void Debugf(Format f, const A&... a) { formatted(LevelDebug, f, a...); }
  template <typename... A> void Infof(Format f, const A&... a) { formatted(LevelInfo, f, a...); }
  template <typename... A> void Printf(Format f, const A&... a) { formatted(LevelInfo, f, a...); }
  template <typename... A> void Warnf(Format f, const A&... a) { formatted(LevelWarn, f, a...); }
  template <typename... A> void Warningf(Format f, const A&... a) { formatted(LevelWarn, f, a...); }
  template <typename... A> void Errorf(Format f, const A&... a) { formatted(LevelError, f, a...); }
  template <typename... A> void Fatalf(Format f, const A&... a) {
    formatted(LevelFatal, f, a...);
    exitProcess();
  }
  template <typename... A> void Panicf(Format f, const A&... a) {
    std::string msg = convoy::Sprintf(f.text, a...);
    if (enabled(LevelPanic)) write(f.loc, LevelPanic, msg);
    throw PanicError(msg);
  }
  template <typename... A> void LogPrintf(LevelAt level, std::string_view format, const A&... a) {
    if (!level.level.Valid() || !enabled(level.level)) return;
    write(level.loc, level.level, convoy::Sprintf(format, a...));
  }

  // Operand forms with no operand: an empty line.
  void Debug(std::source_location l = std::source_location::current()) { operand0(LevelDebug, l); }
  void Info(std::source_location l = std::source_location::current()) { operand0(LevelInfo, l); }
  void Println(std::source_location l = std::source_location::current()) { operand0(LevelInfo, l); }
  void Warn(std::source_location l = std::source_location::current()) { operand0(LevelWarn, l); }
  void Warning(std::source_location l = std::source_location::current()) { operand0(LevelWarn, l); }
  void Error(std::source_location l = std::source_location::current()) { operand0(LevelError, l); }

  // Writes one line. `loc` is the position reported: the caller of `Output`
  // unless a wrapper that passes its own `calldepth` hands down the position
  // that lies that many calls above. A level outside 0..5 or below the
  // threshold writes nothing and succeeds.
  convoy::Error Output(std::string_view linePrefix, Level level, int calldepth, std::string_view msg,
                       std::source_location loc = std::source_location::current());

  Level GetOutputLevel() const { return level_.load(std::memory_order_relaxed); }
  // A level above FATAL becomes FATAL.
  void SetOutputLevel(Level level);
  void SetOutput(std::shared_ptr<Writer> w);
  void SetPrefix(std::string prefix);
  void EnableLock() { mu_.Enable(); }
  int CallDepth() const { return calldepth_; }

 private:
  bool enabled(Level l) const { return l <= 5 && l >= GetOutputLevel(); }
  template <typename... A>
  static std::string lnText(const A&... a) {
    if constexpr (sizeof...(A) == 0) {
      return convoy::Sprintln();
    } else {
      return convoy::Sprintln(a...);
    }
  }
  template <typename... A> void operand(Level l, const Operand& first, const A&... rest) {
    if (!enabled(l)) return;
    const convoy::internal::FmtArg list[] = {first.arg, convoy::internal::makeArg(rest)...};
    std::string msg;
    convoy::internal::formatLnTo(msg, list, 1 + sizeof...(A));
    write(first.loc, l, msg);
  }
  void operand0(Level l, std::source_location loc) {
    if (enabled(l)) write(loc, l, "\n");
  }
  template <typename... A> void formatted(Level l, const Format& f, const A&... a) {
    if (!enabled(l)) return;
    write(f.loc, l, convoy::Sprintf(f.text, a...));
  }
  // A level operation's write: the error is dropped.
  void write(const std::source_location& loc, Level l, std::string_view msg);
  convoy::Error output(const std::source_location& loc, std::string_view linePrefix, Level l, std::string_view msg);
  [[noreturn]] static void exitProcess();

  convoy::Snapshot<std::string> prefix_;
  std::atomic<int32_t> level_;
  int calldepth_;
  convoy::Snapshot<std::shared_ptr<Writer>> writer_;
  convoy::Clock* clock_;
  MutexWrap mu_;
};

// A logger on `w` with threshold INFO, the lock off and the options applied.
std::shared_ptr<Logger> New(std::shared_ptr<Writer> w, const std::vector<Option>& opts = {});

// The process-wide logger on standard error; `Init` makes it (idempotent).
void Init();
Logger& Default();

// Package forms: through the default logger at DEBUG, INFO and ERROR.
template <typename... A>
void Debugf(Format f, const A&... a) {
  Default().Debugf(f, a...);
}
template <typename... A>
void Infof(Format f, const A&... a) {
  Default().Infof(f, a...);
}
template <typename... A>
void Errorf(Format f, const A&... a) {
  Default().Errorf(f, a...);
}

// Zero-padded decimal with at least `width` digits (longer numbers stay whole).
void appendItoa(std::string& buf, int64_t n, int width);

}  // namespace storagecore::log
