// The trace hook of the hooked back end: copies a record's request values and
// trace identifiers into its fields and mirrors the record onto the request's
// span as a "log" event; records of error severity fail the span. Also the
// sampler the back end hands to the tracing set-up.
//
//   auto hook = NewTraceHook(cfg);          // cfg from Ops::SetDefault
//   hookLogger->SetHook("trace", hook);
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/logging/hooked/entry.h"
#include "lib/logging/options.h"
#include "lib/platform/otel/sdk.h"

namespace logging {

struct TraceHookConfig {
  bool RecordStackTraceInSpan = false;
  std::vector<hooked::HookLevel> EnableLevels;
  hooked::HookLevel ErrorSpanLevel = hooked::ErrorLevel;

  // Appends the level unless one with the same text is there already.
  void AddEnableLevel(hooked::HookLevel level);
};

namespace hooked {

// Facade level to the hook's scale: Notice and Fatal become warning; unknown values error.
HookLevel FormatHookLevel(Level level);
// "PANIC", "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string OtelSeverityText(HookLevel level);

// Builds the default hook configuration into `ops` (installed as the facade's defaulter).
void setDefaultTraceHookConfig(Ops& ops);

class TraceHook final : public Hook {
 public:
  explicit TraceHook(std::shared_ptr<const TraceHookConfig> cfg) : cfg_(std::move(cfg)) {}
  std::vector<HookLevel> Levels() const override;
  convoy::Error Fire(Entry& e) override;

 private:
  std::shared_ptr<const TraceHookConfig> cfg_;
};

std::shared_ptr<TraceHook> NewTraceHook(std::shared_ptr<const TraceHookConfig> cfg);

// The white-list sampler when the list has entries; otherwise by strategy.
std::shared_ptr<otel::Sampler> getSampler(const TraceOps& ops);
std::shared_ptr<otel::Sampler> GetSamplerByStrategy(const TraceOps& ops);

}  // namespace hooked
}  // namespace logging
