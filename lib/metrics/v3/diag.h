// The metrics v3 client's own diagnostic log: four levels of messages, either
// as a short plain line ("[Metrics(v3)] message") on standard output or
// error, or, in detail mode, as a logfmt record through the metric logger,
// which writes to standard output or to a daily rotated file. Level, mode and
// file come from the environment once, when the log is first used.
//
//   v3::diag::warnLog(convoy::Sprintf("metrics new writer error: %s", err));
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "lib/env/lookup_env.h"
#include "lib/platform/clock.h"
#include "lib/platform/error.h"

namespace metrics::v3::diag {

enum Level : int { kVerbose = 0, kDebug = 1, kInfo = 2, kWarn = 3, kError = 4, kNone = 5 };

// METRICS_LOG_LEVEL's value as a level (info for anything unknown).
Level levelFromText(std::string_view v);

// A destination of bytes.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual convoy::Error Write(std::string_view data) = 0;
};

class ConsoleWriter : public Writer {
 public:
  convoy::Error Write(std::string_view data) override;
};

enum RotationWindow : uint8_t { kDaily = 0, kHourly = 1 };

// The timed name of a log file: the absolute path, ".", then YYYY-MM-DD_HH of
// the local time.
std::string timedFilename(const std::string& path, convoy::TimePoint t);

// A log file rotated by the time window, behind a link at the plain path, with
// an 8 KiB buffer written out every 5 s (and before it would pass 4 KiB).
class FileWriter : public Writer {
 public:
  // Fails when the first file cannot be opened.
  static convoy::Result<std::unique_ptr<FileWriter>> Open(std::string path, RotationWindow window,
                                                          env::Lookup vars = env::ProcessLookup(),
                                                          convoy::Clock* clock = nullptr);
  ~FileWriter() override;
  convoy::Error Write(std::string_view data) override;
  convoy::Error Flush();
  void Close();

 private:
  FileWriter(std::string path, RotationWindow window, env::Lookup vars, convoy::Clock* clock);
  convoy::Error openFile(convoy::TimePoint now);  // mu_ held (or before sharing)
  convoy::Error writeOut();                       // bufMu_ held
  bool needRotate(convoy::TimePoint now) const;

  std::string filename_;
  RotationWindow window_;
  env::Lookup vars_;
  convoy::Clock* clock_;
  convoy::TimePoint currentTimeSeg_;
  std::shared_mutex mu_;
  std::mutex bufMu_;
  int fd_ = -1;
  std::string buf_;
  std::mutex stopMu_;
  std::condition_variable_any stopCv_;
  std::jthread flusher_;
};

// The logfmt logger of detail mode.
class ComponentLogger {
 public:
  ComponentLogger(std::shared_ptr<Writer> w, std::vector<std::string> kvs) : w_(std::move(w)), kvs_(std::move(kvs)) {}
  // Appends msg=<message>; "ts" and "caller" values are produced now.
  convoy::Error Logf(std::string_view message, const std::source_location& loc = std::source_location::current());
  // An even list of keys and values after the component's own.
  convoy::Error Log(const std::vector<std::string>& kvs, const std::source_location& loc = std::source_location::current());

 private:
  convoy::Error write(const std::vector<std::string>& kvs, const std::source_location& loc);
  std::shared_ptr<Writer> w_;
  std::vector<std::string> kvs_;
};

class MetricLogger {
 public:
  MetricLogger(std::shared_ptr<Writer> w, std::vector<std::string> kvs, convoy::Clock* clock = nullptr);
  ComponentLogger& Debug() { return loggers_[0]; }
  ComponentLogger& Info() { return loggers_[1]; }
  ComponentLogger& Warn() { return loggers_[2]; }
  ComponentLogger& Error() { return loggers_[3]; }
  ComponentLogger& Fatal() { return loggers_[4]; }
  ComponentLogger& NoLevel() { return loggers_[5]; }

 private:
  std::vector<ComponentLogger> loggers_;
};

// The value producers of the default loggers' lists.
inline constexpr std::string_view kTsProducer = "\x01" "ts";
inline constexpr std::string_view kCallerProducer = "\x01" "caller";

std::unique_ptr<MetricLogger> NewDefaultLogger();
convoy::Result<std::unique_ptr<MetricLogger>> NewDefaultFileLogger(const std::string& path, env::Lookup vars,
                                                                  convoy::Clock* clock = nullptr);

// The process's log set-up; read from the environment on first use unless
// Configure came first.
struct Settings {
  env::Lookup vars = env::ProcessLookup();
  std::function<std::string()> moniker;  // the service identity, "-" when none
  std::string fileDir = "/opt/lynx/plover/log/app";
  convoy::Clock* clock = nullptr;
  // Plain-mode output by level; standard output, or standard error for errors, when empty.
  std::function<void(Level, std::string_view)> plainOut;
};
bool Configure(Settings s);

void debugLog(std::string_view message, const std::source_location& loc = std::source_location::current());
void infoLog(std::string_view message, const std::source_location& loc = std::source_location::current());
void warnLog(std::string_view message, const std::source_location& loc = std::source_location::current());
void errorLog(std::string_view message, const std::source_location& loc = std::source_location::current());
inline void log(std::string_view message, const std::source_location& loc = std::source_location::current()) {
  infoLog(message, loc);
}

// The level in force (after the first use).
Level CurrentLevel();

}  // namespace metrics::v3::diag
