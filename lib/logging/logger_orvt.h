// The default back end: each record becomes one message line of its own
// layout (prefixes in brackets, quoted message, fields in key order) queued
// on a shared asynchronous leveled logger that writes hourly files, the
// console or both.
//
//   [[tool server]] msg="task 12 started" [stage=copy task=12]
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "lib/logging/logger.h"
#include "lib/logging/logs/logger.h"
#include "lib/platform/error.h"

namespace logging {

// "HourDur" -> "Hour", "DayDur" -> "Day", anything else -> "No".
std::string GetSegDuration(const FileDuration& d);

// Whether every record carries the numeric id of its calling thread.
void SetShowThreadId(bool on);
bool ShowThreadId();

class LoggerOrvt final : public Logger, public std::enable_shared_from_this<LoggerOrvt> {
 public:
  LoggerOrvt(std::vector<std::string> prefixs, std::shared_ptr<logs::Logger> logger, Fields kvs,
             Ops ops, uint32_t callDepthOffset);

  bool Enabled(Level level) const override { return Logger_->Enabled(level); }
  void LogArgs(Level level, const FormatLoc& f, ArgSpan args) override;

  std::shared_ptr<Logger> Clone() override;
  void Flush() override { Logger_->Flush(); }
  void IncrCallDepth(uint32_t n) override { callDepthOffset_.fetch_add(n); }
  // Shared by every clone and derived logger; providers keep their own level.
  void SetLevel(Level level) override { Logger_->SetLevel(level); }
  void SetTraceOps(const TraceOps& ops) override;
  void StartLogger() override { Logger_->StartLogger(); }
  void Stop() override { Logger_->Stop(); }

  std::shared_ptr<DynLogger> WithDynFields(FieldGetter getter) override;
  std::shared_ptr<StdLogger> WithFields(Fields fields) override;
  std::shared_ptr<StdLogger> WithTraces(const convoy::Context& ctx) override;

  uint32_t CallDepthOffset() const { return callDepthOffset_.load(); }
  const Ops& GetOps() const { return ops_; }
  const std::shared_ptr<logs::Logger>& Leveled() const { return Logger_; }

  // Appends the message part of a line (what follows the leveled logger's columns).
  void AppendMessage(std::string& out, const FormatLoc& f, ArgSpan args) const;

 private:
  std::shared_ptr<LoggerOrvt> derive(Fields kvs) const;

  std::vector<std::string> Prefixs_;
  std::shared_ptr<logs::Logger> Logger_;
  Fields kvs_;
  Ops ops_;
  std::atomic<uint32_t> callDepthOffset_;
  // Fixed text of every record: "[prefixes] msg=\"" and the rendered fields.
  std::string head_;
  std::string fieldsText_;
};

// Builds the default back end from defaulted options; fails for an unknown
// output choice ("No such choices about log provider").
convoy::Result<std::shared_ptr<LoggerOrvt>> initLogOrvt(const Ops& ops);

}  // namespace logging
