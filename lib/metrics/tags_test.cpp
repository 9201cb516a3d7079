#include "lib/metrics/tags.h"

#include <gtest/gtest.h>

#include "lib/env/stdlog.h"

namespace metrics {
namespace {

std::string tagString(const std::vector<T>& tags) {
  std::string s;
  appendTags(s, tags);
  return s;
}

TEST(Tags, TagStrings) {
  std::string v256(256, 'v');
  const std::pair<std::vector<T>, std::string> cases[] = {
      {{Tag("a", "1"), Tag("b", "2")}, "a=1|b=2"},
      {{Tag("a", "1"), Tag("b", "")}, "a=1"},
      {{Tag("", "1"), Tag("b", "2")}, "b=2"},
      {{Tag("a", v256), Tag("b", "2")}, "b=2"},
      {{Tag("a", "\xC3\xA9"), Tag("b", "2")}, "b=2"},
      {{Tag("a", "1"), Tag("a", "2")}, "a=1|a=2"},
      {{Tag("a|b", "c=d")}, "a|b=c=d"},
      {{}, ""},
  };
  for (const auto& [tags, want] : cases) EXPECT_EQ(tagString(tags), want);

  std::string buf = "x=9";
  std::vector<T> c{Tag("c", "3")};
  appendTags(buf, c);
  EXPECT_EQ(buf, "x=9|c=3");
}

TEST(Tags, ValidityRule) {
  EXPECT_TRUE(isValidString("a"));
  EXPECT_TRUE(isValidString(std::string(255, 'x')));
  EXPECT_FALSE(isValidString(std::string(256, 'x')));
  EXPECT_FALSE(isValidString(""));
  for (size_t pos : {0, 3, 7, 8, 11, 12, 20}) {  // every step of the 8/4/1-byte scan
    std::string s(21, 'a');
    s[pos] = static_cast<char>(0x80);
    EXPECT_FALSE(isValidString(s)) << pos;
  }
}

TEST(Tags, Map2TagsSorts) {
  std::unordered_map<std::string, std::string> m{{"b", "1"}, {"a", "2"}, {"a2", "0"}};
  EXPECT_EQ(tagString(Map2Tags(m)), "a=2|a2=0|b=1");
  EXPECT_EQ(tagString(Map2Tags(std::map<std::string, std::string>{{"b", "1"}, {"a", "2"}})), "a=2|b=1");
  EXPECT_TRUE(Map2Tags(std::unordered_map<std::string, std::string>{}).empty());
}

TEST(Tags, CacheEntries) {
  tagCache c;
  auto e1 = c.GetOrCreate(std::vector<T>{Tag("b", "2"), Tag("a", "1")}, "");
  auto e2 = c.GetOrCreate(std::vector<T>{Tag("a", "1"), Tag("b", "2")}, "");
  EXPECT_EQ(e1->tb, "b=2|a=1");
  EXPECT_EQ(e2->tb, "a=1|b=2");
  EXPECT_NE(e1, e2);
  EXPECT_EQ(c.GetOrCreate(std::vector<T>{Tag("b", "2"), Tag("a", "1")}, "dc=x"), e1);  // built once
  EXPECT_EQ(c.GetOrCreate({}, "dc=x|host=h")->tb, "dc=x|host=h");
  tagCache c2;
  EXPECT_EQ(c2.GetOrCreate({}, "")->tb, "");
  EXPECT_EQ(c2.GetOrCreate(std::vector<T>{Tag("a", "1")}, "dc=x")->tb, "a=1|dc=x");
}

TEST(Tags, GlobalTagReplacedMovesToEnd) {
  globalTags g;
  g.AddTag("dc", "a");
  g.AddTag("host", "h");
  g.AddTag("bad", "");
  EXPECT_EQ(g.Bytes(), "dc=a|host=h");
  g.AddTag("dc", "b");
  EXPECT_EQ(g.Bytes(), "host=h|dc=b");
  EXPECT_EQ(g.List().size(), 3u);  // the invalid one stays listed
}

TEST(Tags, GlobalTagAddedLaterMissesOldEntries) {
  tagCache c;
  std::vector<T> list{Tag("k", "v")};
  auto before = MakeMetricEntity(c, kCounter, "", "n", 0, 1, list);
  AddGlobalTag("late_tag_for_test", "1");
  auto after = MakeMetricEntity(c, kCounter, "", "n", 0, 1, list);
  EXPECT_EQ(after.tagEntry, before.tagEntry);
  EXPECT_EQ(after.tagEntry->tb.find("late_tag_for_test"), std::string::npos);
  tagCache fresh;
  auto other = MakeMetricEntity(fresh, kCounter, "", "n", 0, 1, list);
  EXPECT_NE(other.tagEntry->tb.find("late_tag_for_test=1"), std::string::npos);
}

TEST(Tags, SweepAtThe16383rdInsertion) {
  std::vector<std::string> lines;
  auto old = env::SetStdLogSink([&](std::string_view l) { lines.emplace_back(l); });
  tagCache c;
  for (uint64_t i = 1; i < kTagCacheSweepEvery; i++) c.GetOrCreate(std::vector<T>{Tag("i", std::to_string(i))}, "");
  EXPECT_EQ(c.Len(), 16382);
  EXPECT_TRUE(lines.empty());
  // Repeats do not count as insertions.
  c.GetOrCreate(std::vector<T>{Tag("i", "1")}, "");
  EXPECT_EQ(c.insertions(), kTagCacheSweepEvery - 1);
  c.GetOrCreate(std::vector<T>{Tag("i", "last")}, "");
  EXPECT_EQ(c.Len(), 16382);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[WARN] basekit/metrics: too many tags. samples: [i="), std::string::npos) << lines[0];
  env::SetStdLogSink(old);
}

}  // namespace
}  // namespace metrics
