// Loggers made of other loggers: `WrapperLogger` puts the level calls onto a
// printf-style logger (the structured back ends'), and `DynWrapperLogger`
// layers fixed and per-record fields over a back end's `WithFields`.
//
//   auto job = backend->WithDynFields([&] { return Fields{{"stage", stage()}}; });
//   auto step = job->WithFields({{"step", 3}});   // a new layer; job is unchanged
//   step->Info("done");                           // ... [stage=copy step=3]
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "lib/logging/logger.h"

namespace logging {

// A printf-style logger; each call carries the caller's location.
class FormatLogger {
 public:
  virtual ~FormatLogger() = default;
  virtual void Debugf(const FormatLoc& f, ArgSpan args) = 0;
  virtual void Errorf(const FormatLoc& f, ArgSpan args) = 0;
  virtual void Fatalf(const FormatLoc& f, ArgSpan args) = 0;
  virtual void Infof(const FormatLoc& f, ArgSpan args) = 0;
  virtual void Tracef(const FormatLoc& f, ArgSpan args) = 0;
  virtual void Warnf(const FormatLoc& f, ArgSpan args) = 0;
  virtual bool Enabled(Level) const { return true; }
};

class WrapperLogger final : public StdLogger {
 public:
  explicit WrapperLogger(std::shared_ptr<FormatLogger> target) : target_(std::move(target)) {}
  bool Enabled(Level level) const override { return target_->Enabled(level); }
  // Notice goes to Infof; the other levels to their own call.
  void LogArgs(Level level, const FormatLoc& f, ArgSpan args) override;

 private:
  std::shared_ptr<FormatLogger> target_;
};

class DynWrapperLogger final : public DynLogger,
                               public std::enable_shared_from_this<DynWrapperLogger> {
 public:
  // The back end's WithFields: every record of the chain goes through it.
  using Sink = std::function<std::shared_ptr<StdLogger>(Fields)>;
  using EnabledFn = std::function<bool(Level)>;

  // The first layer of a chain: no static fields, the caller's getter, no parent.
  static std::shared_ptr<DynWrapperLogger> First(FieldGetter getter, Sink sink, EnabledFn enabled);

  bool Enabled(Level level) const override { return enabled_(level); }
  void LogArgs(Level level, const FormatLoc& f, ArgSpan args) override;

  std::shared_ptr<DynLogger> WithDynFields(FieldGetter getter) override;
  std::shared_ptr<StdLogger> WithFields(Fields fields) override;
  std::shared_ptr<StdLogger> WithTraces(const convoy::Context& ctx) override;

  // The merged fields of the chain ending here (none when no layer has any):
  // later layers win, and within a layer the getter wins over static fields.
  std::optional<Fields> EvalDynFields() const;
  // The logger one record goes through.
  std::shared_ptr<StdLogger> GetLogger() const;

  // "inner_context", and the span's identifiers when it is recording.
  static Fields GetStaticFields(const convoy::Context& ctx);

  DynWrapperLogger(std::optional<Fields> staticFields, Sink sink, EnabledFn enabled,
                   FieldGetter getter, std::shared_ptr<const DynWrapperLogger> parent);

 private:
  void collect(Fields& into, bool& any) const;

  std::optional<Fields> staticFields_;
  Sink withFields_;
  EnabledFn enabled_;
  FieldGetter getter_;
  std::shared_ptr<const DynWrapperLogger> parent_;
};

}  // namespace logging
