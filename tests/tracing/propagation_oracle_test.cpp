// Our propagators against the published ones, both ways: what we inject they
// extract, and what they inject we extract, also from CGI-form keys.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/platform/otel/propagation.h"
#include "lib/tracing/briskotel/metadata.h"
#include "lib/tracing/telemetry/telemetry.h"
#include "tests/harness/process.h"

namespace {

using convoy::tests::harness::ChildProcess;
using convoy::tests::harness::TempDir;
using convoy::tests::harness::WriteFile;
using nlohmann::json;

struct Ctx {
  std::string traceId, spanId;
  bool sampled = false;
  std::map<std::string, std::string> baggage;
};

const std::vector<Ctx> kContexts = {
    {"4bf92f3577b34da6a3ce929d0e0e4736", "00f067aa0ba902b7", true, {{"user", "alice"}, {"tenant", "t 1,x"}}},
    {"0af7651916cd43dd8448eb211c80319c", "b7ad6b7169203331", false, {}},
    {"00000000000000008448eb211c80319c", "0000000000000001", true, {{"k", "v"}}},
};
const std::vector<std::string> kProps = {"b3", "ot", "baggage", "tracecontext"};

std::shared_ptr<otel::TextMapPropagator> ours(const std::string& name) {
  if (name == "b3") return otel::NewB3Propagator();
  if (name == "ot") return otel::NewOTTracePropagator();
  if (name == "baggage") return otel::NewBaggagePropagator();
  return otel::NewTraceContextPropagator();
}

template <size_t N>
void hexInto(const std::string& s, std::array<uint8_t, N>& out) {
  for (size_t i = 0; i < N; ++i) out[i] = uint8_t(std::stoi(s.substr(2 * i, 2), nullptr, 16));
}

convoy::Context contextOf(const Ctx& c) {
  otel::SpanContext sc;
  hexInto(c.traceId, sc.traceId.bytes);
  hexInto(c.spanId, sc.spanId.bytes);
  sc.flags = c.sampled ? otel::kFlagSampled : 0;
  convoy::Context ctx = otel::ContextWithRemoteSpanContext(convoy::Background(), sc);
  std::vector<otel::BaggageMember> members;
  for (const auto& [k, v] : c.baggage) members.push_back({k, v, ""});
  if (!members.empty()) ctx = otel::ContextWithBaggage(ctx, otel::Baggage(members));
  return ctx;
}

json runOracle(const json& input) {
  TempDir dir;
  WriteFile(dir.file("cases.json"), input.dump());
  ChildProcess::Options po;
  po.captureStdout = true;
  auto proc = ChildProcess::Spawn(
      {"node", std::string(CONVOY_SOURCE_DIR) + "/tests/tracing/propagation_oracle.js", dir.file("cases.json")}, po);
  EXPECT_TRUE(proc.has_value());
  if (!proc) return {};
  auto line = (*proc)->ReadLine(std::chrono::seconds(60));
  EXPECT_TRUE(line.has_value()) << "the propagation oracle (node) gave no answer";
  return line ? json::parse(*line) : json{};
}

std::map<std::string, std::string> baggageOf(const convoy::Context& ctx) {
  std::map<std::string, std::string> out;
  for (const auto& m : otel::BaggageFromContext(ctx).Members()) out[m.key] = m.value;
  return out;
}

// What an extraction found, in one comparable form.
json found(const convoy::Context& ctx, bool withBaggage) {
  otel::SpanContext sc = otel::SpanContextFromContext(ctx);
  json j = {{"valid", sc.IsValid()},
            {"traceId", sc.IsValid() ? sc.traceId.String() : ""},
            {"spanId", sc.IsValid() ? sc.spanId.String() : ""},
            {"sampled", sc.IsValid() && sc.IsSampled()}};
  j["baggage"] = withBaggage ? json(baggageOf(ctx)) : json::object();
  return j;
}

json noSpan(json baggage) {
  return {{"valid", false}, {"traceId", ""}, {"spanId", ""}, {"sampled", false}, {"baggage", std::move(baggage)}};
}

TEST(PropagationOracle, BothWays) {
  json input = {{"inject", json::array()}, {"extract", json::array()}};
  std::vector<std::pair<std::string, const Ctx*>> injected;
  for (const auto& prop : kProps) {
    for (const auto& c : kContexts) {
      input["inject"].push_back({{"prop", prop}, {"traceId", c.traceId}, {"spanId", c.spanId},
                                 {"sampled", c.sampled}, {"baggage", c.baggage}});
      injected.emplace_back(prop, &c);
      otel::MapCarrier carrier;
      ours(prop)->Inject(contextOf(c), carrier);
      input["extract"].push_back({{"prop", prop}, {"headers", carrier.values}});
    }
  }
  // Headers that must not parse.
  const std::vector<std::pair<std::string, std::map<std::string, std::string>>> bad = {
      {"b3", {{"x-b3-traceid", "xyz"}, {"x-b3-spanid", "00f067aa0ba902b7"}}},
      {"tracecontext", {{"traceparent", "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7"}}},
      {"tracecontext", {{"traceparent", "ff-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01"}}},
      {"ot", {{"ot-tracer-traceid", "zz"}, {"ot-tracer-spanid", "00f067aa0ba902b7"}}},
  };
  for (const auto& [prop, headers] : bad) input["extract"].push_back({{"prop", prop}, {"headers", headers}});

  json out = runOracle(input);
  ASSERT_EQ(out["inject"].size(), injected.size());
  ASSERT_EQ(out["extract"].size(), input["extract"].size());

  // They extract what we injected.
  for (size_t i = 0; i < injected.size(); ++i) {
    const auto& [prop, c] = injected[i];
    const json& theirs = out["extract"][i];
    bool carriesSpan = prop != "baggage";
    json want = found(contextOf(*c), prop == "baggage" || prop == "ot");
    if (!carriesSpan) want = noSpan(want["baggage"]);
    if (prop == "ot") want["traceId"] = std::string(16, '0') + c->traceId.substr(16);  // the header carries 64 bits
    EXPECT_EQ(theirs, want) << prop << " " << c->traceId;
  }
  // We extract what they injected, from their keys and from CGI-form keys.
  auto cfg = tracing::briskotel::newConfig({});
  otel::SetTextMapPropagator(tracing::telemetry::DefaultPropagator());
  for (size_t i = 0; i < injected.size(); ++i) {
    const auto& [prop, c] = injected[i];
    otel::MapCarrier carrier;
    carrier.values = out["inject"][i].get<std::map<std::string, std::string>>();
    bool withBaggage = prop == "baggage" || prop == "ot";
    json mine = found(ours(prop)->Extract(convoy::Background(), carrier), withBaggage);
    json want = found(contextOf(*c), withBaggage);
    if (prop == "baggage") want = noSpan(want["baggage"]);
    if (prop == "ot") want["traceId"] = std::string(16, '0') + c->traceId.substr(16);
    EXPECT_EQ(mine, want) << prop << " " << c->traceId;
    // Injected forms agree byte for byte, except the baggage encoding and
    // the OT baggage headers, where only the decoded result is fixed.
    if (prop == "b3" || prop == "tracecontext") {
      otel::MapCarrier ourCarrier;
      ours(prop)->Inject(contextOf(*c), ourCarrier);
      EXPECT_EQ(ourCarrier.values, carrier.values) << prop;
    }

    if (prop == "baggage") continue;
    tracing::briskotel::TextMap cgi;
    for (const auto& [k, v] : carrier.values) {
      std::string key = k;
      for (char& ch : key) ch = ch == '-' ? '_' : char(std::toupper(static_cast<unsigned char>(ch)));
      cgi[key] = v;
    }
    auto [bag, sc] = tracing::briskotel::Extract(convoy::Background(), *cfg, cgi);
    EXPECT_EQ(sc.IsValid() ? sc.traceId.String() : "", want["traceId"].get<std::string>()) << "CGI " << prop;
    EXPECT_EQ(sc.IsSampled(), want["sampled"].get<bool>()) << "CGI " << prop;
  }
  for (size_t i = injected.size(); i < out["extract"].size(); ++i) {
    EXPECT_FALSE(out["extract"][i]["valid"].get<bool>());
    otel::MapCarrier carrier;
    carrier.values = input["extract"][i]["headers"].get<std::map<std::string, std::string>>();
    EXPECT_FALSE(otel::SpanContextFromContext(ours(input["extract"][i]["prop"].get<std::string>())->Extract(convoy::Background(), carrier))
                     .IsValid());
  }
  otel::SetTextMapPropagator(nullptr);
}

}  // namespace
