#include "lib/metrics/flat_message.h"

#include <gtest/gtest.h>

#include <cstring>

#include "lib/env/stdlog.h"

namespace metrics::flat {
namespace {

// A reader of the wire layout, written from the format description.
struct Reader {
  std::string_view b;
  size_t pos = 0;
  uint32_t u32() {
    uint32_t v = DecodeUint32(b.substr(pos));
    pos += 4;
    return v;
  }
  int8_t i8() { return static_cast<int8_t>(b[pos++]); }
  int64_t i64() {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = (v << 8) | static_cast<unsigned char>(b[pos + static_cast<size_t>(i)]);
    pos += 8;
    return static_cast<int64_t>(v);
  }
  std::string str() {
    uint32_t n = u32();
    std::string s(b.substr(pos, n));
    pos += n;
    return s;
  }
};

struct Series {
  uint32_t hash;
  std::vector<std::string> tags;
  std::vector<double> values;
};
struct Section {
  uint32_t length, count;
  int8_t type;
  uint32_t hash;
  std::string name;
  std::vector<std::pair<std::string, int8_t>> fields;
  std::vector<Series> series;
};
struct Decoded {
  int64_t magic;
  int8_t version;
  uint32_t offset, len;
  int8_t compress;
  uint32_t compressLen;
  int64_t ts;
  uint32_t flags, metrics;
  std::string tenant, account, project, sdk;
  std::vector<Section> sections;
};

Decoded decode(std::string_view wire) {
  Reader r{wire};
  Decoded d;
  d.magic = r.i64();
  d.version = r.i8();
  d.offset = r.u32();
  d.len = r.u32();
  d.compress = r.i8();
  d.compressLen = r.u32();
  d.ts = r.i64();
  d.flags = r.u32();
  d.metrics = r.u32();
  d.tenant = r.str();
  d.account = r.str();
  d.project = r.str();
  d.sdk = r.str();
  EXPECT_EQ(r.pos, d.offset);
  EXPECT_EQ(wire.size(), d.offset + d.len);
  for (uint32_t m = 0; m < d.metrics; m++) {
    size_t start = r.pos;
    Section s;
    s.length = r.u32();
    s.count = r.u32();
    s.type = r.i8();
    s.hash = r.u32();
    s.name = r.str();
    uint32_t nf = r.u32();
    for (uint32_t i = 0; i < nf; i++) {
      std::string n = r.str();
      s.fields.emplace_back(n, r.i8());
    }
    for (uint32_t i = 0; i < s.count; i++) {
      Series x;
      x.hash = r.u32();
      uint32_t ns = r.u32();
      for (uint32_t k = 0; k < ns; k++) x.tags.push_back(r.str());
      uint32_t nv = r.u32();
      for (uint32_t k = 0; k < nv; k++) {
        EXPECT_EQ(r.u32(), 8u);
        int64_t bits = r.i64();
        double v;
        std::memcpy(&v, &bits, 8);
        x.values.push_back(v);
      }
      s.series.push_back(x);
    }
    EXPECT_EQ(r.pos - start, s.length) << s.name;
    d.sections.push_back(s);
  }
  EXPECT_EQ(r.pos, wire.size());
  return d;
}

std::vector<double> vals(size_t n) { return std::vector<double>(n, 1.5); }

TEST(FlatMessage, EmptyMessageEncodesNothing) {
  auto m = NewFlatMessage();
  Buffer out = "keep";
  ASSERT_TRUE(m->Encode(out));
  EXPECT_EQ(out, "keep");
  EXPECT_EQ(m->Size(), 0u);
}

TEST(FlatMessage, HeaderAndSections) {
  auto m = NewFlatMessage({WithProperties({"tenant", "t1", "account_id", "acc", "sdk", "v4", "other", "x"})});
  m->SetTimestamp(convoy::TimePoint(std::chrono::milliseconds(1700000000999)));
  ASSERT_FALSE(m->AppendMetric("m", 1, {}, {}));  // no series: length 22
  ASSERT_FALSE(m->AppendMetric("cpu", 7, {{"a", 1}, {"b", 2}, {"c", 3}}, {}));
  Tags t{{"z", "9"}, {"k", "v"}};
  ASSERT_FALSE(m->AppendRawMeasurement(t, false, {}, std::vector<double>{1, 2, 3}));
  EXPECT_EQ(m->GetMetricCount(), 2);
  EXPECT_EQ(m->GetSeriesCount(), 1);
  size_t size = m->Size();
  Buffer out;
  ASSERT_TRUE(m->Encode(out));
  EXPECT_EQ(out.size(), size);
  EXPECT_EQ(out.substr(0, 8), "2scirtem");
  Decoded d = decode(out);
  EXPECT_EQ(d.magic, kMagicCode);
  EXPECT_EQ(d.version, 3);
  EXPECT_EQ(d.offset, 54u + 2 + 3 + 2);
  EXPECT_EQ(d.ts, 1700000000);
  EXPECT_EQ(d.flags, 3u);
  EXPECT_EQ(d.tenant, "t1");
  EXPECT_EQ(d.account, "acc");
  EXPECT_EQ(d.sdk, "v4");
  ASSERT_EQ(d.sections.size(), 2u);
  EXPECT_EQ(d.sections[0].length, 22u);
  EXPECT_EQ(d.sections[0].count, 0u);
  EXPECT_EQ(d.sections[0].hash, Fnv32a({"m"}));
  EXPECT_EQ(d.sections[1].type, 7);
  EXPECT_EQ(d.sections[1].fields.size(), 3u);
  EXPECT_EQ(d.sections[1].series[0].tags, (std::vector<std::string>{"k", "v", "z", "9"}));
  EXPECT_EQ(d.sections[1].series[0].hash, Fnv32aTags(Tags{{"k", "v"}, {"z", "9"}}));
  EXPECT_EQ(d.sections[1].series[0].values, (std::vector<double>{1, 2, 3}));

  // Encoding twice is refused (the header would be appended again).
  Buffer again;
  EXPECT_EQ(m->Encode(again).error(), ErrMetricHeaderMissing);
  EXPECT_TRUE(again.empty());
}

TEST(FlatMessage, FieldAndValueLimits) {
  struct Case {
    MType type;
    size_t fields, values;
    convoy::Error want;
  };
  const Case cases[] = {
      {5, 0, 10, {}},  {5, 0, 9, ErrFieldCountNotMatch}, {5, 0, 11, ErrFieldCountNotMatch},
      {6, 3, 3, {}},   {6, 3, 2, ErrFieldCountNotMatch}, {7, 3, 3, {}},
      {8, 0, 3, {}},   {8, 0, 4, ErrFieldCountNotMatch}, {3, 0, 0, {}},
      {3, 0, 1024, {}}, {3, 0, 1025, ErrTooManyValues},  {-4, 2, 7, {}},
  };
  for (const Case& c : cases) {
    auto m = NewFlatMessage();
    std::vector<Field> fields;
    for (size_t i = 0; i < c.fields; i++) fields.push_back({"f" + std::to_string(i), 1});
    ASSERT_FALSE(m->AppendMetric("x", c.type, fields, {}));
    Tags t;
    EXPECT_EQ(m->AppendRawMeasurement(t, true, {}, vals(c.values)), c.want) << int(c.type) << " " << c.values;
    Buffer tagBytes;
    Tags{}.Encode(tagBytes);
    EXPECT_EQ(m->AppendMeasurement(0, tagBytes, {}, vals(c.values)), c.want);
  }
  auto m = NewFlatMessage();
  std::vector<Field> many(1024, Field{"f", 1});
  EXPECT_FALSE(m->AppendMetric("ok", 3, many, {}));
  many.push_back(Field{"f", 1});
  EXPECT_EQ(m->AppendMetric("no", 3, many, {}), ErrTooManyFields);
  // The failed metric left no section open: a series now would corrupt the body.
  Tags t;
  EXPECT_EQ(m->AppendRawMeasurement(t, true, {}, vals(1)), ErrMetricHeaderMissing);
  Buffer out;
  ASSERT_TRUE(m->Encode(out));
  EXPECT_EQ(decode(out).sections.size(), 1u);

  auto fresh = NewFlatMessage();
  Buffer tagBytes;
  Tags{}.Encode(tagBytes);
  EXPECT_EQ(fresh->AppendMeasurement(0, tagBytes, {}, vals(1)), ErrMetricHeaderMissing);
}

TEST(FlatMessage, SizeLimit) {
  auto m = NewFlatMessage();
  std::vector<Field> wide(1024, Field{std::string(160, 'f'), 1});  // the section header alone is over the limit
  EXPECT_EQ(m->AppendMetric("big", 3, wide, {}), ErrTooLargeMessage);
  EXPECT_EQ(m->AppendMetric("bad name", 3, {}, {}).Text(), "invalid metric name: bad name");
  auto skip = NewFlatMessage({SetSkipCheck()});
  EXPECT_FALSE(skip->AppendMetric("bad name", 3, wide, {}));

  // Fill a message near the limit with series.
  auto full = NewFlatMessage();
  ASSERT_FALSE(full->AppendMetric("s", 3, {}, {}));
  convoy::Error err;
  int n = 0;
  while (!err) {
    Tags t{{"k", std::to_string(n++)}};
    err = full->AppendRawMeasurement(t, true, {}, vals(1000));
  }
  EXPECT_EQ(err, ErrTooLargeMessage);
  EXPECT_GE(full->Size(), kMaxMessageSize);
  EXPECT_LT(full->Size(), kMaxMessageSize + 13000);
}

TEST(FlatMessage, DcAndHostTags) {
  auto m = NewFlatMessage({WithProperties({"dc", "x", "host", "y"})});
  EXPECT_EQ(m->GetFlags(), 7);
  ASSERT_FALSE(m->AppendMetric("c", 3, {}, {}));
  Buffer tagBytes;
  Tags a1{{"a", "1"}};
  a1.Encode(tagBytes);
  ASSERT_FALSE(m->AppendMeasurement(Fnv32aTags(a1), tagBytes, {}, vals(1)));
  EXPECT_EQ(m->AppendMeasurement(0, "abc", {}, vals(1)), ErrNoEnoughBytesForArray);

  Tags unsortedNoDc{{"b", "2"}, {"a", "1"}};
  ASSERT_FALSE(m->AppendRawMeasurement(unsortedNoDc, true, {}, vals(1)));
  Tags both{{"b", "2"}, {"a", "1"}, {"dc", "x"}, {"host", "y"}};
  ASSERT_FALSE(m->AppendRawMeasurement(both, true, {}, vals(1)));
  Buffer out;
  ASSERT_TRUE(m->Encode(out));
  Decoded d = decode(out);
  EXPECT_EQ(d.flags, 7u);
  auto& s = d.sections[0].series;
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].tags, (std::vector<std::string>{"a", "1", "dc", "x", "host", "y"}));
  EXPECT_EQ(s[0].hash, Fnv32aTags(Tags{{"a", "1"}, {"dc", "x"}, {"host", "y"}}));
  EXPECT_EQ(s[1].tags, (std::vector<std::string>{"a", "1", "b", "2", "dc", "x", "host", "y"}));
  EXPECT_EQ(s[2].tags, (std::vector<std::string>{"b", "2", "a", "1", "dc", "x", "host", "y"}));

  auto skip = NewFlatMessage({WithProperties({"dc", "x", "host", "y"}), SetSkipCheck()});
  ASSERT_FALSE(skip->AppendMetric("c", 3, {}, {}));
  ASSERT_FALSE(skip->AppendMeasurement(Fnv32aTags(a1), tagBytes, {}, vals(1)));
  Tags plain{{"b", "2"}, {"a", "1"}};
  ASSERT_FALSE(skip->AppendRawMeasurement(plain, true, {}, vals(1)));  // completion happens anyway
  out.clear();
  ASSERT_TRUE(skip->Encode(out));
  d = decode(out);
  EXPECT_EQ(d.sections[0].series[0].tags, (std::vector<std::string>{"a", "1"}));
  EXPECT_EQ(d.sections[0].series[1].tags.size(), 8u);

  auto none = NewFlatMessage();
  ASSERT_FALSE(none->AppendMetric("c", 3, {}, {}));
  Tags ba{{"b", "2"}, {"a", "1"}};
  ASSERT_FALSE(none->AppendRawMeasurement(ba, true, {}, vals(1)));
  EXPECT_EQ(ba[0].Key, "a");  // no dc or host key: always sorted
}

TEST(FlatMessage, PropertiesDcHostResetAndClear) {
  std::vector<std::string> lines;
  auto old = env::SetStdLogSink([&](std::string_view l) { lines.emplace_back(l); });
  auto m = NewFlatMessage({WithProperties({"tenant"})});
  env::SetStdLogSink(old);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("failed to execute option: the count of properties must be even: 1"), std::string::npos);
  EXPECT_EQ(m->GetMessageHeader().Tenant, "default");
  EXPECT_EQ(m->SetProperties({}).Text(), "the count of properties must be even: 0");

  EXPECT_EQ(m->SetDcHost(" dc", "h"), ErrInvalidString);
  EXPECT_EQ(m->host(), "h");
  EXPECT_EQ(m->dc(), "");
  EXPECT_EQ(m->GetFlags(), 3);
  EXPECT_FALSE(m->SetDcHost("d", "h"));
  EXPECT_EQ(m->GetFlags(), 7);

  m->SetTenant("t2");
  m->Clear();
  EXPECT_EQ(m->GetFlags(), 7);
  EXPECT_EQ(m->GetMessageHeader().Tenant, "t2");
  EXPECT_EQ(m->dc(), "d");
  m->Reset();
  EXPECT_EQ(m->GetFlags(), 3);
  EXPECT_EQ(m->GetMessageHeader().Tenant, "default");
  EXPECT_EQ(m->dc(), "");

  m->SetNeedAppendMetricNameFirst(true);
  EXPECT_FALSE(m->IsSeriesAppendable());
  m->SetNeedAppendMetricNameFirst(false);
  EXPECT_TRUE(m->IsSeriesAppendable());

  auto h = NewMessageHeader();
  h->SetFlags(8);
  m->SetMessageHeader(std::move(h));
  EXPECT_EQ(m->GetFlags(), 11);
}

TEST(FlatMessage, PooledMessagesComeBackReset) {
  FlatMessage* first;
  {
    auto m = NewFlatMessage({WithProperties({"tenant", "t"})});
    first = m.get();
    ASSERT_FALSE(m->AppendMetric("c", 3, {}, {}));
  }
  auto again = NewFlatMessage();
  EXPECT_EQ(again.get(), first);
  EXPECT_EQ(again->GetMetricCount(), 0);
  EXPECT_EQ(again->GetMessageHeader().Tenant, "default");
}

TEST(FlatMessage, RecordForms) {
  MetricHeader mh{3, "m", {}, 0, 0};
  Buffer out = "xx";
  mh.Encode(out, 0);
  EXPECT_EQ(mh.offset, 2u);
  mh.FillBack(out, static_cast<int32_t>(out.size() - mh.offset));
  EXPECT_EQ(DecodeUint32(std::string_view(out).substr(2)), 22u);

  Measurement* m = NewMeasurement();
  m->Tags = {{"b", "1"}};
  m->Values = {2.0};
  Buffer b;
  m->Encode(b, "dc1", "");
  EXPECT_EQ(m->Fnv32a, Fnv32aTags(Tags{{"b", "1"}, {"dc", "dc1"}}));
  Reader r{b};
  EXPECT_EQ(r.u32(), m->Fnv32a);
  EXPECT_EQ(r.u32(), 4u);
  m->Recycle();

  MessageHeader src;
  src.Tenant = "t";
  src.Timestamp = 5;
  src.body.Offset = 99;
  MessageHeader dst;
  dst.Clone(src);
  EXPECT_EQ(dst.Tenant, "t");
  EXPECT_EQ(dst.Timestamp, 5);
  EXPECT_EQ(dst.body.Offset, 0);
  EXPECT_EQ(dst.Size(), 55u);
}

}  // namespace
}  // namespace metrics::flat
