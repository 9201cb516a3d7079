// The trace-context headers over a real HTTP hop, both ways: our client's
// injected request read by a Python peer, and Python's own HTTP client read
// by a loopback server that extracts the context.
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "lib/platform/context.h"
#include "lib/platform/http/body.h"
#include "lib/platform/http/client.h"
#include "lib/storagecore/trace/propagation.h"
#include "tests/harness/process.h"
#include "tests/harness/python_fake.h"

namespace storagecore::trace {
namespace {

namespace hs = convoy::tests::harness;

TEST(TraceHTTPTest, InjectedRequestFollowsTheWireRules) {
  auto fake = hs::PythonFake::Start("tests/fakes/trace_headers.py");
  ASSERT_TRUE(fake.has_value()) << fake.error().Text();
  auto tracer = NewTracer("svc");
  auto span = AsSpan(tracer->StartSpan("put"));
  span->SetBaggageItem("Zone", "z1");
  std::dynamic_pointer_cast<SpanContext>(span->Context())->setBaggageItem("multi", {"a", "b"});
  span->AppendRPCTrackLog({"get:3"});

  convoy::http::Request req;
  req.url = "http://127.0.0.1:" + std::to_string((*fake)->port()) + "/obj";
  ASSERT_FALSE(span->InjectWithHTTPHeader(req));
  convoy::http::Client client;
  auto resp = client.Do(convoy::Background(), std::move(req));
  ASSERT_TRUE(resp.has_value()) << resp.error().Text();
  ASSERT_EQ((*resp)->StatusCode, 200);
  auto body = convoy::http::ReadAll(*(*resp)->Body);
  ASSERT_TRUE(body.has_value());
  auto j = nlohmann::json::parse(*body);
  EXPECT_TRUE(j["problems"].empty()) << j.dump();
  EXPECT_EQ(j["traceid"], span->TraceID());
  EXPECT_EQ(j["spanid"].get<uint64_t>(), static_cast<uint64_t>(std::dynamic_pointer_cast<SpanContext>(span->Context())->SpanID()));
  EXPECT_EQ(j["baggage"], (nlohmann::json{{"zone", "z1"}, {"multi", "a,b"}}));
}

TEST(TraceHTTPTest, MixedCaseHeadersFromAnotherClientExtract) {
  auto tracer = NewTracer("svc");
  struct Seen {
    std::mutex mu;
    std::string traceID;
    uint64_t spanID = 0;
    SpanContext::Baggage baggage;
    uint64_t childParent = 0;
    std::string childTrace;
    std::string err;
  } seen;

  httplib::Server srv;
  srv.Get("/extract", [&](const httplib::Request& r, httplib::Response& w) {
    convoy::http::Header h;
    for (const auto& [k, v] : r.headers) h.Add(k, v);
    opentracing::HTTPHeadersCarrier carrier(h);
    auto got = tracer->Extract(opentracing::Format::HTTPHeaders, carrier);
    std::lock_guard lk(seen.mu);
    if (!got) {
      seen.err = got.error().Text();
      w.status = 400;
      return;
    }
    auto sc = std::dynamic_pointer_cast<SpanContext>(*got);
    seen.traceID = sc->TraceID();
    seen.spanID = sc->SpanID();
    sc->ForeachBaggageItems([&](const std::string& k, const std::vector<std::string>& v) {
      seen.baggage[k] = v;
      return true;
    });
    auto child = AsSpan(tracer->StartSpan("serve", {opentracing::ChildOf(*got)}));
    seen.childParent = std::dynamic_pointer_cast<SpanContext>(child->Context())->ParentID();
    seen.childTrace = child->TraceID();
    w.set_content("ok", "text/plain");
  });
  const int port = srv.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  // Bound and listening already: the client's connection waits in the backlog.
  std::jthread serving([&] { srv.listen_after_bind(); });

  hs::ChildProcess::Options o;
  o.captureStdout = true;
  auto client = hs::ChildProcess::Spawn(
      {"/usr/bin/python3", std::string(CONVOY_SOURCE_DIR) + "/tests/fakes/trace_headers.py", "send", std::to_string(port)}, o);
  ASSERT_TRUE(client.has_value()) << client.error().Text();
  auto line = (*client)->ReadLine(std::chrono::seconds(60));
  srv.stop();
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, "200 ok");

  std::lock_guard lk(seen.mu);
  EXPECT_EQ(seen.err, "");
  EXPECT_EQ(seen.traceID, "trace-abc");
  EXPECT_EQ(seen.spanID, 255u);
  EXPECT_EQ(seen.baggage, (SpanContext::Baggage{{"user-id", {"u1"}}, {"zone", {"z1,z2"}}}));
  EXPECT_EQ(seen.childTrace, "trace-abc");
  EXPECT_EQ(seen.childParent, 255u);
}

}  // namespace
}  // namespace storagecore::trace
