#include "api/scanners.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>

#include "api/op_log.h"
#include "api/scanner.h"
#include "server/model/pack.h"

namespace convoy::api {
namespace {

namespace fs = std::filesystem;

// An operator whose heads and listings the test scripts.
class ScriptedOperator final : public Operator {
 public:
  std::function<OpResult<RespHeadObject>(const ReqHeadObject&)> head;
  std::function<OpResult<RespListObjects>(ReqListObjects&)> list;

  OpResult<RespHeadObject> HeadObject(const ReqHeadObject& r) override { return head(r); }
  OpResult<RespListObjects> ListObjects(ReqListObjects& r) override { return list(r); }
  OpResult<RespAbortUpload> AbortUpload(const ReqAbortUpload&) override { return no<RespAbortUpload>(); }
  OpResult<RespCompleteUpload> CompleteUpload(const ReqCompleteUpload&) override { return no<RespCompleteUpload>(); }
  OpResult<RespCreateUpload> CreateUpload(const ReqCreateUpload&) override { return no<RespCreateUpload>(); }
  OpResult<RespDeleteObject> DeleteObject(const ReqDeleteObject&) override { return no<RespDeleteObject>(); }
  OpResult<RespGetObject> GetObject(const ReqGetObject&) override { return no<RespGetObject>(); }
  OpResult<RespHeadBucket> HeadBucket(const ReqHeadBucket&) override { return no<RespHeadBucket>(); }
  OpResult<RespListParts> ListParts(const ReqListParts&) override { return no<RespListParts>(); }
  void ModifyHostConv(const std::string&, const std::vector<std::string>&) override {}
  OpResult<RespPutObject> PutObject(const ReqPutObject&) override { return no<RespPutObject>(); }
  void SetFileBktScan(bool) override {}
  std::string Type() const override { return "scripted"; }
  void UpdateProxy(const std::string&) override {}
  OpResult<RespUploadPart> UploadPart(const ReqUploadPart&) override { return no<RespUploadPart>(); }
  HTTPTransport* getHTTPTransport() override { return nullptr; }

 private:
  template <typename T>
  static OpResult<T> no() {
    return OpFail(ErrUnsupportedFunction, ErrUnsupportedFunction);
  }
};

class ScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/convoy-scan-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    SetOperatorLogHook([this](std::string_view level, const std::string& line) {
      std::lock_guard<std::mutex> l(mu_);
      lines_.emplace_back(std::string(level), line);
    });
    op_.head = [](const ReqHeadObject& r) -> OpResult<RespHeadObject> {
      RespHeadObject h;
      h.ContentLength = static_cast<int64_t>(r.Key.size());
      return h;
    };
  }
  void TearDown() override {
    SetOperatorLogHook({});
    fs::remove_all(dir_);
  }
  std::shared_ptr<ScanReader> file(const std::string& name, const std::string& content) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
    return std::make_shared<LocalFileScanReader>("", dir_ + "/" + name, "");
  }
  bool logged(const std::string& level, const std::string& text) {
    std::lock_guard<std::mutex> l(mu_);
    for (auto& [lv, line] : lines_)
      if (lv == level && line == text) return true;
    return false;
  }
  // Pages through a scanner; keys and the offsets of each page.
  std::pair<std::vector<std::string>, std::vector<int64_t>> pages(Scanner& s, int32_t max, bool fast = true) {
    std::vector<std::string> keys;
    std::vector<int64_t> offsets;
    ReqListObjects req{.Bucket = "b", .MaxKeys = max, .URLFastList = fast};
    for (int i = 0; i < 100; ++i) {
      ReqListObjects r = req;
      auto page = s.ListObjects(r);
      EXPECT_TRUE(page) << (page ? "" : page.error().RawErr.Text());
      if (!page) break;
      for (auto& e : page->Keys) keys.push_back(e.Key);
      offsets.push_back(page->ScannerOffset);
      if (!page->IsTruncated || page->Keys.empty()) break;
      req.ScannerOffset = page->ScannerOffset;
      req.PrefixListMarker = page->PrefixListMarker;
    }
    return {keys, offsets};
  }

  std::string dir_;
  ScriptedOperator op_;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> lines_;
};

TEST_F(ScannerTest, ObjectListLines) {
  struct Case {
    const char* line;
    const char* key;
    const char* rename;
    const char* err;
  } cases[] = {
      {"http://h.example.com/dir/a%20b.jpg", "http://h.example.com/dir/a%20b.jpg", "dir/a b.jpg", ""},
      {"plain/key new/key", "plain/key", "new/key", "invalid url format"},
      {"http://h.example.com/x  ignored", "http://h.example.com/x", "x", ""},
      {"http://h.example.com/", "http://h.example.com/", "", ""},
      {"http://h.example.com/x y", "http://h.example.com/x", "y", ""},
  };
  for (const Case& c : cases) {
    auto e = std::any_cast<ObjectEntry>(ObjListFileParseLine(c.line));
    EXPECT_EQ(e.Key, c.key) << c.line;
    EXPECT_EQ(e.ReName, c.rename) << c.line;
    EXPECT_EQ(e.ErrMsg, c.err) << c.line;
  }
  ObjListFileParseLine("a-very-long-invalid-reference-text");
  EXPECT_TRUE(logged("error", "invalid url format: a-very-long-invalid-..."));
  auto bad = ObjListFileHandler(&op_, std::any(42), *std::make_unique<ReqListObjects>(),
                                *std::make_unique<RespListObjects>());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().OpErr, ErrUnsupportedFunction);
}

TEST_F(ScannerTest, LineEndingsBlankLinesAndPositions) {
  const std::string body = "http://h/1\n\n   \nhttp://h/2\nhttp://h/3\nhttp://h/4\nhttp://h/5";
  std::string crlf;
  for (char c : body) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  FileScanner lf(&op_, "lf", file("lf.txt", body), false);
  FileScanner cr(&op_, "cr", file("cr.txt", crlf), false);
  auto [lfKeys, lfOffsets] = pages(lf, 2);
  auto [crKeys, crOffsets] = pages(cr, 2);
  const std::vector<std::string> want = {"http://h/1", "http://h/2", "http://h/3", "http://h/4", "http://h/5"};
  EXPECT_EQ(lfKeys, want);
  EXPECT_EQ(crKeys, want);
  EXPECT_EQ(lfOffsets.back(), static_cast<int64_t>(body.size()));
  EXPECT_EQ(crOffsets.back(), static_cast<int64_t>(crlf.size()));
  // The first page ends after the line of its second key, blank lines included.
  EXPECT_EQ(lfOffsets.front(), static_cast<int64_t>(std::string("http://h/1\n\n   \nhttp://h/2\n").size()));
}

TEST_F(ScannerTest, ExactlyMaxKeysAndTheEnd) {
  FileScanner s(&op_, "f", file("three.txt", "http://h/a\nhttp://h/b\nhttp://h/c\n"), false);
  ReqListObjects req{.Bucket = "b", .MaxKeys = 3, .URLFastList = true};
  auto first = s.ListObjects(req);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Keys.size(), 3u);
  EXPECT_TRUE(first->IsTruncated);
  req.ScannerOffset = first->ScannerOffset;
  auto second = s.ListObjects(req);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->Keys.empty());
  EXPECT_FALSE(second->IsTruncated);
  EXPECT_EQ(second->ScannerOffset, first->ScannerOffset);

  FileScanner empty(&op_, "e", file("empty.txt", ""), false);
  ReqListObjects er{.Bucket = "b", .MaxKeys = 3};
  auto r = empty.ListObjects(er);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Keys.empty());
  EXPECT_FALSE(r->IsTruncated);
}

TEST_F(ScannerTest, LongLines) {
  const std::string ok = "http://h/" + std::string(kMaxListLine - 9, 'a');
  FileScanner fine(&op_, "f", file("ok.txt", ok + "\n"), false);
  ReqListObjects req{.Bucket = "b", .MaxKeys = 5, .URLFastList = true};
  auto r = fine.ListObjects(req);
  ASSERT_TRUE(r) << r.error().RawErr.Text();
  EXPECT_EQ(r->Keys.size(), 1u);
  FileScanner tooLong(&op_, "f", file("long.txt", ok + "a\nhttp://h/next\n"), false);
  ReqListObjects req2{.Bucket = "b", .MaxKeys = 5, .URLFastList = true};
  auto bad = tooLong.ListObjects(req2);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().OpErr, ErrUndefined);
}

TEST_F(ScannerTest, HeadsAreBoundedAndFaultsStayInTheirWorker) {
  std::string list;
  for (int i = 0; i < 24; ++i) list += "http://h/" + std::to_string(i) + "\n";
  std::atomic<int> running{0}, peak{0}, calls{0};
  op_.head = [&](const ReqHeadObject& r) -> OpResult<RespHeadObject> {
    ++calls;
    const int now = ++running;
    int p = peak.load();
    while (now > p && !peak.compare_exchange_weak(p, now)) {
    }
    std::this_thread::yield();
    --running;
    if (r.Key == "http://h/5") throw std::runtime_error("head blew up");
    RespHeadObject h;
    h.ContentLength = 7;
    return h;
  };
  for (int64_t conc : {0, 8}) {
    peak = 0;
    calls = 0;
    FileScanner s(&op_, "f", file("heads.txt", list), false);
    ReqListObjects req{.Bucket = "b", .MaxKeys = 100, .URLListConcurrency = conc};
    auto r = s.ListObjects(req);
    ASSERT_TRUE(r);
    EXPECT_EQ(calls.load(), 24);
    EXPECT_LE(peak.load(), conc > 0 ? conc : 1);
    for (auto& e : r->Keys) EXPECT_EQ(e.Size, e.Key == "http://h/5" ? 0 : 7) << e.Key;
  }
  {
    std::lock_guard<std::mutex> l(mu_);
    EXPECT_TRUE(std::any_of(lines_.begin(), lines_.end(),
                            [](auto& p) { return p.first == "error" && p.second.starts_with("head object panic: head blew up"); }));
  }
  calls = 0;
  FileScanner fast(&op_, "f", file("fast.txt", list), false);
  ReqListObjects req{.Bucket = "b", .MaxKeys = 100, .URLListConcurrency = 8, .URLFastList = true};
  ASSERT_TRUE(fast.ListObjects(req));
  EXPECT_EQ(calls.load(), 0);
}

TEST_F(ScannerTest, CutPrefixLineResumes) {
  std::map<std::string, std::vector<std::string>> store = {
      {"p1/", {"p1/a", "p1/b", "p1/c"}}, {"p2/", {"p2/a"}}, {"p3/", {"p3/a", "p3/b"}}};
  op_.list = [&](ReqListObjects& r) -> OpResult<RespListObjects> {
    EXPECT_TRUE(r.SkipOpScannerList);
    RespListObjects out;
    for (auto& k : store[r.Prefix.value_or("")]) {
      if (k <= r.Marker) continue;
      if (static_cast<int32_t>(out.Keys.size()) >= r.MaxKeys) {
        out.IsTruncated = true;
        break;
      }
      out.Keys.push_back({.Key = k});
    }
    return out;
  };
  FileScanner s(&op_, "prefixes", file("prefixes.txt", "p1/ ignored words\np2/\np3/\n"), true);
  auto [keys, offsets] = pages(s, 2);
  EXPECT_EQ(keys, (std::vector<std::string>{"p1/a", "p1/b", "p1/c", "p2/a", "p3/a", "p3/b"}));
  EXPECT_EQ(offsets.front(), 0);  // the cut first line stays unconsumed
}

TEST_F(ScannerTest, ArrayScannerMarkers) {
  auto listFile = [&](const std::string& name, std::vector<std::string> keys) {
    std::vector<server::model::ObjectEntry> es;
    for (auto& k : keys) {
      server::model::ObjectEntry e;
      e.Key = k;
      e.Size = 1;
      es.push_back(e);
    }
    std::ofstream(dir_ + "/" + name) << server::model::MarshalEntries(es);
  };
  fs::create_directories(dir_ + "/fail");
  std::string saved = dir_;
  dir_ += "/fail";
  listFile("1.yaml", {"a", "b"});
  listFile("2.yaml", {"c", "d", "e"});
  listFile("3.yaml", {"f"});
  dir_ = saved;
  auto reader = std::make_shared<LocalFileScanReader>(dir_ + "/fail", "", "");
  ArrayScanner s(&op_, reader);

  auto page = [&](int64_t offset, const std::string& marker, int32_t max) {
    ReqListObjects req{.Bucket = "b", .Marker = marker, .MaxKeys = max, .ScannerOffset = offset};
    auto r = s.ListObjects(req);
    EXPECT_TRUE(r);
    std::vector<std::string> keys;
    for (auto& e : r->Keys) keys.push_back(e.Key);
    return std::tuple{keys, r->ScannerOffset, r->IsTruncated};
  };
  // A page ending inside a file resumes there after the marker.
  EXPECT_EQ(page(0, "", 3), (std::tuple{std::vector<std::string>{"a", "b", "c"}, int64_t{1}, true}));
  EXPECT_EQ(page(1, "c", 3), (std::tuple{std::vector<std::string>{"d", "e", "f"}, int64_t{3}, false}));
  // The marker as a file's last record: that file gives nothing.
  EXPECT_EQ(page(0, "b", 1), (std::tuple{std::vector<std::string>{"c"}, int64_t{1}, true}));
  // A marker missing from the file at the offset: that file whole, then the search goes on.
  EXPECT_EQ(page(0, "d", 10), (std::tuple{std::vector<std::string>{"a", "b", "e", "f"}, int64_t{3}, false}));
  // Filling exactly at a file's end moves to the next file.
  EXPECT_EQ(page(0, "", 2), (std::tuple{std::vector<std::string>{"a", "b"}, int64_t{1}, true}));
  EXPECT_EQ(page(2, "", 1), (std::tuple{std::vector<std::string>{"f"}, int64_t{3}, false}));
}

TEST_F(ScannerTest, LocalReaderKeepsShortListsAndPagesThroughFiles) {
  fs::create_directories(dir_ + "/lists");
  std::ofstream(dir_ + "/lists/empty");
  std::ofstream(dir_ + "/lists/one") << "a\n";  // a one-key list of three bytes or less
  for (int i = 0; i < 5; ++i) std::ofstream(dir_ + "/lists/m" + std::to_string(i)) << "http://h/" << i << "\n";
  LocalFileScanReader r(dir_ + "/lists", "", "");
  r.listObjsOnce = 2;
  auto names = r.ListReaderCloser(nullptr);
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), 6u);
  EXPECT_EQ(std::count(names->begin(), names->end(), dir_ + "/lists/one"), 1);
  auto body = r.GetReadCloser(dir_ + "/lists/one", 1, nullptr);
  ASSERT_TRUE(body);
  ASSERT_TRUE(*body);
  (*body)->Close();
  auto end = r.GetReadCloser(dir_ + "/lists/one", 2, nullptr);  // offset at the size
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

}  // namespace
}  // namespace convoy::api

namespace convoy::api {
namespace {

TEST(NewScannerChoice, NoScannerWhereNoneCanBeBuilt) {
  ScriptedOperator op;
  auto si = std::make_shared<server::model::ScannerInfo>();
  EXPECT_FALSE(NewScanner(&op, nullptr));
  si->Type = common::ScannerType::NoneScan;
  si->Endpoint.Vendor = 129;
  si->Endpoint.Endpoint = "http://127.0.0.1:1/list";
  EXPECT_FALSE(NewScanner(&op, si));
  si->Type = common::ScannerType::FileScan;  // names neither list file
  EXPECT_FALSE(NewScanner(&op, si));
  si->Endpoint.KeyListFile = "http://127.0.0.1:1/keys";
  si->Endpoint.Vendor = 130;
  auto fileScanner = NewScanner(&op, si);
  ASSERT_TRUE(fileScanner);
  EXPECT_EQ(fileScanner->TypeName(), "*api.FileScanner");
  si->Type = common::ScannerType::TableScan;
  si->Endpoint.Vendor = 1;
  si->Endpoint.BucketName = "x";  // not a valid bucket name: no reader, no scanner
  EXPECT_FALSE(NewScanner(&op, si));
}

}  // namespace
}  // namespace convoy::api
