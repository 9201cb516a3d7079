// Spans exported over OTLP/gRPC to a loopback collector built on the
// published trace service definitions; a collector that is down or stalled.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/platform/otel/otlp/exporter.h"
#include "lib/platform/otel/sdk.h"
#include "lib/tracing/telemetry/telemetry.h"
#include "tests/harness/process.h"
#include "tests/harness/stall_server.h"

namespace {

using convoy::tests::harness::ChildProcess;
using nlohmann::json;

struct Collector {
  std::unique_ptr<ChildProcess> proc;
  int port = 0;
};

Collector startCollector(bool countOnly = false) {
  Collector c;
  ChildProcess::Options po;
  po.captureStdout = true;
  std::vector<std::string> argv = {"node", std::string(CONVOY_SOURCE_DIR) + "/tests/tracing/otlp_collector.js"};
  if (countOnly) argv.push_back("--count");
  auto proc = ChildProcess::Spawn(argv, po);
  EXPECT_TRUE(proc.has_value());
  if (!proc) return c;
  c.proc = std::move(*proc);
  auto line = c.proc->ReadLine(std::chrono::seconds(60));
  EXPECT_TRUE(line && line->starts_with("LISTENING ")) << "the OTLP collector (node) did not start";
  if (line && line->starts_with("LISTENING ")) c.port = std::stoi(line->substr(10));
  return c;
}

std::string base64Decode(const std::string& in) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int val = 0, bits = -8;
  for (char ch : in) {
    size_t p = kAlphabet.find(ch);
    if (p == std::string::npos) break;
    val = (val << 6) + int(p);
    bits += 6;
    if (bits >= 0) {
      out.push_back(char((val >> bits) & 0xff));
      bits -= 8;
    }
  }
  return out;
}

std::string hexOf(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

json attrMap(const json& attrs) {
  json m = json::object();
  for (const auto& a : attrs) {
    const json& v = a["value"];
    if (v.contains("string_value")) m[a["key"].get<std::string>()] = v["string_value"];
    else if (v.contains("int_value")) m[a["key"].get<std::string>()] = v["int_value"];
    else if (v.contains("bool_value")) m[a["key"].get<std::string>()] = v["bool_value"];
  }
  return m;
}

TEST(OtlpCollector, ReceivesSpansFromRemoteMode) {
  Collector col = startCollector();
  ASSERT_GT(col.port, 0);
  testing::internal::CaptureStderr();
  auto provider = tracing::telemetry::NewOpenTelemetryProvider(
      {tracing::telemetry::WithServiceName("convoy-test"),
       tracing::telemetry::WithExportEndpoint("127.0.0.1:" + std::to_string(col.port)),
       tracing::telemetry::WithInsecure(),
       tracing::telemetry::WithHeaders(tracing::telemetry::ExportAuth(tracing::telemetry::Environment("public"),
                                                                      "app-key-1", "secret-1")),
       tracing::telemetry::WithSampler(otel::AlwaysOn())});
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(err.find("app-key-1"), std::string::npos);

  auto tracer = otel::GetTracerProvider()->GetTracer("oracle", "v9");
  auto [ctx, span] = tracer->Start(convoy::Background(), "exported", {.kind = otel::SpanKind::Server});
  span->SetAttributes({otel::String("bucket", "b1"), otel::Int64("size", 42), otel::Bool("ok", true)});
  span->AddEvent("milestone", {otel::String("step", "one")});
  span->SetStatus(otel::StatusCode::Error, "went wrong");
  span->End();
  otel::SpanContext sc = span->GetSpanContext();

  // The batching processor sends within its schedule delay.
  auto line = col.proc->ReadLine(std::chrono::seconds(30));
  ASSERT_TRUE(line.has_value());
  json got = json::parse(*line);
  EXPECT_EQ(got["metadata"]["x-orvapm-appkey"], "app-key-1");
  const json& rs = got["request"]["resource_spans"][0];
  json resource = attrMap(rs["resource"]["attributes"]);
  EXPECT_EQ(resource["service.name"], "convoy-test");
  EXPECT_TRUE(resource.contains("host.name"));
  const json& ss = rs["scope_spans"][0];
  EXPECT_EQ(ss["scope"]["name"], "oracle");
  EXPECT_EQ(ss["scope"]["version"], "v9");
  const json& s = ss["spans"][0];
  EXPECT_EQ(s["name"], "exported");
  EXPECT_EQ(s["kind"], "SPAN_KIND_SERVER");
  EXPECT_EQ(hexOf(base64Decode(s["trace_id"])), sc.traceId.String());
  EXPECT_EQ(hexOf(base64Decode(s["span_id"])), sc.spanId.String());
  EXPECT_EQ(attrMap(s["attributes"]), (json{{"bucket", "b1"}, {"size", "42"}, {"ok", true}}));
  EXPECT_EQ(s["events"][0]["name"], "milestone");
  EXPECT_EQ(attrMap(s["events"][0]["attributes"]), (json{{"step", "one"}}));
  EXPECT_EQ(s["status"]["code"], "STATUS_CODE_ERROR");
  EXPECT_EQ(s["status"]["message"], "went wrong");
  EXPECT_FALSE(provider->Shutdown(convoy::Background()));
  otel::SetTracerProvider(nullptr);
  otel::SetTextMapPropagator(nullptr);
}

TEST(OtlpCollector, DownOrStalledCollectorFailsTheExportOnly) {
  convoy::tests::harness::StallServer stalled("");
  int freePort = convoy::tests::harness::FreePort();
  for (int port : {stalled.port(), freePort}) {
    auto exp = otel::otlp::NewExporter(convoy::Background(), {.endpoint = "127.0.0.1:" + std::to_string(port),
                                                              .insecure = true,
                                                              .timeout = std::chrono::seconds(1)});
    ASSERT_TRUE(exp.has_value());
    std::vector<convoy::Error> seen;
    std::mutex mu;
    otel::SetErrorHandler([&](const convoy::Error& e) {
      std::lock_guard lk(mu);
      seen.push_back(e);
    });
    auto tp = otel::NewSdkTracerProvider({.sampler = otel::AlwaysOn(),
                                          .processors = {otel::NewBatchSpanProcessor(*exp)}});
    // Ending a span only queues it.
    tp->GetTracer("t")->Start(convoy::Background(), "lost").span->End();
    tp->ForceFlush(convoy::Background());
    otel::SetErrorHandler(nullptr);
    std::lock_guard lk(mu);
    ASSERT_EQ(seen.size(), 1u) << port;
    EXPECT_NE(seen[0].Text().find("export of 1 spans failed"), std::string::npos) << seen[0].Text();
    tp->Shutdown(convoy::Background());
  }
}

}  // namespace
