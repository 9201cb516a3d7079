#include "api/file_bucket_walk.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace convoy::api {
namespace {

TimePoint at(int s) { return TimePoint(std::chrono::seconds(s)); }

// A bucket listed by levels like an S3 store with delimiter "/"; `cut` makes
// it answer at most that many entries per reply (truncated), as a store
// under load may.
struct LevelStore {
  std::map<std::string, TimePoint> objects;
  size_t cut = 0;
  std::vector<std::pair<std::string, std::string>> calls;  // level, marker

  OpResult<fbLevelPage> list(const std::string& level, const std::string& marker, int32_t count,
                             const ReqListObjects&) {
    calls.emplace_back(level, marker);
    fbLevelPage page;
    std::set<std::string> prefixes;
    const size_t limit = cut ? std::min<size_t>(cut, static_cast<size_t>(std::max(count, 0))) : static_cast<size_t>(std::max(count, 0));
    for (const auto& [k, t] : objects) {
      if (!k.starts_with(level) || k <= marker) continue;
      size_t slash = k.find('/', level.size());
      std::string entry = slash == std::string::npos ? k : k.substr(0, slash + 1);
      if (slash != std::string::npos && (entry <= marker || prefixes.count(entry))) continue;
      if (page.entries.size() >= limit) {
        page.truncated = true;
        break;
      }
      if (slash != std::string::npos) {
        prefixes.insert(entry);
        page.entries.push_back({ObjectEntry{.Key = entry}, true});
      } else {
        page.entries.push_back({ObjectEntry{.Key = k, .Size = 1, .Mtime = t}, false});
      }
    }
    return page;
  }
  LevelLister lister() {
    return [this](const std::string& l, const std::string& m, int32_t c, const ReqListObjects& r) {
      return list(l, m, c, r);
    };
  }
};

// Pages through the walk the way the task engine does.
std::vector<std::string> walkAll(LevelStore& s, ReqListObjects base, int32_t pageSize) {
  std::vector<std::string> out;
  base.MaxKeys = pageSize;
  for (int guard = 0; guard < 1000; ++guard) {
    auto r = ListObjectsOfFileBucket(base, s.lister());
    EXPECT_TRUE(r);
    if (!r) break;
    for (auto& e : r->Keys) out.push_back(e.Key);
    if (r->Keys.empty() || !r->IsTruncated) break;
    base.Marker = r->Keys.back().Key;
  }
  return out;
}

LevelStore sample() {
  LevelStore s;
  for (const char* k : {"a/b/c/k", "a/b/c/l", "a/b/d", "a/e/", "a/f/old", "a/g", "b/x/y/z", "c"}) s.objects[k] = at(100);
  s.objects["a/f/old"] = at(1);
  return s;
}

TEST(FileBucketWalk, DepthFirstAndPagedWithoutLossOrRepeat) {
  LevelStore s = sample();
  ReqListObjects req{.Bucket = "b"};
  const std::vector<std::string> want = {"a/b/c/k", "a/b/c/l", "a/b/d", "a/e/", "a/f/old", "a/g", "b/x/y/z", "c"};
  EXPECT_EQ(walkAll(s, req, 100), want);
  for (int32_t page : {1, 2, 3}) EXPECT_EQ(walkAll(s, req, page), want) << "page " << page;
}

TEST(FileBucketWalk, FilteredDirectoryBecomesOneEntry) {
  LevelStore s = sample();
  ReqListObjects req{.Bucket = "b", .BeginTime = at(50)};
  // a/f/ holds only an object older than the bound: the directory itself is listed.
  const std::vector<std::string> want = {"a/b/c/k", "a/b/c/l", "a/b/d", "a/e/", "a/f/", "a/g", "b/x/y/z", "c"};
  EXPECT_EQ(walkAll(s, req, 100), want);
  EXPECT_EQ(walkAll(s, req, 2), want);
}

TEST(FileBucketWalk, ClimbsFromTheMarkerToThePrefix) {
  LevelStore s = sample();
  ReqListObjects req{.Bucket = "b", .Marker = "a/b/c/k", .MaxKeys = 100, .Prefix = "a/"};
  auto r = ListObjectsOfFileBucket(req, s.lister());
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->IsTruncated);
  std::vector<std::pair<std::string, std::string>> top;
  for (auto& c : s.calls)
    if (c.first == "a/b/c/" || c.first == "a/b/" || c.first == "a/") top.push_back(c);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"a/b/c/", "a/b/c/k"}, {"a/b/", "a/b/c/"}, {"a/", "a/b/"}};
  EXPECT_EQ(top, want);
  ASSERT_FALSE(r->Keys.empty());
  EXPECT_EQ(r->Keys.front().Key, "a/b/c/l");
  EXPECT_EQ(r->Keys.back().Key, "a/g");
}

TEST(FileBucketWalk, ExactlyMaxKeysIsTruncated) {
  LevelStore s = sample();
  ReqListObjects req{.Bucket = "b", .MaxKeys = 3, .Prefix = "a/b/"};
  auto r = ListObjectsOfFileBucket(req, s.lister());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Keys.size(), 3u);
  EXPECT_TRUE(r->IsTruncated);
  req.MaxKeys = 4;
  r = ListObjectsOfFileBucket(req, s.lister());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Keys.size(), 3u);
  EXPECT_FALSE(r->IsTruncated);
}

TEST(FileBucketWalk, CutRepliesAreListedToTheirEnd) {
  LevelStore s;
  for (int i = 0; i < 12; ++i) s.objects["d/" + std::to_string(10 + i) + (i % 3 == 0 ? ".jpg" : ".png")] = at(100);
  s.objects["e/1.jpg"] = at(100);
  s.cut = 2;  // every reply cut after two entries
  ReqListObjects req{.Bucket = "b", .Suffix = ".jpg"};
  const std::vector<std::string> want = {"d/10.jpg", "d/13.jpg", "d/16.jpg", "d/19.jpg", "e/1.jpg"};
  EXPECT_EQ(walkAll(s, req, 100), want);
  EXPECT_EQ(walkAll(s, req, 2), want);
}

TEST(FileBucketWalk, PrefixThatIsNotADirectoryStaysInside) {
  LevelStore s;
  for (const char* k : {"aa", "abc/d/k", "abd/x", "abz", "b/z"}) s.objects[k] = at(100);
  ReqListObjects req{.Bucket = "b", .Prefix = "ab"};
  const std::vector<std::string> want = {"abc/d/k", "abd/x", "abz"};
  EXPECT_EQ(walkAll(s, req, 100), want);
  EXPECT_EQ(walkAll(s, req, 1), want);
}

TEST(FileBucketWalk, NeedFilter) {
  ReqListObjects req;
  req.Suffix = ".jpg";
  EXPECT_TRUE(needFilter({.Key = "a.png"}, req));
  EXPECT_TRUE(needFilter({.Key = "dir/"}, req));  // the suffix applies to directories too
  EXPECT_FALSE(needFilter({.Key = "a.jpg"}, req));
  req.Suffix = "";
  EXPECT_FALSE(needFilter({.Key = "a.png"}, req));
  // A present zero end time drops every object, never a directory.
  req.EndTime = TimePoint{};
  EXPECT_TRUE(needFilter({.Key = "a", .Mtime = at(5)}, req));
  EXPECT_FALSE(needFilter({.Key = "d/", .Mtime = at(5)}, req));
  req.EndTime = at(5);
  req.BeginTime = at(5);
  EXPECT_FALSE(needFilter({.Key = "a", .Mtime = at(5)}, req));  // both bounds inclusive
  EXPECT_TRUE(needFilter({.Key = "a", .Mtime = at(4)}, req));
}

TEST(FileBucketWalk, ListerFailureEndsTheWalk) {
  const Error raw = Error::New("level failed");
  ReqListObjects req{.Bucket = "b", .MaxKeys = 10};
  auto r = ListObjectsOfFileBucket(req, [&](const std::string&, const std::string&, int32_t,
                                            const ReqListObjects&) -> OpResult<fbLevelPage> {
    return OpFail(ErrUndefined, raw);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().RawErr, raw);
}

}  // namespace
}  // namespace convoy::api
