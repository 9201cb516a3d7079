// The span of the storage tracer; tests and the tracer's own files reach it
// here, everyone else through `Span`.
#pragma once

#include <shared_mutex>

#include "lib/storagecore/trace/tracer.h"

namespace storagecore::trace {

class spanImpl final : public Span, public std::enable_shared_from_this<spanImpl> {
 public:
  spanImpl(std::string operationName, std::shared_ptr<Tracer> tracer, std::shared_ptr<SpanContext> context,
           convoy::TimePoint startTime, Tags tags, std::vector<std::shared_ptr<SpanContext>> references,
           std::vector<opentracing::SpanReference> referenceRecords)
      : operationName_(std::move(operationName)),
        tracer_(std::move(tracer)),
        context_(std::move(context)),
        startTime_(startTime),
        tags_(std::move(tags)),
        rootSpan_(context_->ParentID() == 0),
        refContexts_(std::move(references)),
        references_(std::move(referenceRecords)) {}

  void Finish() override { FinishWithOptions({}); }

  void FinishWithOptions(const opentracing::FinishOptions& opts) override {
    convoy::TimePoint finish = opts.FinishTime.value_or(convoy::RealClock().Now());
    std::unique_lock lk(mu_);
    duration_ = finish - startTime_;
    for (const auto& r : opts.LogRecords) logs_.push_back(r);
    for (const auto& d : opts.BulkLogData) logs_.push_back(d.ToLogRecord());
  }

  std::shared_ptr<opentracing::SpanContext> Context() override { return context_; }

  opentracing::Span& SetOperationName(std::string_view name) override {
    std::unique_lock lk(mu_);
    operationName_ = std::string(name);
    return *this;
  }

  std::string OperationName() override {
    std::shared_lock lk(mu_);
    return operationName_;
  }

  opentracing::Span& SetTag(std::string_view key, opentracing::Value value) override {
    std::unique_lock lk(mu_);
    tags_[std::string(key)] = std::move(value);
    return *this;
  }

  Tags GetTags() override {
    std::shared_lock lk(mu_);
    return tags_;
  }

  void LogFields(std::vector<opentracing::Field> fields) override {
    opentracing::LogRecord r{convoy::RealClock().Now(), std::move(fields)};
    std::unique_lock lk(mu_);
    logs_.push_back(std::move(r));
  }

  void LogKV(std::span<const opentracing::Value> kv) override {
    auto fields = opentracing::InterleavedKVToFields(kv);
    if (!fields) {
      LogFields({opentracing::ErrorField(fields.error()), opentracing::String("function", "LogKV")});
      return;
    }
    LogFields(std::move(*fields));
  }

  std::vector<opentracing::LogRecord> Logs() override {
    std::shared_lock lk(mu_);
    return logs_;
  }

  void Log(const opentracing::LogData&) override {}
  void LogEvent(std::string_view) override {}
  void LogEventWithPayload(std::string_view, const opentracing::Value&) override {}

  opentracing::Span& SetBaggageItem(std::string_view key, std::string_view value) override {
    std::string k(key);
    for (const auto& ref : refContexts_) ref->setBaggageItem(k, {std::string(value)});
    context_->setBaggageItem(k, {std::string(value)});
    return *this;
  }

  std::string BaggageItem(std::string_view key) override {
    std::string out;
    for (const auto& v : context_->baggageItem(std::string(key))) {
      if (!out.empty()) out += ',';
      out += v;
    }
    return out;
  }

  opentracing::Tracer& GetTracer() override { return *tracer_; }
  std::string TraceID() override { return context_->TraceID(); }
  void SetTraceID(std::string id) override { context_->SetTraceID(std::move(id)); }
  std::string String() override { return context_->TraceID() + ":" + context_->SpanID().String(); }

  void AppendTrackLog(std::string_view name, convoy::TimePoint start, const convoy::Error& err) override {
    AppendTrackLogWithDuration(name, convoy::RealClock().Now() - start, err);
  }

  void AppendTrackLogWithDuration(std::string_view name, convoy::Duration d, const convoy::Error& err) override {
    std::string line(name);
    int64_t ms = d.count() / 1000000;
    if (ms > 0) {
      line += ':';
      line += std::to_string(ms);
    }
    if (err) {
      line += '/';
      line += std::string_view(err.Text()).substr(0, 32);
    }
    track(line);
  }

  void AppendRPCTrackLog(const std::vector<std::string>& lines) override {
    for (const auto& l : lines) track(l);
  }

  std::vector<std::string> TrackLog() override { return context_->trackLogs(); }

  convoy::Error InjectWithHTTPHeader(convoy::http::Request& req) override {
    SetTag("span.kind", std::string(opentracing::SpanKindRPCClient));
    SetTag("http.method", req.method);
    opentracing::HTTPHeadersCarrier carrier(req.header);
    return tracer_->Inject(*context_, opentracing::Format::HTTPHeaders, carrier);
  }

  convoy::Error InjectWithGRPCHeader(MD& md) override;

  const std::vector<opentracing::SpanReference>& References() const { return references_; }
  bool RootSpan() const { return rootSpan_; }
  convoy::Duration Duration() {
    std::shared_lock lk(mu_);
    return duration_;
  }

 protected:
  void output(log::Level level, const std::source_location& loc, std::string_view msg) override {
    auto& l = log::Default();
    if (!level.Valid() || level < l.GetOutputLevel()) return;
    (void)l.Output(String(), level, 3, msg, loc);
  }

 private:
  void track(const std::string& line) {
    for (const auto& ref : refContexts_) ref->append(line);
    context_->append(line);
  }

  std::shared_mutex mu_;
  std::string operationName_;
  std::shared_ptr<Tracer> tracer_;
  std::shared_ptr<SpanContext> context_;
  convoy::TimePoint startTime_;
  convoy::Duration duration_{0};
  Tags tags_;
  std::vector<opentracing::LogRecord> logs_;
  bool rootSpan_;
  // The kept references: their contexts (fixed at start, read without a lock).
  std::vector<std::shared_ptr<SpanContext>> refContexts_;
  std::vector<opentracing::SpanReference> references_;
};

}  // namespace storagecore::trace
