// The storage tracer: spans started from references, with tags, log records,
// baggage, track lines that reach the referenced contexts, and leveled logging
// through the storage logger marked with the span's ids. Nothing is reported.
//
//   auto tracer = storagecore::trace::NewTracer("executor");
//   auto parent = tracer->StartSpan("copy");
//   auto child = storagecore::trace::AsSpan(tracer->StartSpan("put", {opentracing::ChildOf(parent->Context())}));
//   child->AppendTrackLog("put", start, err);   // lands in the parent's context too
//   child->Warnf("slow put of %s", key);         // [<trace>:<span>] slow put of ...
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/clock.h"
#include "lib/platform/error.h"
#include "lib/platform/format.h"
#include "lib/platform/http/client.h"
#include "lib/platform/opentracing/opentracing.h"
#include "lib/storagecore/log/logger.h"
#include "lib/storagecore/trace/context.h"

namespace storagecore::trace {

// The carrier format of gRPC metadata.
inline constexpr opentracing::Format FormatGRPCMetadata{3};

// gRPC request metadata: lower-case keys, each with its list of values.
using MD = std::map<std::string, std::vector<std::string>>;

// Span tags; also a start option that copies its entries into the span's tags.
class Tags : public std::map<std::string, opentracing::Value> {
 public:
  using std::map<std::string, opentracing::Value>::map;
  void Apply(opentracing::StartSpanOptions& o) const;
  // "key:value" per entry, in no fixed order.
  std::vector<std::string> ToSlice() const;
  // A JSON object with the members in key order.
  convoy::Result<std::string> Marshal() const;
};

class Tracer;

class Span : public opentracing::Span {
 public:
  virtual void AppendRPCTrackLog(const std::vector<std::string>& lines) = 0;
  virtual void AppendTrackLog(std::string_view name, convoy::TimePoint start, const convoy::Error& err) = 0;
  virtual void AppendTrackLogWithDuration(std::string_view name, convoy::Duration d, const convoy::Error& err) = 0;
  virtual convoy::Error InjectWithGRPCHeader(MD& md) = 0;
  virtual convoy::Error InjectWithHTTPHeader(convoy::http::Request& req) = 0;
  virtual std::vector<opentracing::LogRecord> Logs() = 0;
  virtual std::string OperationName() = 0;
  virtual void SetTraceID(std::string id) = 0;
  virtual std::string String() = 0;
  virtual Tags GetTags() = 0;
  virtual std::string TraceID() = 0;
  virtual std::vector<std::string> TrackLog() = 0;

  // Leveled logging through the storage logger, the line marked with String().
  template <typename... A> void Debug(log::Operand first, const A&... rest) { operand(log::LevelDebug, first, rest...); }
  template <typename... A> void Info(log::Operand first, const A&... rest) { operand(log::LevelInfo, first, rest...); }
  template <typename... A> void Println(log::Operand first, const A&... rest) { operand(log::LevelInfo, first, rest...); }
  template <typename... A> void Warn(log::Operand first, const A&... rest) { operand(log::LevelWarn, first, rest...); }
  template <typename... A> void Error(log::Operand first, const A&... rest) { operand(log::LevelError, first, rest...); }
  template <typename... A> void Panic(log::Operand first, const A&... rest) {
    std::string msg = lnText(first, rest...);
    output(log::LevelPanic, first.loc, msg);
    throw log::PanicError(String() + " -> " + msg);
  }
  template <typename... A> [[noreturn]] void Fatal(log::Operand first, const A&... rest) {
    output(log::LevelFatal, first.loc, lnText(first, rest...));
    exitProcess();
  }
  template <typename... A> void LogPrint(log::LevelAt level, const A&... a) {
    if (!level.level.Valid() || !wants(level.level)) return;
    output(level.level, level.loc, lnText0(a...));
  }

  template <typename... A> void Debugf(log::Format f, const A&... a) { formatted(log::LevelDebug, f, a...); }
  template <typename... A> void Infof(log::Format f, const A&... a) { formatted(log::LevelInfo, f, a...); }
  template <typename... A> void Printf(log::Format f, const A&... a) { formatted(log::LevelInfo, f, a...); }
  template <typename... A> void Warnf(log::Format f, const A&... a) { formatted(log::LevelWarn, f, a...); }
  template <typename... A> void Errorf(log::Format f, const A&... a) { formatted(log::LevelError, f, a...); }
  template <typename... A> void Panicf(log::Format f, const A&... a) {
    std::string msg = convoy::Sprintf(f.text, a...);
    output(log::LevelPanic, f.loc, msg);
    throw log::PanicError(String() + " -> " + msg);
  }
  template <typename... A> [[noreturn]] void Fatalf(log::Format f, const A&... a) {
    formatted(log::LevelFatal, f, a...);
    exitProcess();
  }
  template <typename... A> void LogPrintf(log::LevelAt level, std::string_view format, const A&... a) {
    if (!level.level.Valid() || !wants(level.level)) return;
    output(level.level, level.loc, convoy::Sprintf(format, a...));
  }

 protected:
  // Writes one line at the level through the default storage logger, unless
  // its threshold filters it; `loc` is the caller's position.
  virtual void output(log::Level level, const std::source_location& loc, std::string_view msg) = 0;

 private:
  static bool wants(log::Level l) { return l.Valid() && l >= log::Default().GetOutputLevel(); }
  template <typename... A>
  static std::string lnText(const log::Operand& first, const A&... rest) {
    const convoy::internal::FmtArg list[] = {first.arg, convoy::internal::makeArg(rest)...};
    std::string msg;
    convoy::internal::formatLnTo(msg, list, 1 + sizeof...(A));
    return msg;
  }
  template <typename... A>
  static std::string lnText0(const A&... a) {
    if constexpr (sizeof...(A) == 0) {
      return convoy::Sprintln();
    } else {
      return convoy::Sprintln(a...);
    }
  }
  template <typename... A> void operand(log::Level l, const log::Operand& first, const A&... rest) {
    if (!wants(l)) return;
    output(l, first.loc, lnText(first, rest...));
  }
  template <typename... A> void formatted(log::Level l, const log::Format& f, const A&... a) {
    if (!wants(l)) return;
    output(l, f.loc, convoy::Sprintf(f.text, a...));
  }
  [[noreturn]] static void exitProcess();
};

// The span behind a span of the storage tracer (nullptr for another tracer's).
std::shared_ptr<Span> AsSpan(const std::shared_ptr<opentracing::Span>& s);

struct Options {
  int64_t maxLogsPerSpan = 0;  // 50 when below 1
};

class Tracer;
// An option of `NewTracer`: receives the new tracer.
using TracerOption = std::function<void(Tracer&)>;

class Tracer final : public opentracing::Tracer, public std::enable_shared_from_this<Tracer> {
 public:

  std::shared_ptr<opentracing::Span> StartSpanWithOptions(std::string_view operationName,
                                                          std::span<const opentracing::StartSpanOption> opts) override;
  convoy::Error Inject(const opentracing::SpanContext& sc, opentracing::Format format,
                       opentracing::Carrier& carrier) override;
  convoy::Result<std::shared_ptr<opentracing::SpanContext>> Extract(opentracing::Format format,
                                                                    const opentracing::Carrier& carrier) override;
  convoy::Error Close() { return {}; }

  const std::string& ServiceName() const { return serviceName_; }
  const Options& GetOptions() const { return options_; }
  Options& MutableOptions() { return options_; }

 private:
  friend std::shared_ptr<Tracer> NewTracer(std::string serviceName, const std::vector<TracerOption>& opts);
  std::string serviceName_;
  Options options_;
};

std::shared_ptr<Tracer> NewTracer(std::string serviceName, const std::vector<TracerOption>& opts = {});

// Installs the tracer as the process-wide tracer.
void SetGlobalTracer(std::shared_ptr<opentracing::Tracer> tracer);

// "<program> (linux/amd64; <runtime>) <host>/<pid>", built by `Init`.
const std::string& ProcessIdentity();

// Seeds the id generator, builds the process identity and installs a tracer
// named after the program as the process-wide tracer. Idempotent.
void Init();

}  // namespace storagecore::trace
