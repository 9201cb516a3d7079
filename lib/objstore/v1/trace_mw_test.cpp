#include "lib/objstore/v1/trace_mw.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "lib/objstore/v1/errors.h"
#include "lib/objstore/v1/testing/recording_tracer.h"

namespace objstore::v1 {
namespace {

using testing_::RecordingTracer;

orvttraceMiddleWare middleware() {
  return orvttraceMiddleWare{true, "plover.nox.noxapi", "dc1", "default", "resource.nox.bkt"};
}

TEST(TraceMiddleware, FailedCallsReportStatusOrBusinessCode) {
  auto tracer = std::make_shared<RecordingTracer>(true);
  tracing::SetGlobalTracer(tracer);
  auto mw = middleware();

  auto span = mw.doBefore(convoy::Background());
  ASSERT_NE(span, nullptr);
  mw.doAfter(span, convoy::Error::New("dial tcp: connection refused"), "10.0.0.1:80", "GetObject", 0, nullptr);
  auto s = tracer->Last();
  EXPECT_EQ(s.name, "resource.nox.bkt");
  EXPECT_FALSE(s.settings.emitSpanLog);
  EXPECT_TRUE(s.settings.emitSpanMetrics);
  EXPECT_EQ(s.tags["isError"], "true");
  EXPECT_EQ(s.tags["statusCode"], "100");
  EXPECT_EQ(s.tags.count("businessStatusCode"), 0u);
  EXPECT_EQ(s.tags["toCluster"], "default");
  EXPECT_EQ(s.tags["toDc"], "dc1");
  EXPECT_EQ(s.tags["toAddr"], "10.0.0.1:80");
  EXPECT_EQ(s.tags["toMethod"], "GetObject");
  EXPECT_EQ(s.tags["serviceType"], "nox");
  EXPECT_TRUE(s.finished);

  span = mw.doBefore(convoy::Background());
  mw.doAfter(span, DecodeErr(404, {}, "", "h:1"), "h:1", "HeadObject", 0, nullptr);
  s = tracer->Last();
  EXPECT_EQ(s.tags["businessStatusCode"], "404");
  EXPECT_EQ(s.tags.count("statusCode"), 0u);

  convoy::http::Response reply;
  reply.StatusCode = 200;
  reply.header.Set("Content-Length", "42");
  reply.header.Set("X-Nox-Request-Id", "rid-7");
  span = mw.doBefore(convoy::Background());
  mw.doAfter(span, {}, "h:1", "PutObject", 5, &reply);
  s = tracer->Last();
  EXPECT_EQ(s.tags["isError"], "false");
  EXPECT_EQ(s.tags.count("statusCode"), 0u);
  EXPECT_EQ(s.tags["sendSize"], "5");
  EXPECT_EQ(s.tags["recvSize"], "42");
  EXPECT_EQ(s.tags["component"], "gonox");
  EXPECT_EQ(s.tags["reqID"], "rid-7");
  tracing::SetGlobalTracer(nullptr);
}

TEST(TraceMiddleware, UnsampledSpansGetNoComponentButArePostTracedOnFailure) {
  auto tracer = std::make_shared<RecordingTracer>(false);
  tracing::SetGlobalTracer(tracer);
  auto mw = middleware();
  convoy::http::Response reply;
  reply.StatusCode = 200;
  reply.header.Set("X-Nox-Request-Id", "rid-8");
  auto span = mw.doBefore(convoy::Background());
  mw.doAfter(span, {}, "h:1", "GetObject", 0, &reply);
  auto s = tracer->Last();
  EXPECT_EQ(s.tags.count("component"), 0u);
  EXPECT_EQ(s.tags.count("reqID"), 0u);
  EXPECT_EQ(s.tags["toAddr"], "h:1");
  EXPECT_FALSE(s.postTraced);

  span = mw.doBefore(convoy::Background());
  mw.doAfter(span, convoy::Error::New("x"), "h:1", "GetObject", 0, nullptr);
  EXPECT_TRUE(tracer->Last().postTraced);

  mw.traceSwitch = false;
  EXPECT_EQ(mw.doBefore(convoy::Background()), nullptr);
  tracing::SetGlobalTracer(nullptr);
}

}  // namespace
}  // namespace objstore::v1
