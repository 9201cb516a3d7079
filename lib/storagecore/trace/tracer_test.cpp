#include "lib/storagecore/trace/tracer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lib/storagecore/trace/propagation.h"
#include "lib/storagecore/trace/span_impl.h"
#include "lib/storagecore/trace/trace_test_util.h"
#include "lib/storagecore/startup.h"

namespace storagecore::trace {
namespace {

using opentracing::ChildOf;
using opentracing::FollowsFrom;

std::shared_ptr<SpanContext> ctxOf(const std::shared_ptr<opentracing::Span>& s) {
  return std::dynamic_pointer_cast<SpanContext>(s->Context());
}

spanImpl& impl(const std::shared_ptr<opentracing::Span>& s) { return dynamic_cast<spanImpl&>(*s); }

class TracerTest : public ::testing::Test {
 protected:
  std::shared_ptr<Tracer> tracer_ = NewTracer("svc");
};

TEST_F(TracerTest, RootSpanStartsANewTrace) {
  auto s = tracer_->StartSpan("root");
  auto sc = ctxOf(s);
  EXPECT_EQ(sc->TraceID().size(), 16u);
  EXPECT_NE(sc->SpanID(), 0u);
  EXPECT_EQ(sc->ParentID(), 0u);
  EXPECT_TRUE(impl(s).RootSpan());
  EXPECT_TRUE(impl(s).References().empty());
  int items = 0;
  sc->ForeachBaggageItems([&](auto&, auto&) { return ++items > 0; });
  EXPECT_EQ(items, 0);
}

TEST_F(TracerTest, ChildOfCopiesBaggageAndKeepsTheReference) {
  auto parent = tracer_->StartSpan("parent");
  parent->SetBaggageItem("user", "u1");
  AsSpan(parent)->AppendRPCTrackLog({"list:3"});
  auto child = tracer_->StartSpan("child", {ChildOf(parent->Context())});
  auto pc = ctxOf(parent), cc = ctxOf(child);
  EXPECT_EQ(cc->TraceID(), pc->TraceID());
  EXPECT_EQ(cc->ParentID(), pc->SpanID());
  EXPECT_NE(cc->SpanID(), pc->SpanID());
  EXPECT_FALSE(impl(child).RootSpan());
  EXPECT_EQ(child->BaggageItem("user"), "u1");
  EXPECT_EQ(cc->trackLogs(), std::vector<std::string>{"list:3"});
  ASSERT_EQ(impl(child).References().size(), 1u);
  EXPECT_EQ(impl(child).References()[0].ReferencedContext, parent->Context());

  // Copies: later changes on one side do not show on the other.
  pc->setBaggageItem("user", {"u2"});
  EXPECT_EQ(child->BaggageItem("user"), "u1");
}

TEST_F(TracerTest, ReferenceWalk) {
  auto a = tracer_->StartSpan("a"), b = tracer_->StartSpan("b"), c = tracer_->StartSpan("c"),
       d = tracer_->StartSpan("d");
  auto other = opentracing::NoopTracer().StartSpan("other");
  auto baggageOnly = std::make_shared<SpanContext>("", 0, 0, SpanContext::Baggage{{"k", {"v"}}});
  struct Case {
    const char* name;
    std::vector<opentracing::SpanReference> refs;
    std::shared_ptr<SpanContext> parent;  // null: a new trace
    size_t kept;
  };
  const Case cases[] = {
      {"follows A, B, child C, D", {FollowsFrom(a->Context()), FollowsFrom(b->Context()), ChildOf(c->Context()), ChildOf(d->Context())}, ctxOf(c), 4},
      {"follows only", {FollowsFrom(a->Context()), FollowsFrom(b->Context())}, ctxOf(b), 2},
      {"another tracer's context", {ChildOf(other->Context())}, nullptr, 0},
      {"empty context", {ChildOf(std::make_shared<SpanContext>())}, nullptr, 0},
      {"baggage only", {ChildOf(baggageOnly)}, nullptr, 0},
  };
  for (const auto& c : cases) {
    std::vector<opentracing::StartSpanOption> opts(c.refs.begin(), c.refs.end());
    auto s = tracer_->StartSpanWithOptions("s", opts);
    auto sc = ctxOf(s);
    EXPECT_EQ(impl(s).References().size(), c.kept) << c.name;
    if (c.parent) {
      EXPECT_EQ(sc->ParentID(), c.parent->SpanID()) << c.name;
      EXPECT_EQ(sc->TraceID(), c.parent->TraceID()) << c.name;
    } else {
      EXPECT_EQ(sc->ParentID(), 0u) << c.name;
      EXPECT_EQ(sc->TraceID().size(), 16u) << c.name;
    }
  }
  // A baggage-only parent passes its baggage on although it starts no trace.
  auto s = tracer_->StartSpan("s", {ChildOf(baggageOnly)});
  EXPECT_EQ(s->BaggageItem("k"), "v");
}

TEST_F(TracerTest, TrackLinesReachDirectReferencesOnly) {
  auto grand = tracer_->StartSpan("grand");
  auto parent = AsSpan(tracer_->StartSpan("parent", {ChildOf(grand->Context())}));
  auto child = AsSpan(tracer_->StartSpan("child", {ChildOf(parent->Context())}));
  child->AppendRPCTrackLog({"c"});
  parent->AppendRPCTrackLog({"p"});
  EXPECT_EQ(ctxOf(grand)->trackLogs(), std::vector<std::string>{"p"});
  EXPECT_EQ(parent->TrackLog(), (std::vector<std::string>{"c", "p"}));
  EXPECT_EQ(child->TrackLog(), std::vector<std::string>{"c"});

  child->SetBaggageItem("k", "v1");
  child->SetBaggageItem("k", "v2");
  EXPECT_EQ(parent->BaggageItem("k"), "v2");
  EXPECT_EQ(child->BaggageItem("k"), "v2");
  EXPECT_EQ(grand->BaggageItem("k"), "");
}

TEST_F(TracerTest, TrackLineForm) {
  struct Case {
    convoy::Duration d;
    convoy::Error err;
    std::string want;
  };
  const std::string err40 = "0123456789012345678901234567890123456789";
  const Case cases[] = {
      {std::chrono::microseconds(999), {}, "get"},
      {std::chrono::microseconds(1500), {}, "get:1"},
      {std::chrono::seconds(2), {}, "get:2000"},
      {std::chrono::microseconds(1500), convoy::Error::New(err40), "get:1/" + err40.substr(0, 32)},
      {std::chrono::nanoseconds(0), convoy::Error::New("eof"), "get/eof"},
  };
  for (const auto& c : cases) {
    auto s = AsSpan(tracer_->StartSpan("s"));
    s->AppendTrackLogWithDuration("get", c.d, c.err);
    EXPECT_EQ(s->TrackLog(), std::vector<std::string>{c.want});
  }
  auto s = AsSpan(tracer_->StartSpan("s"));
  s->AppendTrackLog("put", convoy::RealClock().Now() - std::chrono::seconds(3), {});
  ASSERT_EQ(s->TrackLog().size(), 1u);
  EXPECT_TRUE(s->TrackLog()[0].starts_with("put:")) << s->TrackLog()[0];
}

TEST_F(TracerTest, SpanStateTagsLogsAndFinish) {
  auto start = convoy::TimePoint(std::chrono::seconds(1000));
  auto s = AsSpan(tracer_->StartSpan("op", {opentracing::StartTime(start), Tags{{"a", int64_t(1)}}}));
  EXPECT_EQ(s->GetTags().at("a"), opentracing::Value(int64_t(1)));
  s->SetOperationName("op2").SetTag("b", std::string("x"));
  EXPECT_EQ(s->OperationName(), "op2");
  EXPECT_EQ(s->GetTags().size(), 2u);
  EXPECT_TRUE(AsSpan(tracer_->StartSpan("bare"))->GetTags().empty());

  s->LogKVs("k", 1, "t", "x");
  s->LogKVs("odd");
  auto logs = s->Logs();
  ASSERT_EQ(logs.size(), 2u);
  ASSERT_EQ(logs[0].Fields.size(), 2u);
  EXPECT_EQ(logs[0].Fields[0].Key(), "k");
  EXPECT_EQ(logs[0].Fields[0].FieldType(), opentracing::Field::Type::Int64);
  ASSERT_EQ(logs[1].Fields.size(), 2u);
  EXPECT_EQ(logs[1].Fields[0].Key(), "error");
  EXPECT_EQ(logs[1].Fields[1].ValueString(), "LogKV");

  opentracing::FinishOptions fo;
  fo.FinishTime = start + std::chrono::seconds(2);
  fo.BulkLogData.push_back({start, "evt", std::string("p")});
  s->FinishWithOptions(fo);
  EXPECT_EQ(impl(s).Duration(), std::chrono::seconds(2));
  ASSERT_EQ(s->Logs().size(), 3u);
  EXPECT_EQ(s->Logs()[2].Fields[0].ValueString(), "evt");
  EXPECT_EQ(s->Logs()[2].Fields[1].Key(), "payload");

  s->SetTraceID("abc");
  auto sc = ctxOf(s);
  EXPECT_EQ(s->TraceID(), "abc");
  EXPECT_EQ(s->String(), "abc:" + sc->SpanID().String());
  auto fixed = AsSpan(tracer_->StartSpan("f", {ChildOf(std::make_shared<SpanContext>("abc", 255, 0))}));
  fixed->SetTraceID("abc");
  EXPECT_EQ(fixed->String().substr(0, 4), "abc:");
}

TEST(TagsTest, SliceAndJSON) {
  Tags t{{"b", std::string("x")}, {"a", int64_t(1)}, {"c", true}, {"d", 1.5}};
  auto sl = t.ToSlice();
  std::sort(sl.begin(), sl.end());
  EXPECT_EQ(sl, (std::vector<std::string>{"a:1", "b:x", "c:true", "d:1.5"}));
  EXPECT_EQ(t.Marshal().value(), R"({"a":1,"b":"x","c":true,"d":1.5})");
  Tags bad{{"k", std::string("\xff")}};
  EXPECT_FALSE(bad.Marshal().has_value());
}

TEST(NewTracerTest, MaxLogsPerSpan) {
  EXPECT_EQ(NewTracer("s")->GetOptions().maxLogsPerSpan, 50);
  EXPECT_EQ(NewTracer("s", {[](Tracer& t) { t.MutableOptions().maxLogsPerSpan = 0; }})->GetOptions().maxLogsPerSpan, 50);
  EXPECT_EQ(NewTracer("s", {[](Tracer& t) { t.MutableOptions().maxLogsPerSpan = 7; }})->GetOptions().maxLogsPerSpan, 7);
}

class SpanLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::Init();
    sink_ = std::make_shared<testing::CapturedLog>();
    log::Default().SetOutput(sink_);
    log::Default().SetOutputLevel(log::LevelWarn);
  }
  void TearDown() override {
    log::Default().SetOutput(log::StderrWriter());
    log::Default().SetOutputLevel(log::LevelInfo);
  }
  std::shared_ptr<testing::CapturedLog> sink_;
  std::shared_ptr<Tracer> tracer_ = NewTracer("svc");
};

TEST_F(SpanLogTest, LinesCarryTheSpanAndTheCallerPosition) {
  auto s = AsSpan(tracer_->StartSpan("op"));
  s->Println("quiet");
  s->Infof("quiet %d", 1);
  s->LogPrint(6, "x");
  s->LogPrint(-1, "x");
  EXPECT_EQ(sink_->Text(), "");

  const int line = __LINE__ + 1;
  s->Warn("disk", "slow");
  std::string want = "[WARN] tracer_test.cpp:" + std::to_string(line) + " [" + s->String() + "] disk slow\n";
  EXPECT_NE(sink_->Text().find(want), std::string::npos) << sink_->Text();
  sink_->Clear();
  s->LogPrintf(3, "code %d", 7);
  EXPECT_NE(sink_->Text().find("[ERROR] tracer_test.cpp:"), std::string::npos);
  EXPECT_NE(sink_->Text().find("] code 7\n"), std::string::npos);
}

TEST_F(SpanLogTest, PanicThrowsWithTheSpanInFront) {
  auto s = AsSpan(tracer_->StartSpan("op"));
  log::Default().SetOutputLevel(log::LevelFatal);  // filtered, still thrown
  try {
    s->Panicf("bad %s", "state");
    FAIL() << "no throw";
  } catch (const log::PanicError& e) {
    EXPECT_EQ(std::string(e.what()), s->String() + " -> bad state");
  }
  EXPECT_EQ(sink_->Text(), "");
}

TEST(SpanFatalDeathTest, WritesItsLineAndExits1) {
  auto s = AsSpan(NewTracer("svc")->StartSpan("op"));
  EXPECT_EXIT(
      {
        log::Init();
        s->Fatalf("gone %d", 1);
      },
      ::testing::ExitedWithCode(1), "\\[FATAL\\] tracer_test.cpp:[0-9]+ \\[[0-9a-f]{16}:[0-9a-f]{16}\\] gone 1");
}

TEST(TraceStartupTest, GlobalTracerIsTheStorageTracer) {
  storagecore::Init();
  auto t = std::dynamic_pointer_cast<Tracer>(opentracing::GlobalTracer());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->ServiceName(), "convoy_storagecore_trace_test");
  EXPECT_TRUE(ProcessIdentity().starts_with("convoy_storagecore_trace_test (linux/amd64; ")) << ProcessIdentity();
  EXPECT_TRUE(ProcessIdentity().ends_with("/" + std::to_string(getpid()))) << ProcessIdentity();
}

// Many tasks start children of one parent, set baggage, add lines and inject
// at once; the parent's track log stays bounded.
TEST(TracerConcurrencyTest, SharedParent) {
  auto tracer = NewTracer("svc");
  auto parent = tracer->StartSpan("parent");
  parent->SetBaggageItem("seed", "1");
  auto pc = ctxOf(parent);
  std::atomic<size_t> maxSeen{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 16; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; i++) {
        auto child = AsSpan(tracer->StartSpan("c", {ChildOf(parent->Context())}));
        child->SetBaggageItem("k" + std::to_string(t), std::to_string(i));
        child->AppendTrackLogWithDuration("put", std::chrono::milliseconds(i), {});
        opentracing::TextMapCarrier m;
        ASSERT_FALSE(tracer->Inject(*child->Context(), opentracing::Format::TextMap, m));
        if (i % 25 == 0) {
          size_t n = pc->trackLogs().size();
          size_t prev = maxSeen.load();
          while (n > prev && !maxSeen.compare_exchange_weak(prev, n)) {
          }
        }
        child->Finish();
      }
    });
  }
  threads.clear();
  EXPECT_LE(maxSeen.load(), kTrackLogMax);
  EXPECT_LE(pc->trackLogs().size(), kTrackLogMax);
  EXPECT_EQ(parent->BaggageItem("k0"), "299");
}

}  // namespace
}  // namespace storagecore::trace
