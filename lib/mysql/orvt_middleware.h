// The middlewares of the "orvtmysql" statement chain: statement metrics, and
// tracing through either the process's own tracer (client spans) or a tracer
// of the generic tracing interface, chosen by the span the caller's context
// carries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/mysql/orvt_conn.h"

namespace convoy::mysql::orvtmysql {

using MetricTags = std::vector<std::pair<std::string, std::string>>;

// Where statement metrics go: the metrics client of the default agent, or a
// recorder in tests.
class StatementMetrics {
 public:
  virtual ~StatementMetrics() = default;
  virtual void EmitCounter(const std::string& name, double value, const MetricTags& tags) = 0;
  virtual void EmitTimer(const std::string& name, double value, const MetricTags& tags) = 0;
};
// The metrics client of the local agent: empty prefix, names not checked.
std::shared_ptr<StatementMetrics> NewDefaultStatementMetrics();
std::shared_ptr<StatementMetrics> GetStatementMetrics();
void SetStatementMetrics(std::shared_ptr<StatementMetrics> m);

// A generic span that tells whether it is sampled.
class SpanWithIsSampled {
 public:
  virtual ~SpanWithIsSampled() = default;
  virtual bool IsSampled() const = 0;
};

class metricsMiddleWare final : public middleware {
 public:
  void doAfter(Connection* c) override;
  void doBefore(const Context*, Connection*) override {}
  static void doMetrics(const std::string& operation, const std::string& table, const std::string& dbName,
                        const std::string& toHost, int64_t latencyUs, uint16_t errCode, bool isError);
};

class orvttraceMiddleWare final : public middleware {
 public:
  void doAfter(Connection* c) override;
  void doBefore(const Context* ctx, Connection* c) override;
};

class opentracingMiddleWare final : public middleware {
 public:
  void doAfter(Connection* c) override;
  void doBefore(const Context* ctx, Connection* c) override;
};

class traceCompatibleMiddleWare final : public middleware {
 public:
  void doAfter(Connection* c) override;
  void doBefore(const Context* ctx, Connection* c) override;

 private:
  opentracingMiddleWare opentracingMW;
  orvttraceMiddleWare orvttraceMW;
};

bool needPostTrace(const tracing::Span& span, const Connection& c);
bool isPosttraceIgnoreErr(const Error& err);
std::string getPeerService(const std::string& dbName, const std::string& configuredDB);
// a.b.c.d as one big-endian number; 0 for a text that is no IPv4 address.
uint32_t InetAtoN(const std::string& ip);
bool isSampled(const opentracing::Span* span);
// The tag names put on span metrics of client spans.
std::vector<std::string> spanMetricTags();

}  // namespace convoy::mysql::orvtmysql
