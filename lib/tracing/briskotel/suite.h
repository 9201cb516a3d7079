// The tracing suites of Brisk clients and servers: a tracer that the
// framework starts and finishes around each call, a middleware around the
// call, and the PlvHeader framing that carries the call's metadata.
//
//   auto suite = tracing::briskotel::NewClientSuite({});
//   ctx = suite.tracer->Start(ctx);              // the framework, at call start
//   err = suite.middleware(send)(ctx, req, resp);
//   suite.tracer->Finish(ctx);                   // the framework, at call end
#pragma once

#include <any>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "lib/platform/otel/trace.h"
#include "lib/rpc/pkg/endpoint/endpoint.h"
#include "lib/rpc/pkg/rpcinfo/rpcinfo.h"
#include "lib/rpc/pkg/rpcinfo/tracer.h"
#include "lib/rpc/pkg/serviceinfo/protocol.h"
#include "lib/tracing/briskotel/config.h"

namespace tracing::briskotel {

// The per-call record through which the server tracer hands the middleware
// its tracer and gets the server span back.
class TraceCarrier {
 public:
  std::shared_ptr<otel::Tracer> Tracer() const { return tracer_; }
  void SetTracer(std::shared_ptr<otel::Tracer> t) { tracer_ = std::move(t); }
  std::shared_ptr<otel::Span> Span() const { return span_; }
  void SetSpan(std::shared_ptr<otel::Span> s) { span_ = std::move(s); }

 private:
  std::shared_ptr<otel::Tracer> tracer_;
  std::shared_ptr<otel::Span> span_;
};

convoy::Context WithTraceCarrier(const convoy::Context& ctx, std::shared_ptr<TraceCarrier> carrier);
std::shared_ptr<TraceCarrier> TraceCarrierFromContext(const convoy::Context& ctx);

class clientTracer final : public brisk::rpcinfo::Tracer {
 public:
  explicit clientTracer(std::shared_ptr<const config> cfg) : cfg_(std::move(cfg)) {}
  void Finish(const convoy::Context& ctx) override;
  convoy::Context Start(const convoy::Context& ctx) override;

 private:
  std::shared_ptr<const config> cfg_;
};

class serverTracer final : public brisk::rpcinfo::Tracer {
 public:
  explicit serverTracer(std::shared_ptr<const config> cfg) : cfg_(std::move(cfg)) {}
  void Finish(const convoy::Context& ctx) override;
  convoy::Context Start(const convoy::Context& ctx) override;

 private:
  std::shared_ptr<const config> cfg_;
};

brisk::endpoint::Middleware ServerMiddleware(std::shared_ptr<const config> cfg);

// What a client needs to be traced: its tracer, its middleware and the
// PlvHeader transport that carries the metadata.
struct clientSuite {
  std::shared_ptr<const config> cfg;
  std::shared_ptr<clientTracer> tracer;
  brisk::endpoint::Middleware middleware;
  brisk::serviceinfo::Protocol transportProtocol = brisk::serviceinfo::Protocol::PlvHeader;
};
// What a server needs: its tracer, its middleware and the PlvHeader
// metadata handler (named by the framing it reads).
struct serverSuite {
  std::shared_ptr<const config> cfg;
  std::shared_ptr<serverTracer> tracer;
  brisk::endpoint::Middleware middleware;
  brisk::serviceinfo::Protocol metaHandlerProtocol = brisk::serviceinfo::Protocol::PlvHeader;
};

clientSuite NewClientSuite(const std::vector<Option>& opts = {});
serverSuite NewServerSuite(const std::vector<Option>& opts = {});

// Shared steps of both sides.
std::string spanNaming(const brisk::rpcinfo::RPCInfo& ri);
otel::Time getStartTimeOrNow(const brisk::rpcinfo::RPCInfo& ri);
otel::Time getEndTimeOrNow(const brisk::rpcinfo::RPCInfo& ri);
void injectStatsEventsToSpan(otel::Span& span, const brisk::rpcinfo::RPCStats& st);
struct RPCErrorParts {
  std::string panicMsg;
  std::string panicStack;
  convoy::Error err;
};
RPCErrorParts parseRPCError(const brisk::rpcinfo::RPCInfo& ri);
void recordErrorSpanWithStack(otel::Span* span, convoy::Error err, const std::string& panicMsg,
                              const std::string& panicStack, std::vector<otel::KeyValue> attrs = {});

}  // namespace tracing::briskotel
