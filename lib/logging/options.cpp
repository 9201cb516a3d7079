#include "lib/logging/options.h"

#include <atomic>

namespace logging {
namespace {
std::atomic<void (*)(Ops&)> hookDefaulter{nullptr};
}  // namespace

std::string_view LevelName(Level level) {
  static constexpr std::string_view kNames[] = {"Trace", "Debug", "Info",  "Notice",
                                                "Warn",  "Error", "Fatal", "Panic"};
  if (level < LevelTrace || level > LevelPanic) return "Unknown";
  return kNames[level];
}

void SetTraceHookConfigDefaulter(void (*fn)(Ops&)) { hookDefaulter.store(fn); }

void Ops::SetDefault() {
  if (Provider == StorageUnset) Provider = StorageFile;
  if (KeepFiles == 0) KeepFiles = 10;
  if (FilePerDuration.empty()) FilePerDuration = HourDur;
  if (LoggerProvider == LoggerHookedProvider) {
    if (auto fn = hookDefaulter.load()) fn(*this);
  }
}

}  // namespace logging
