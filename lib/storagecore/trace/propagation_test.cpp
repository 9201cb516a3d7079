#include "lib/storagecore/trace/propagation.h"

#include <gtest/gtest.h>

#include "lib/storagecore/trace/span_impl.h"

namespace storagecore::trace {
namespace {

using opentracing::Format;

std::shared_ptr<SpanContext> ours(const std::shared_ptr<opentracing::SpanContext>& sc) {
  return std::dynamic_pointer_cast<SpanContext>(sc);
}

class PropagationTest : public ::testing::Test {
 protected:
  std::shared_ptr<Tracer> tracer_ = NewTracer("svc");
};

TEST_F(PropagationTest, TextMapRoundTrip) {
  auto s = AsSpan(tracer_->StartSpan("op"));
  s->SetBaggageItem("User-Id", "u1");
  ours(s->Context())->setBaggageItem("multi", {"a", "b"});
  s->AppendRPCTrackLog({"get:1"});
  opentracing::TextMapCarrier m;
  ASSERT_FALSE(tracer_->Inject(*s->Context(), Format::TextMap, m));
  EXPECT_EQ(m.Map().size(), 4u);
  EXPECT_EQ(m.Map().at("x-tracer-spanid"), ours(s->Context())->SpanID().String());
  EXPECT_EQ(m.Map().at("x-baggage-multi"), "a,b");
  EXPECT_EQ(m.Map().count("x-baggage-internal-baggage-key-tracklog"), 0u);

  auto back = tracer_->Extract(Format::TextMap, m);
  ASSERT_TRUE(back.has_value());
  auto sc = ours(*back);
  EXPECT_EQ(sc->TraceID(), s->TraceID());
  EXPECT_EQ(sc->SpanID(), ours(s->Context())->SpanID());
  EXPECT_EQ(sc->ParentID(), 0u);
  EXPECT_EQ(sc->baggageItem("user-id"), std::vector<std::string>{"u1"});
  EXPECT_EQ(sc->baggageItem("multi"), std::vector<std::string>{"a,b"});
  EXPECT_TRUE(sc->trackLogs().empty());
}

TEST_F(PropagationTest, ExtractionCases) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> headers;
    convoy::Error err;  // empty: a context
    uint64_t spanID;
  };
  const Case cases[] = {
      {"padded", {{"x-tracer-traceid", "t"}, {"x-tracer-spanid", "00000000000000ff"}}, {}, 255},
      {"upper", {{"X-Tracer-TraceId", "t"}, {"X-TRACER-SPANID", "FF"}}, {}, 255},
      {"max", {{"x-tracer-traceid", "t"}, {"x-tracer-spanid", "ffffffffffffffff"}}, {}, UINT64_MAX},
      {"0x", {{"x-tracer-traceid", "t"}, {"x-tracer-spanid", "0x10"}}, opentracing::ErrSpanContextCorrupted, 0},
      {"sign", {{"x-tracer-traceid", "t"}, {"x-tracer-spanid", "-1"}}, opentracing::ErrSpanContextCorrupted, 0},
      {"empty", {{"x-tracer-traceid", "t"}, {"x-tracer-spanid", ""}}, opentracing::ErrSpanContextCorrupted, 0},
      {"17 digits", {{"x-tracer-traceid", "t"}, {"x-tracer-spanid", "1ffffffffffffffff"}}, opentracing::ErrSpanContextCorrupted, 0},
      {"trace id alone", {{"x-tracer-traceid", "t"}}, opentracing::ErrSpanContextCorrupted, 0},
      {"baggage only", {{"x-baggage-k", "v"}}, opentracing::ErrSpanContextNotFound, 0},
      {"nothing", {{"other", "v"}}, opentracing::ErrSpanContextNotFound, 0},
  };
  for (const auto& c : cases) {
    opentracing::TextMapCarrier m(c.headers);
    auto got = tracer_->Extract(Format::HTTPHeaders, m);
    if (c.err) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_TRUE(convoy::Is(got.error(), c.err)) << c.name << ": " << got.error().Text();
    } else {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
      EXPECT_EQ(ours(*got)->SpanID(), c.spanID) << c.name;
    }
  }
}

TEST_F(PropagationTest, TwoTraceIDsGiveAnInvalidContextWhoseChildStartsANewTrace) {
  MD md{{"x-tracer-traceid", {"t1", "t2"}}, {"x-baggage-k", {"v"}}};
  GRPCMetaDataCarrier carrier(md);
  auto got = tracer_->Extract(FormatGRPCMetadata, carrier);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(ours(*got)->TraceID(), "t2");
  EXPECT_FALSE(ours(*got)->IsValid());
  auto child = AsSpan(tracer_->StartSpan("c", {opentracing::ChildOf(*got)}));
  EXPECT_NE(child->TraceID(), "t2");
  EXPECT_EQ(ours(child->Context())->ParentID(), 0u);
  EXPECT_EQ(child->BaggageItem("k"), "v");
}

TEST_F(PropagationTest, GRPCMetadataAppends) {
  auto s = AsSpan(tracer_->StartSpan("op"));
  s->SetBaggageItem("Zone", "z1");
  MD md;
  ASSERT_FALSE(s->InjectWithGRPCHeader(md));
  ASSERT_FALSE(s->InjectWithGRPCHeader(md));
  EXPECT_EQ(md.at("x-tracer-traceid").size(), 2u);
  EXPECT_EQ(md.at("x-baggage-zone").size(), 2u);  // keys lower-cased
  EXPECT_EQ(std::get<std::string>(s->GetTags().at("span.kind")), "client");

  int seen = 0;
  GRPCMetaDataCarrier carrier(md);
  ASSERT_FALSE(carrier.ForeachKey([&](std::string_view k, std::string_view) {
    if (k.starts_with("x-tracer-")) seen++;
    return convoy::Error{};
  }));
  EXPECT_EQ(seen, 4);
  auto got = tracer_->Extract(FormatGRPCMetadata, carrier);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(ours(*got)->SpanID(), ours(s->Context())->SpanID());

  auto stop = convoy::Error::New("stop");
  EXPECT_EQ(carrier.ForeachKey([&](std::string_view, std::string_view) { return stop; }), stop);
}

class failingReader : public opentracing::TextMapReader {
 public:
  convoy::Error ForeachKey(const std::function<convoy::Error(std::string_view, std::string_view)>& h) const override {
    CONVOY_TRY(h("x-tracer-traceid", "t"));
    return err;
  }
  convoy::Error err = convoy::Error::New("carrier broke");
};

TEST_F(PropagationTest, CarrierIterationErrorIsPassedOn) {
  failingReader r;
  EXPECT_EQ(tracer_->Extract(Format::TextMap, r).error(), r.err);
}

class writerOnly : public opentracing::TextMapWriter {
 public:
  convoy::Error Set(std::string_view, std::string_view) override { return {}; }
};

TEST_F(PropagationTest, RefusedFormatsCarriersAndContexts) {
  auto s = tracer_->StartSpan("op");
  opentracing::TextMapCarrier m;
  writerOnly w;
  EXPECT_EQ(tracer_->Inject(*s->Context(), Format::Binary, m), opentracing::ErrUnsupportedFormat);
  EXPECT_EQ(tracer_->Extract(Format::Binary, m).error(), opentracing::ErrUnsupportedFormat);
  EXPECT_EQ(tracer_->Inject(*s->Context(), Format{7}, m), opentracing::ErrUnsupportedFormat);
  EXPECT_EQ(tracer_->Extract(Format::TextMap, w).error(), opentracing::ErrInvalidCarrier);
  opentracing::Carrier bare;
  EXPECT_EQ(tracer_->Inject(*s->Context(), Format::TextMap, bare), opentracing::ErrInvalidCarrier);
  auto other = opentracing::NoopTracer().StartSpan("x");
  EXPECT_EQ(tracer_->Inject(*other->Context(), Format::TextMap, m), opentracing::ErrInvalidSpanContext);
  EXPECT_TRUE(m.Map().empty());
}

TEST_F(PropagationTest, HTTPHeaderInjectionTagsEvenWhenItFails) {
  auto s = AsSpan(tracer_->StartSpan("op"));
  convoy::http::Request req;
  req.method = "PUT";
  ASSERT_FALSE(s->InjectWithHTTPHeader(req));
  EXPECT_EQ(req.header.Get("x-tracer-spanid"), ours(s->Context())->SpanID().String());
  opentracing::HTTPHeadersCarrier hc(req.header);
  auto got = tracer_->Extract(Format::HTTPHeaders, hc);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(ours(*got)->TraceID(), s->TraceID());

  EXPECT_EQ(std::get<std::string>(s->GetTags().at("span.kind")), "client");
  EXPECT_EQ(std::get<std::string>(s->GetTags().at("http.method")), "PUT");
}

}  // namespace
}  // namespace storagecore::trace
