#include "lib/platform/otel/otlp/exporter.h"

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <cctype>

#include "trace_service.grpc.pb.h"

namespace otel::otlp {
namespace {

namespace pb = opentelemetry::proto::collector::trace::v1;

void setValue(pb::AnyValue* out, const Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          out->set_string_value(x);
        } else if constexpr (std::is_same_v<T, bool>) {
          out->set_bool_value(x);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out->set_int_value(x);
        } else {
          out->set_double_value(x);
        }
      },
      v);
}

template <typename Repeated>
void setAttrs(Repeated* out, const std::vector<KeyValue>& attrs) {
  for (const auto& kv : attrs) {
    auto* a = out->Add();
    a->set_key(kv.key);
    setValue(a->mutable_value(), kv.value);
  }
}

uint64_t unixNanos(Time t) { return uint64_t(t.time_since_epoch().count()); }

std::string bytesOf(const auto& arr) { return std::string(reinterpret_cast<const char*>(arr.data()), arr.size()); }

void fillSpan(pb::Span* out, const SpanData& s) {
  out->set_trace_id(bytesOf(s.spanContext.traceId.bytes));
  out->set_span_id(bytesOf(s.spanContext.spanId.bytes));
  out->set_trace_state(s.spanContext.traceState.String());
  if (s.parent.spanId.IsValid()) out->set_parent_span_id(bytesOf(s.parent.spanId.bytes));
  out->set_name(s.name);
  out->set_kind(static_cast<pb::Span::SpanKind>(static_cast<int>(s.kind)));
  out->set_start_time_unix_nano(unixNanos(s.startTime));
  out->set_end_time_unix_nano(unixNanos(s.endTime));
  setAttrs(out->mutable_attributes(), s.attributes);
  for (const auto& e : s.events) {
    auto* pe = out->add_events();
    pe->set_time_unix_nano(unixNanos(e.time));
    pe->set_name(e.name);
    setAttrs(pe->mutable_attributes(), e.attributes);
  }
  auto* st = out->mutable_status();
  st->set_code(s.status.code == StatusCode::Error ? pb::Status::STATUS_CODE_ERROR
               : s.status.code == StatusCode::Ok  ? pb::Status::STATUS_CODE_OK
                                                  : pb::Status::STATUS_CODE_UNSET);
  st->set_message(s.status.description);
}

// Spans grouped by resource, then by instrumentation scope, in first-seen order.
pb::ExportTraceServiceRequest buildRequest(const std::vector<SpanData>& spans) {
  pb::ExportTraceServiceRequest req;
  std::vector<std::pair<const Resource*, pb::ResourceSpans*>> byResource;
  for (const auto& s : spans) {
    pb::ResourceSpans* rs = nullptr;
    for (auto& [r, p] : byResource) {
      if (r == s.resource.get()) rs = p;
    }
    if (!rs) {
      rs = req.add_resource_spans();
      if (s.resource) setAttrs(rs->mutable_resource()->mutable_attributes(), s.resource->Attributes());
      byResource.emplace_back(s.resource.get(), rs);
    }
    pb::ScopeSpans* ss = nullptr;
    for (auto& cand : *rs->mutable_scope_spans()) {
      if (cand.scope().name() == s.scope.name && cand.scope().version() == s.scope.version) ss = &cand;
    }
    if (!ss) {
      ss = rs->add_scope_spans();
      ss->mutable_scope()->set_name(s.scope.name);
      ss->mutable_scope()->set_version(s.scope.version);
    }
    fillSpan(ss->add_spans(), s);
  }
  return req;
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class GrpcExporter final : public SpanExporter {
 public:
  GrpcExporter(Options o, std::shared_ptr<grpc::Channel> ch)
      : opts_(std::move(o)), stub_(pb::TraceService::NewStub(std::move(ch))) {}

  convoy::Error ExportSpans(const convoy::Context& ctx, const std::vector<SpanData>& spans) override {
    if (stopped_.load()) return convoy::Error::New("otlp exporter: exporter is shut down");
    if (spans.empty()) return {};
    pb::ExportTraceServiceRequest req = buildRequest(spans);
    pb::ExportTraceServiceResponse resp;
    grpc::ClientContext cc;
    auto deadline = std::chrono::system_clock::now() + opts_.timeout;
    if (auto d = ctx.Deadline(); d && *d < deadline) deadline = std::chrono::time_point_cast<std::chrono::system_clock::duration>(*d);
    cc.set_deadline(deadline);
    for (const auto& [k, v] : opts_.headers) cc.AddMetadata(lower(k), v);
    grpc::Status st = stub_->Export(&cc, req, &resp);
    if (!st.ok()) {
      return convoy::Error::New("otlp exporter: export of " + std::to_string(spans.size()) +
                                " spans failed: " + st.error_message());
    }
    return {};
  }
  convoy::Error Shutdown(const convoy::Context&) override {
    stopped_.store(true);
    return {};
  }

 private:
  Options opts_;
  std::unique_ptr<pb::TraceService::Stub> stub_;
  std::atomic<bool> stopped_{false};
};

}  // namespace

convoy::Result<std::shared_ptr<SpanExporter>> NewExporter(const convoy::Context&, Options opts) {
  if (opts.endpoint.empty()) return convoy::Unexpected(convoy::Error::New("otlp exporter: empty endpoint"));
  for (const auto& [k, v] : opts.headers) {
    if (k.empty()) return convoy::Unexpected(convoy::Error::New("otlp exporter: empty header name"));
  }
  auto creds = opts.insecure ? grpc::InsecureChannelCredentials() : grpc::SslCredentials(grpc::SslCredentialsOptions());
  auto ch = grpc::CreateChannel(opts.endpoint, creds);
  if (!ch) return convoy::Unexpected(convoy::Error::New("otlp exporter: cannot make a channel to " + opts.endpoint));
  return std::shared_ptr<SpanExporter>(std::make_shared<GrpcExporter>(std::move(opts), std::move(ch)));
}

}  // namespace otel::otlp
