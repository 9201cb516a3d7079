#include "api/list_multi_prefix.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/harness/recording_metrics.h"

namespace convoy::api {
namespace {

struct Call {
  std::string prefix, marker;
  int32_t maxKeys;
};

// A one-prefix lister over fixed key sets that records its calls.
struct ScriptedLister {
  std::map<std::string, std::vector<std::string>> keys;  // prefix -> sorted keys
  std::vector<Call> calls{};

  OpResult<RespListObjects> operator()(ReqListObjects& r) {
    calls.push_back({r.Prefix.value_or(""), r.Marker, r.MaxKeys});
    RespListObjects out;
    for (const std::string& k : keys[r.Prefix.value_or("")]) {
      if (k <= r.Marker) continue;
      if (static_cast<int32_t>(out.Keys.size()) >= r.MaxKeys) {
        out.IsTruncated = true;
        break;
      }
      out.Keys.push_back(ObjectEntry{.Key = k});
    }
    return out;
  }
  OnePrefixLister fn() {
    return [this](ReqListObjects& r) { return (*this)(r); };
  }
};

std::vector<std::string> keysOf(const std::string& p, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(p + std::to_string(100 + i));
  return out;
}

TEST(ListMultiPrefix, WithoutPrefixListTheRequestPassesUnchanged) {
  ScriptedLister l{{{"p", keysOf("p", 3)}}};
  ReqListObjects req{.Bucket = "b", .Marker = "m", .MaxKeys = 2, .Prefix = "p", .NextPrefix = "zzz"};
  auto r = listMultiPrefix(req, l.fn());
  ASSERT_TRUE(r);
  ASSERT_EQ(l.calls.size(), 1u);
  EXPECT_EQ(l.calls[0].marker, "m");
  EXPECT_EQ(l.calls[0].maxKeys, 2);
  EXPECT_EQ(r->NextPrefix, "");
}

TEST(ListMultiPrefix, WalksInByteOrderAndResumes) {
  ScriptedLister l{{{"a", keysOf("a", 1)}, {"b", keysOf("b", 1)}, {"c", keysOf("c", 1)}}};
  ReqListObjects req{.Bucket = "b", .Marker = "", .MaxKeys = 10, .Prefix = "c", .PrefixList = {"b", "a"}};
  auto r = listMultiPrefix(req, l.fn());
  ASSERT_TRUE(r);
  ASSERT_EQ(l.calls.size(), 3u);
  EXPECT_EQ(l.calls[0].prefix, "a");
  EXPECT_EQ(l.calls[1].prefix, "b");
  EXPECT_EQ(l.calls[2].prefix, "c");
  EXPECT_EQ(l.calls[1].maxKeys, 9);  // the budget shrinks by what was gathered
  EXPECT_EQ(r->Keys.size(), 3u);
  EXPECT_FALSE(r->IsTruncated);  // the last prefix is exhausted under budget

  // Resuming at "b": "a" is skipped and the caller's marker applies to "b" only.
  ScriptedLister l2{{{"a", keysOf("a", 1)}, {"b", keysOf("b", 3)}, {"c", keysOf("c", 1)}}};
  ReqListObjects again{.Bucket = "b", .Marker = "b100", .MaxKeys = 10, .Prefix = "c", .PrefixList = {"b", "a"},
                       .NextPrefix = "b"};
  r = listMultiPrefix(again, l2.fn());
  ASSERT_TRUE(r);
  ASSERT_EQ(l2.calls.size(), 2u);
  EXPECT_EQ(l2.calls[0].prefix, "b");
  EXPECT_EQ(l2.calls[0].marker, "b100");
  EXPECT_EQ(l2.calls[1].prefix, "c");
  EXPECT_EQ(l2.calls[1].marker, "");
  EXPECT_EQ(r->Keys.size(), 3u);  // b101 b102 c100
}

TEST(ListMultiPrefix, StopsWhenTheBudgetIsReached) {
  ScriptedLister l{{{"p1/", keysOf("p1/", 4)}, {"p2/", keysOf("p2/", 20)}}};
  // The second prefix's lister overfills (as the store listers may).
  ReqListObjects req{.Bucket = "b", .MaxKeys = 10, .PrefixList = {"p1/", "p2/"}};
  auto r = listMultiPrefix(req, [&](ReqListObjects& q) {
    auto page = l(q);
    if (q.Prefix == "p2/") {
      page->Keys.clear();
      for (int i = 0; i < 10; ++i) page->Keys.push_back({.Key = "p2/" + std::to_string(i)});
      page->IsTruncated = true;
      page->NextMarker = "p2/9";
    }
    return page;
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Keys.size(), 14u);
  EXPECT_TRUE(r->IsTruncated);
  EXPECT_EQ(r->NextPrefix, "p2/");
  EXPECT_EQ(r->NextMarker, "p2/9");
}

TEST(ListMultiPrefix, NothingLeftToWalkIsAnInnerError) {
  tests::harness::RecordingMetrics rec;
  ScriptedLister l{{{"a", keysOf("a", 1)}}};
  ReqListObjects req{.Bucket = "b", .MaxKeys = 10, .PrefixList = {"a", "b"}, .NextPrefix = "zz"};
  auto r = listMultiPrefix(req, l.fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().OpErr, ErrInner);
  EXPECT_TRUE(r.error().RawErr.Text().starts_with("list multiprefix failed, req = {Bucket:b ")) << r.error().RawErr.Text();
  EXPECT_TRUE(l.calls.empty());
  auto got = rec.Named("multi.prefix");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].value, 1);
  EXPECT_EQ(got[0].tags, (common::MetricTags{{"status", "fail"}}));
}

TEST(ListMultiPrefix, ListerFailurePassesThrough) {
  ReqListObjects req{.Bucket = "b", .MaxKeys = 10, .PrefixList = {"a", "b"}};
  const Error raw = Error::New("boom");
  int calls = 0;
  auto r = listMultiPrefix(req, [&](ReqListObjects& q) -> OpResult<RespListObjects> {
    if (++calls == 2) return OpFail(ErrUndefined, raw);
    RespListObjects out;
    out.Keys.push_back({.Key = q.Prefix.value_or("") + "1"});
    return out;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().OpErr, ErrUndefined);
  EXPECT_EQ(r.error().RawErr, raw);
}

}  // namespace
}  // namespace convoy::api
