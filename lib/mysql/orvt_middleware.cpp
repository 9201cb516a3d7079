#include "lib/mysql/orvt_middleware.h"

#include <arpa/inet.h>

#include <atomic>
#include <charconv>

#include "lib/metrics/client.h"
#include "lib/mysql/orvt_package.h"
#include "lib/platform/format.h"
#include "lib/platform/opentracing/opentracing.h"
#include "lib/tracing/client_span.h"

namespace convoy::mysql::orvtmysql {
namespace {

class defaultMetrics final : public StatementMetrics {
 public:
  defaultMetrics() : c_(metrics::NewDefaultMetricsClientV2("", true)) {}
  void EmitCounter(const std::string& name, double value, const MetricTags& tags) override {
    (void)c_->EmitCounter(name, value, toTags(tags));
  }
  void EmitTimer(const std::string& name, double value, const MetricTags& tags) override {
    (void)c_->EmitTimer(name, value, toTags(tags));
  }

 private:
  static std::vector<metrics::T> toTags(const MetricTags& tags) {
    std::vector<metrics::T> out;
    out.reserve(tags.size());
    for (const auto& [k, v] : tags) out.push_back(metrics::Tag(k, v));
    return out;
  }
  std::shared_ptr<metrics::MetricsClientV2> c_;
};

std::atomic<std::shared_ptr<StatementMetrics>>& metricsSlot() {
  static std::atomic<std::shared_ptr<StatementMetrics>> slot;
  return slot;
}

// Host and port of "host:port" or "[v6]:port"; both empty when it does not split.
std::pair<std::string, std::string> splitHostPort(const std::string& a) {
  auto colon = a.rfind(':');
  if (colon == std::string::npos) return {};
  std::string host = a.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return {};
  }
  return {host, a.substr(colon + 1)};
}

std::optional<uint16_t> decimalPort(const std::string& p) {
  uint16_t v = 0;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
  if (p.empty() || ec != std::errc() || end != p.data() + p.size()) return std::nullopt;
  return v;
}

}  // namespace

std::shared_ptr<StatementMetrics> NewDefaultStatementMetrics() { return std::make_shared<defaultMetrics>(); }

std::shared_ptr<StatementMetrics> GetStatementMetrics() {
  auto m = metricsSlot().load();
  if (m) return m;
  std::shared_ptr<StatementMetrics> expected;
  auto made = NewDefaultStatementMetrics();
  metricsSlot().compare_exchange_strong(expected, made);
  return metricsSlot().load();
}

void SetStatementMetrics(std::shared_ptr<StatementMetrics> m) { metricsSlot().store(std::move(m)); }

std::vector<std::string> spanMetricTags() { return {"mesh", "table", "component_version", "language", "peer.port"}; }

// --- metrics -------------------------------------------------------------------

void metricsMiddleWare::doAfter(Connection* c) {
  if (!tracing::EnableThriftStyleMetrics(kComponent) || !c || !c->reqTrace) return;
  const auto& r = *c->reqTrace;
  auto [host, port] = c->getToAddr();
  std::string toHost = port.empty() ? host : host + ":" + port;
  int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(Pkg().clock->Now() - r.start).count();
  doMetrics(r.operation, r.tableName, c->DBMoniker, toHost, us, r.errCode, r.isError);
}

void metricsMiddleWare::doMetrics(const std::string& operation, const std::string& table, const std::string& dbName,
                                  const std::string& toHost, int64_t latencyUs, uint16_t errCode, bool isError) {
  const Package& p = Pkg();
  MetricTags tags{{"to", dbName},
                  {"method", operation},
                  {"from_cluster", p.cluster},
                  {"to_cluster", "default"},
                  {"errCode", std::to_string(errCode)},
                  {"language", kLanguage},
                  {"ver", kVersion},
                  {"table", table},
                  {"toHost", toHost}};
  auto m = GetStatementMetrics();
  if (isError) {
    m->EmitCounter(p.errorThroughput, 1, tags);
    m->EmitTimer(p.errorLatency, static_cast<double>(latencyUs), tags);
  } else {
    m->EmitCounter(p.successThroughput, 1, tags);
    m->EmitTimer(p.successLatency, static_cast<double>(latencyUs), tags);
  }
}

// --- choosing a tracer ------------------------------------------------------------

void traceCompatibleMiddleWare::doBefore(const Context* ctx, Connection* c) {
  if (!ctx || !c || !c->Cfg || !c->reqTrace) return;
  if (tracing::TraceTypeFromContext(*ctx) == 1) {
    opentracingMW.doBefore(ctx, c);
  } else {
    orvttraceMW.doBefore(ctx, c);
  }
}

void traceCompatibleMiddleWare::doAfter(Connection* c) {
  if (!c || !c->reqTrace) return;
  if (c->reqTrace->ospan) opentracingMW.doAfter(c);
  if (c->reqTrace->bspan) orvttraceMW.doAfter(c);
}

// --- the process's own tracer ----------------------------------------------------

std::string getPeerService(const std::string& dbName, const std::string& configuredDB) {
  auto colon = dbName.find(':');
  bool twoParts = colon != std::string::npos && dbName.find(':', colon + 1) == std::string::npos;
  if (twoParts && !configuredDB.empty()) return configuredDB + "_" + dbName.substr(colon + 1);
  return dbName;
}

void orvttraceMiddleWare::doBefore(const Context* ctx, Connection* c) {
  auto& r = *c->reqTrace;
  std::vector<tracing::StartOption> opts{
      tracing::EnableEmitRemoteAddr(),
      c->enableSpanLog ? tracing::EnableEmitSpanLog() : tracing::DisableEmitSpanLog(),
      c->enableSpanMetrics ? tracing::EnableEmitSpanMetrics() : tracing::DisableEmitSpanMetrics(),
  };
  auto started = tracing::StartClientSpan(*ctx, getPeerService(c->DBMoniker, c->Cfg->dbName), opts);
  if (!started.span) return;
  r.bspan = started.span;
  tracing::Span& span = *r.bspan;
  tracing::SetToMethod(span, r.operation);
  tracing::SetComponent(span, kComponent);
  tracing::SetServiceType(span, "mysql");
  auto [host, port] = c->getToAddr();
  if (!host.empty()) tracing::SetToAddr(span, host);
  if (!port.empty()) span.SetTag("peer.port", port);
  if (!c->Cfg->dbName.empty()) span.SetTag("db.instance", c->Cfg->dbName);
  if (!c->Cfg->user.empty()) span.SetTag("db.user", c->Cfg->user);
  span.SetTag("db.statement", r.sql);
  span.SetTag("mesh", Pkg().meshTag);
  span.SetTag("table", r.tableName);
  span.SetTag("component_version", kVersion);
  span.SetTag("language", kLanguage);
}

void orvttraceMiddleWare::doAfter(Connection* c) {
  auto& r = *c->reqTrace;
  tracing::Span& span = *r.bspan;
  if (needPostTrace(span, *c)) span.SetPostTrace({});
  span.SetIntTag("rows_affected", r.rowsAffected);
  tracing::SetIsError(span, r.isError);
  if (r.err) {
    tracing::SetStatusCode(span, r.errCode);
    auto ev = tracing::NewErrorLogEvent(Sprintf("err-%d", r.errCode));
    ev->SetContent(r.err.Text()).SetEmitLog(false);
    span.AddEvents({ev});
  }
  span.Finish();
}

bool isPosttraceIgnoreErr(const Error& err) { return sql::ServerErrorNumber(err) == 2022; }

bool needPostTrace(const tracing::Span& span, const Connection& c) {
  if (span.IsSampled()) return false;
  const auto& r = *c.reqTrace;
  if (r.isError && !isPosttraceIgnoreErr(r.err)) return true;
  if (c.slowRequestThreshold <= Duration::zero()) return false;
  return Pkg().clock->Now() - r.start > c.slowRequestThreshold;
}

// --- a generic tracer --------------------------------------------------------------

bool isSampled(const opentracing::Span* span) {
  auto* s = dynamic_cast<const SpanWithIsSampled*>(span);
  return s && s->IsSampled();
}

uint32_t InetAtoN(const std::string& ip) {
  in_addr a{};
  if (inet_pton(AF_INET, ip.c_str(), &a) != 1) return 0;
  return ntohl(a.s_addr);
}

void opentracingMiddleWare::doBefore(const Context* ctx, Connection* c) {
  auto parent = opentracing::SpanFromContext(*ctx);
  if (!isSampled(parent.get())) return;
  const Package& p = Pkg();
  std::string method = ctx->StringValue("K_METHOD");
  std::string name = p.metricIdentity + "::" + (method.empty() ? "-" : method);
  auto span = parent->GetTracer().StartSpan(name, {opentracing::ChildOf(parent->Context())});
  if (!span || !isSampled(span.get())) return;
  auto& r = *c->reqTrace;
  r.ospan = span;
  const auto& cfg = *c->Cfg;
  span->SetTag("component", std::string(kComponent));
  span->SetTag("db.type", std::string("mysql"));
  span->SetTag("db.instance", cfg.dbName);
  span->SetTag("span.kind", std::string(opentracing::SpanKindRPCClient));
  span->SetTag("db.user", cfg.user);
  auto [host, port] = splitHostPort(cfg.addr);
  if (!host.empty()) {
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
      span->SetTag("peer.ipv4", static_cast<uint64_t>(ntohl(v4.s_addr)));
      span->SetTag("peer.ipv6", host);
    } else if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
      span->SetTag("peer.ipv6", host);
    }
    if (auto pn = decimalPort(port)) span->SetTag("peer.port", static_cast<uint64_t>(*pn));
  }
  span->SetTag("idc", p.idc());
  span->SetTag("cluster", p.cluster);
  span->SetTag("address", p.ipStr);
  span->SetTag("meshMode", p.sidecar);
  span->SetTag("db.statement", r.sql);
  span->SetTag("peer.service", getPeerService(c->DBMoniker, cfg.dbName) + "::" + r.operation);
  span->SetTag("table", r.tableName);
  span->SetTag("component_version", std::string(kVersion));
}

void opentracingMiddleWare::doAfter(Connection* c) {
  auto& r = *c->reqTrace;
  auto& span = *r.ospan;
  span.SetTag("error", static_cast<bool>(r.err));
  if (r.err) {
    span.SetTag("retCode", static_cast<uint64_t>(getErrorCode(r.err)));
    span.LogFields({opentracing::String("error.kind", r.err.Text())});
  }
  span.SetTag("rows_affected", r.rowsAffected);
  span.Finish();
}

}  // namespace convoy::mysql::orvtmysql
