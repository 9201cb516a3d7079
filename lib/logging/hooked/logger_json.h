// The JSON back end of the logging facade (`LoggerProvider` 2): one JSON
// object per record with the members "level", "ts", "caller", "func", "msg",
// the logger's fields and "gid", and a level that can change while running.
//
//   {"level":"info","ts":"2024-01-01T00:00:00.000+0000","caller":"worker/copy.cpp:88","func":"run","msg":"[svc] done","task":7}
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "lib/logging/hooked/entry.h"
#include "lib/logging/logger.h"

namespace logging::hooked {

// Levels of the JSON logger; a record is written at or above the threshold.
enum JsonLevel : int8_t {
  JsonDebug = -1,
  JsonInfo = 0,
  JsonWarn = 1,
  JsonError = 2,
  JsonDPanic = 3,
  JsonPanic = 4,
  JsonFatal = 5,
};

JsonLevel toJsonLevel(Level level);
std::string_view JsonLevelText(JsonLevel l);

struct dynLevel {
  std::atomic<int8_t> lvl;
  explicit dynLevel(JsonLevel l) : lvl(l) {}
  bool Enabled(JsonLevel l) const { return l >= lvl.load(std::memory_order_relaxed); }
};

// Records shared by a logger and its clones go through one lock.
struct jsonOutput {
  std::mutex mu;
  std::vector<std::shared_ptr<Writer>> writers;  // in writing order
  void Write(std::string_view line, convoy::TimePoint t);
};

// Encodes a record: the caller's location, the prefix, the fields and "gid".
class positionEncoder {
 public:
  positionEncoder(std::shared_ptr<Ops> ops, std::function<uint32_t()> getCallDepthOffset, bool withFunc)
      : ops_(std::move(ops)), getCallDepthOffset_(std::move(getCallDepthOffset)), withFunc_(withFunc) {}

  void Encode(JsonLevel l, convoy::TimePoint t, std::source_location caller, const std::string& msg,
              const Fields& fields, std::string& out) const;
  void SetCallDepthOffset(std::function<uint32_t()> fn) { getCallDepthOffset_ = std::move(fn); }
  const Ops& GetOps() const { return *ops_; }

 private:
  std::shared_ptr<Ops> ops_;
  std::function<uint32_t()> getCallDepthOffset_;
  bool withFunc_;
};

class LoggerJson final : public Logger, public std::enable_shared_from_this<LoggerJson> {
 public:
  LoggerJson(std::shared_ptr<positionEncoder> enc, std::shared_ptr<jsonOutput> out, std::shared_ptr<Ops> ops,
             JsonLevel level);

  bool Enabled(Level level) const override;
  void LogArgs(Level level, const FormatLoc& f, ArgSpan args) override;

  std::shared_ptr<Logger> Clone() override;
  void Flush() override {}
  void IncrCallDepth(uint32_t n) override { callDepthOffset_.fetch_add(n); }
  void SetLevel(Level level) override;
  void SetTraceOps(const TraceOps& ops) override;
  void StartLogger() override {}
  void Stop() override { Flush(); }

  std::shared_ptr<DynLogger> WithDynFields(FieldGetter getter) override;
  std::shared_ptr<StdLogger> WithFields(Fields fields) override;
  std::shared_ptr<StdLogger> WithTraces(const convoy::Context& ctx) override;

  uint32_t getCallDepthOffset() const { return callDepthOffset_.load(); }
  const Ops& GetOps() const { return *ops_; }

 private:
  friend class jsonEntry;
  std::shared_ptr<positionEncoder> enc_;
  std::shared_ptr<jsonOutput> out_;
  std::shared_ptr<Ops> ops_;
  std::shared_ptr<dynLevel> lvl_;
  std::shared_ptr<StdLogger> base_;
  std::atomic<uint32_t> callDepthOffset_{0};
};

convoy::Result<std::shared_ptr<LoggerJson>> initJson(const Ops& ops);

}  // namespace logging::hooked
