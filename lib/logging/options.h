// The options a logger is built from (`Ops`) with their defaults, and the
// tracing options handed to the back ends (`TraceOps`).
//
//   logging::Ops ops;
//   ops.Path = "/var/log/app.log";
//   ops.Prefixs = {"[convoy server]"};
//   ops.LogLevel = logging::LevelInfo;
//   auto logger = logging::Init(ops);     // file output, 10 hourly files kept
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/logging/level.h"
#include "lib/platform/clock.h"

namespace logging {

// Where records go (bit flags): file, console (standard output) or both.
enum StorageProvider : int32_t {
  StorageUnset = 0,
  StorageFile = 2,
  StorageConsole = 4,
  StorageFileAndConsole = 6,
};

// Which back end writes the records.
enum LoggerProvider : int32_t {
  LoggerOrvtProvider = 0,
  LoggerHookedProvider = 1,
  LoggerJsonProvider = 2,
};

// File segmentation; other values are each back end's to interpret.
using FileDuration = std::string;
inline const FileDuration HourDur = "HourDur";
inline const FileDuration DayDur = "DayDur";

// Text or JSON records (only the hooked back end reads it).
enum OutputFormat : int32_t { OutputText = 0, OutputJson = 1 };

// Span sampling when there is no white list.
using TraceStrategy = std::string;
inline const TraceStrategy AlwaysEnable = "AlwaysEnable";
inline const TraceStrategy AlwaysDisable = "AlwaysDisable";
inline const TraceStrategy EnableWithParent = "EnableWithParent";
inline const TraceStrategy DisableWithParent = "DisableWithParent";

struct TraceOps {
  bool EnableTracing = false;
  std::string ExportEndpoint;
  std::string ExportAK;
  std::string ExportSK;
  bool RecordStackTraceInSpan = false;
  std::vector<Level> EnableTraceLogLevels;  // empty: every level
  Level ErrorTraceLogToSpanLevel = LevelTrace;  // 0 means Error
  bool LocalTest = false;
  std::map<std::string, std::vector<std::string>> WhiteList;
  logging::TraceStrategy TraceStrategy;
};

// Configuration of the hooked back end's trace hook (built with that back end).
struct TraceHookConfig;

struct Ops {
  std::string Path;
  std::vector<std::string> Prefixs;
  Level LogLevel = LevelTrace;
  StorageProvider Provider = StorageUnset;
  int KeepFiles = 0;
  FileDuration FilePerDuration;
  logging::LoggerProvider LoggerProvider = LoggerOrvtProvider;
  OutputFormat Format = OutputText;
  std::string TimestampFormat;
  bool Package = false;
  std::shared_ptr<const TraceHookConfig> traceHookConfig;
  TraceOps TraceConfig;
  // The clock records are dated by (the real clock when null); for tests.
  convoy::Clock* Clock = nullptr;

  // Provider 0 -> file, KeepFiles 0 -> 10, FilePerDuration "" -> "HourDur";
  // for the hooked back end also the default trace hook configuration.
  void SetDefault();
};

// Installed by the trace hook library: fills `traceHookConfig` for the hooked back end.
void SetTraceHookConfigDefaulter(void (*fn)(Ops&));

}  // namespace logging
