#include "lib/tracing/briskotel/suite.h"

#include "lib/basekit/metainfo.h"
#include "lib/platform/clock.h"
#include "lib/rpc/pkg/rpcerrors/errors.h"
#include "lib/rpc/pkg/rpclog/logger.h"
#include "lib/rpc/pkg/stats/event.h"
#include "lib/tracing/briskotel/metadata.h"
#include "lib/tracing/telemetry/telemetry.h"

namespace tracing::briskotel {
namespace {

const convoy::ContextKey<std::shared_ptr<TraceCarrier>> kCarrierKey{"briskotel.carrier"};

struct StatsEventRow {
  const char* name;
  const brisk::stats::Event* event;
};
// Span event name -> the statistics event it reports.
const StatsEventRow kStatsEvents[] = {
    {"server_handle_start", &brisk::stats::ServerHandleStart},
    {"server_handle_finish", &brisk::stats::ServerHandleFinish},
    {"client_conn_start", &brisk::stats::ClientConnStart},
    {"client_conn_finish", &brisk::stats::ClientConnFinish},
    {"read_start", &brisk::stats::ReadStart},
    {"read_finish", &brisk::stats::ReadFinish},
    {"wait_read_start", &brisk::stats::WaitReadStart},
    {"wait_read_finish", &brisk::stats::WaitReadFinish},
    {"write_start", &brisk::stats::WriteStart},
    {"write_finish", &brisk::stats::WriteFinish},
};

const otel::KeyValue& rpcSystemAttr() {
  static const otel::KeyValue kv = otel::String("rpc.system", "brisk");
  return kv;
}

otel::Time eventTimeOrNow(const brisk::rpcinfo::RPCInfo& ri, const brisk::stats::Event& e) {
  if (auto st = ri.Stats()) {
    if (auto ev = st->GetEvent(e); ev && !ev->IsNil()) return ev->Time();
  }
  return convoy::RealClock().Now();
}

bool statsOn(const brisk::rpcinfo::RPCInfo& ri) {
  auto st = ri.Stats();
  return st && st->Level() != brisk::stats::Level::Disabled;
}

// Steps 1-4 of finishing: attributes, statistics events, error, end.
void finishSpan(otel::Span& span, const brisk::rpcinfo::RPCInfo& ri, const config& cfg) {
  auto to = ri.To();
  auto st = ri.Stats();
  std::vector<otel::KeyValue> attrs{
      rpcSystemAttr(),
      otel::String("rpc.method", to ? to->Method() : std::string()),
      otel::String("rpc.service", to ? to->ServiceName() : std::string()),
      otel::Int64("brisk.recv_size", int64_t(st->RecvSize())),
      otel::Int64("brisk.send_size", int64_t(st->SendSize())),
      otel::String("request.protocol",
                   ri.Config() ? brisk::serviceinfo::ProtocolString(ri.Config()->TransportProtocol()) : std::string()),
  };
  if (cfg.recordSourceOperation) {
    attrs.push_back(otel::String("source_operation", ri.From() ? ri.From()->Method() : std::string()));
  }
  span.SetAttributes(attrs);
  injectStatsEventsToSpan(span, *st);
  RPCErrorParts parts = parseRPCError(ri);
  if (parts.err || !parts.panicMsg.empty()) {
    recordErrorSpanWithStack(&span, parts.err, parts.panicMsg, parts.panicStack);
  }
  span.End(getEndTimeOrNow(ri));
}

// The plain text of a panic value and its stack, when it offers one.
std::pair<std::string, std::string> panicText(const std::any& v) {
  if (const auto* e = std::any_cast<convoy::Error>(&v)) {
    std::string stack = brisk::rpcerrors::Stack(*e);
    if (stack.empty()) stack = e->Stack();
    return {e->Text(), stack};
  }
  if (const auto* s = std::any_cast<std::string>(&v)) return {*s, {}};
  if (const auto* c = std::any_cast<const char*>(&v)) return {*c ? *c : "", {}};
  return {v.has_value() ? std::string(v.type().name()) : std::string(), {}};
}

bool isDetailedError(const convoy::Error& e) {
  convoy::Error basic = brisk::rpcerrors::ErrorType(e);
  return basic && !(basic == e);
}

}  // namespace

std::string Version() { return "0.0.1"; }
std::string SemVersion() { return "semver:" + Version(); }

std::shared_ptr<const config> newConfig(const std::vector<Option>& opts) {
  config c;
  c.tracerProvider = otel::GetTracerProvider();
  c.textMapPropagator = otel::GetTextMapPropagator();
  for (const auto& o : opts) {
    if (o) o(c);
  }
  c.tracer = c.tracerProvider->GetTracer(std::string(kInstrumentationName), SemVersion());
  return std::make_shared<const config>(std::move(c));
}

convoy::Context WithTraceCarrier(const convoy::Context& ctx, std::shared_ptr<TraceCarrier> carrier) {
  return convoy::WithValue(ctx, kCarrierKey, std::move(carrier));
}

std::shared_ptr<TraceCarrier> TraceCarrierFromContext(const convoy::Context& ctx) {
  const auto* c = ctx.Value(kCarrierKey);
  return c ? *c : nullptr;
}

std::string spanNaming(const brisk::rpcinfo::RPCInfo& ri) {
  auto inv = ri.Invocation();
  if (!inv) return "/";
  std::string pkg = inv->PackageName();
  std::string base = inv->ServiceName() + "/" + inv->MethodName();
  return pkg.empty() ? base : pkg + "." + base;
}

otel::Time getStartTimeOrNow(const brisk::rpcinfo::RPCInfo& ri) { return eventTimeOrNow(ri, brisk::stats::RPCStart); }
otel::Time getEndTimeOrNow(const brisk::rpcinfo::RPCInfo& ri) { return eventTimeOrNow(ri, brisk::stats::RPCFinish); }

void injectStatsEventsToSpan(otel::Span& span, const brisk::rpcinfo::RPCStats& st) {
  for (const auto& row : kStatsEvents) {
    auto ev = st.GetEvent(*row.event);
    if (!ev || ev->IsNil()) continue;
    std::vector<otel::KeyValue> attrs{otel::Int("event.status", static_cast<int>(ev->Status()))};
    std::string info = ev->Info();
    if (!info.empty()) attrs.push_back(otel::String("event.info", info));
    span.AddEvent(row.name, std::move(attrs), ev->Time());
  }
}

RPCErrorParts parseRPCError(const brisk::rpcinfo::RPCInfo& ri) {
  RPCErrorParts parts;
  auto st = ri.Stats();
  if (!st) return parts;
  parts.err = st->Error();
  auto [panicked, value] = st->Panicked();
  if (panicked) std::tie(parts.panicMsg, parts.panicStack) = panicText(value);
  return parts;
}

void recordErrorSpanWithStack(otel::Span* span, convoy::Error err, const std::string& panicMsg,
                              const std::string& panicStack, std::vector<otel::KeyValue> attrs) {
  if (!span) return;
  if (!err) err = convoy::Error::New(panicMsg);
  attrs.push_back(otel::String("exception.stacktrace", panicStack));
  span->SetStatus(otel::StatusCode::Error, err.Text());
  span->RecordError(err, std::move(attrs));
}

convoy::Context clientTracer::Start(const convoy::Context& ctx) {
  auto ri = brisk::rpcinfo::GetRPCInfo(ctx);
  otel::StartOptions opts;
  opts.kind = otel::SpanKind::Client;
  std::string name = "/";
  if (ri) {
    opts.startTime = getStartTimeOrNow(*ri);
    name = spanNaming(*ri);
  }
  return telemetry::GlobalTracer()->Start(ctx, std::move(name), std::move(opts)).ctx;
}

void clientTracer::Finish(const convoy::Context& ctx) {
  auto span = otel::SpanFromContext(ctx);
  if (!span->IsRecording()) return;
  auto ri = brisk::rpcinfo::GetRPCInfo(ctx);
  // Statistics off: the span stays open and is never exported.
  if (!ri || !statsOn(*ri)) return;
  finishSpan(*span, *ri, *cfg_);
}

convoy::Context serverTracer::Start(const convoy::Context& ctx) {
  auto carrier = std::make_shared<TraceCarrier>();
  carrier->SetTracer(cfg_->tracer);
  return WithTraceCarrier(ctx, std::move(carrier));
}

void serverTracer::Finish(const convoy::Context& ctx) {
  auto carrier = TraceCarrierFromContext(ctx);
  if (!carrier) return;
  auto ri = brisk::rpcinfo::GetRPCInfo(ctx);
  if (!ri || !statsOn(*ri)) return;
  auto span = carrier->Span();
  if (!span || !span->IsRecording()) return;
  finishSpan(*span, *ri, *cfg_);
}

brisk::endpoint::Middleware ServerMiddleware(std::shared_ptr<const config> cfg) {
  return [cfg](brisk::endpoint::Endpoint next) -> brisk::endpoint::Endpoint {
    return [cfg, next](const convoy::Context& callCtx, std::any req, std::any resp) -> convoy::Error {
      auto carrier = TraceCarrierFromContext(callCtx);
      if (!carrier) {
        brisk::rpclog::CtxWarnf(callCtx, "TraceCarrier not found in context");
        return next(callCtx, std::move(req), std::move(resp));
      }
      auto ri = brisk::rpcinfo::GetRPCInfo(callCtx);
      otel::StartOptions opts;
      opts.kind = otel::SpanKind::Server;
      opts.startTime = ri ? getStartTimeOrNow(*ri) : convoy::RealClock().Now();

      TextMap md;
      if (auto all = basekit::metainfo::GetAllValues(callCtx)) md.insert(all->begin(), all->end());
      std::vector<otel::KeyValue> peerAttrs = extractPeerServiceAttributesFromMetaInfo(md);
      auto [bag, remote] = Extract(callCtx, *cfg, md);
      convoy::Context ctx = otel::ContextWithBaggage(callCtx, bag);
      ctx = restoreTraceInfo(ctx);
      ctx = otel::ContextWithRemoteSpanContext(ctx, remote);

      auto tracer = carrier->Tracer() ? carrier->Tracer() : cfg->tracer;
      auto started = tracer->Start(ctx, ri ? spanNaming(*ri) : std::string("/"), std::move(opts));
      auto span = started.span;

      convoy::Error result;
      // Runs on every way out: the panic check, then the end of the span.
      struct CleanUp {
        std::shared_ptr<otel::Span> span;
        std::shared_ptr<brisk::rpcinfo::RPCInfo> ri;
        const convoy::Error& result;
        ~CleanUp() {
          if (ri && ri->Stats()) {
            auto [panicked, value] = ri->Stats()->Panicked();
            if (panicked && value.has_value()) {
              span->SetStatus(otel::StatusCode::Error, "panic");
              if (result) {
                const auto* e = std::any_cast<convoy::Error>(&value);
                if (e && isDetailedError(*e)) {
                  span->RecordError(result, {otel::String("exception.stacktrace", brisk::rpcerrors::Stack(*e))});
                } else {
                  span->RecordError(result);
                }
              }
            }
          }
          span->End();
        }
      } cleanUp{span, ri, result};

      span->SetAttributes(peerAttrs);
      carrier->SetSpan(span);
      result = next(started.ctx, std::move(req), std::move(resp));
      if (result) {
        span->SetStatus(otel::StatusCode::Error, result.Text());
        span->RecordError(result);
      }
      // A copy: returning the name would move from what the clean-up still reads.
      return convoy::Error(result);
    };
  };
}

clientSuite NewClientSuite(const std::vector<Option>& opts) {
  clientSuite s;
  s.cfg = newConfig(opts);
  s.tracer = std::make_shared<clientTracer>(s.cfg);
  s.middleware = ClientMiddleware(s.cfg);
  return s;
}

serverSuite NewServerSuite(const std::vector<Option>& opts) {
  serverSuite s;
  s.cfg = newConfig(opts);
  s.tracer = std::make_shared<serverTracer>(s.cfg);
  s.middleware = ServerMiddleware(s.cfg);
  return s;
}

}  // namespace tracing::briskotel
