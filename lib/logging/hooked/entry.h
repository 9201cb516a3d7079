// A small structured logger: records (entries) with fields and a request
// context, hooks that run per level before formatting, and pluggable
// formatters (key=value text or JSON lines).
//
//   auto l = std::make_shared<hooked::HookLogger>(out, std::make_unique<hooked::TextFormatter>(), hooked::InfoLevel);
//   l->AddHook(hook);
//   l->Log(hooked::WarnLevel, {{"job", 7}}, nullptr, "retrying", loc);
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "lib/logging/fields.h"
#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"

namespace logging::hooked {

// Most severe first, as the scale is numbered.
enum HookLevel : uint32_t {
  PanicLevel = 0,
  FatalLevel = 1,
  ErrorLevel = 2,
  WarnLevel = 3,
  InfoLevel = 4,
  DebugLevel = 5,
  TraceLevel = 6,
};

// "panic", "fatal", "error", "warning", "info", "debug", "trace".
std::string_view HookLevelText(HookLevel l);

struct Entry {
  convoy::TimePoint Time;
  HookLevel Level = InfoLevel;
  std::string Message;
  Fields Data;
  std::optional<convoy::Context> Context;
  std::source_location Caller;
};

class Hook {
 public:
  virtual ~Hook() = default;
  virtual std::vector<HookLevel> Levels() const = 0;
  virtual convoy::Error Fire(Entry& e) = 0;
};

class Formatter {
 public:
  virtual ~Formatter() = default;
  // Appends the record's line (with its line feed) to `out`.
  virtual void Format(Entry& e, std::string& out) = 0;
};

// Where formatted records go; writes of one writer are serialised by its logger.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Write(std::string_view line, convoy::TimePoint t) = 0;
  // Whether the writer is a terminal (the text formatter colours then).
  virtual bool IsTerminal() const { return false; }
};

class HookLogger {
 public:
  HookLogger(std::shared_ptr<Writer> out, std::unique_ptr<Formatter> fmt, HookLevel level,
             convoy::Clock* clock);

  bool Enabled(HookLevel l) const { return l <= level_.load(std::memory_order_relaxed); }
  void SetLevel(HookLevel l) { level_.store(l, std::memory_order_relaxed); }
  HookLevel GetLevel() const { return level_.load(std::memory_order_relaxed); }
  // Replaces the hook registered under `slot` (or adds it).
  void SetHook(std::string slot, std::shared_ptr<Hook> hook);
  // Runs the hooks of the level, formats and writes one record.
  void Log(HookLevel l, const Fields& data, const std::optional<convoy::Context>& ctx,
           std::string message, std::source_location caller);
  const std::shared_ptr<Writer>& Output() const { return out_; }

 private:
  std::shared_ptr<Writer> out_;
  std::unique_ptr<Formatter> fmt_;
  std::atomic<HookLevel> level_;
  convoy::Clock* clock_;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::shared_ptr<Hook>>> hooks_;
};

// Text records: time=... level=... msg=... then fields in key order; on a
// terminal the coloured layout.
class TextFormatter final : public Formatter {
 public:
  TextFormatter(std::string timestampFormat, bool terminal)
      : timestampFormat_(std::move(timestampFormat)), terminal_(terminal) {}
  void Format(Entry& e, std::string& out) override;

 private:
  std::string timestampFormat_;
  bool terminal_;
};

// One JSON object per line: "time", "level", "msg", then one member per field.
class JSONFormatter final : public Formatter {
 public:
  explicit JSONFormatter(std::string timestampFormat) : timestampFormat_(std::move(timestampFormat)) {}
  void Format(Entry& e, std::string& out) override;

 private:
  std::string timestampFormat_;
};

// Whether a text value goes out in double quotes.
bool NeedsQuoting(std::string_view v);
// The time stamp in a strftime-style layout, RFC 3339 with seconds and zone when empty.
std::string FormatTimestamp(convoy::TimePoint t, const std::string& layout);

}  // namespace logging::hooked
