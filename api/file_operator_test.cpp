#include "api/file_operator.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "api/op_log.h"

namespace convoy::api {
namespace {

namespace fs = std::filesystem;

class FileOperatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/convoy-fileop-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    top_ = tmpl;
    bucket_ = top_ + "/d/";
    fs::create_directories(bucket_ + "a");
    fs::create_directories(bucket_ + "e");
    write("a/x", "xx");
    write("a.txt", "0123456789");
    op_ = NewFileOperator(nullptr, false);
    SetOperatorLogHook([](std::string_view, const std::string&) {});
  }
  void TearDown() override {
    SetOperatorLogHook({});
    std::error_code ec;
    fs::permissions(bucket_ + "a", fs::perms::owner_all, ec);
    fs::remove_all(top_, ec);
  }
  void write(const std::string& key, const std::string& data) { std::ofstream(bucket_ + key, std::ios::binary) << data; }
  std::vector<std::string> page(const std::string& marker, int32_t max, std::optional<std::string> prefix = {},
                                bool* truncated = nullptr) {
    ReqListObjects req{.Bucket = bucket_, .Marker = marker, .MaxKeys = max, .Prefix = prefix};
    auto r = op_->ListObjects(req);
    EXPECT_TRUE(r) << (r ? "" : r.error().RawErr.Text());
    std::vector<std::string> out;
    if (!r) return out;
    for (auto& e : r->Keys) out.push_back(e.Key);
    if (truncated) *truncated = r->IsTruncated;
    return out;
  }
  std::vector<std::string> tempFiles() {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(top_))
      if (e.path().string().ends_with(".local.temp")) out.push_back(e.path());
    return out;
  }

  std::string top_, bucket_;
  std::unique_ptr<FileOperator> op_;
};

TEST_F(FileOperatorTest, ListingOrderPagingAndPrefix) {
  ASSERT_EQ(::symlink((bucket_ + "a.txt").c_str(), (bucket_ + "link").c_str()), 0);
  bool truncated = true;
  EXPECT_EQ(page("", 10, {}, &truncated), (std::vector<std::string>{"a/", "a/x", "a.txt", "e/"}));
  EXPECT_FALSE(truncated);  // and the symbolic link is absent
  EXPECT_EQ(page("", 1, {}, &truncated), std::vector<std::string>{"a/"});
  EXPECT_TRUE(truncated);
  EXPECT_EQ(page("a/", 1), std::vector<std::string>{"a/x"});
  EXPECT_EQ(page("", 2), (std::vector<std::string>{"a/", "a/x"}));
  EXPECT_EQ(page("a/x", 2), (std::vector<std::string>{"a.txt", "e/"}));
  EXPECT_EQ(page("", 10, "a"), (std::vector<std::string>{"a/", "a/x", "a.txt"}));

  ReqListObjects bad{.Bucket = bucket_, .Marker = "b", .MaxKeys = 10, .Prefix = "a"};
  auto r = op_->ListObjects(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().RawErr, ErrPosixListBucketFailed);
}

TEST_F(FileOperatorTest, UnreadableSubdirectoryFailsTheListing) {
  fs::permissions(bucket_ + "a", fs::perms::none);
  auto listingFails = [&] {
    ReqListObjects req{.Bucket = bucket_, .MaxKeys = 10};
    auto r = op_->ListObjects(req);
    return !r && Is(r.error().RawErr, ErrPosixListBucketFailed);
  };
  if (::geteuid() != 0) {
    EXPECT_TRUE(listingFails());
    return;
  }
  // Permissions do not bind root: list as an unprivileged user in a child.
  fs::permissions(top_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(listingFails() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(FileOperatorTest, HeadWithTrailerAndGetFromOffset) {
  write("t.bin", std::string("abcdefgh") + std::string("\0\0\0\0\0\0\x01\x00", 8));
  write("short", "12345");
  auto crcOp = NewFileOperator(nullptr, true);
  auto h = crcOp->HeadObject({.Bucket = bucket_, .Key = "t.bin"});
  ASSERT_TRUE(h);
  EXPECT_EQ(h->Crc64.value_or(""), "256");
  EXPECT_EQ(h->ContentLength, 16);
  auto s = crcOp->HeadObject({.Bucket = bucket_, .Key = "short"});
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().RawErr.Text().starts_with("[FileOp] seek file [posix]head object failed")) << s.error().RawErr.Text();
  EXPECT_EQ(s.error().OpErr, ErrUndefined);
  auto plain = op_->HeadObject({.Bucket = bucket_, .Key = "short"});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->Crc64);
  auto miss = op_->HeadObject({.Bucket = bucket_, .Key = "nope"});
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error().OpErr, ErrKeyNotFound);

  auto g = op_->GetObject({.Bucket = bucket_, .Key = "a.txt", .Offset = 3, .Length = 2});
  ASSERT_TRUE(g);
  std::string got(32, '\0');
  auto n = g->Body->Read(got);
  ASSERT_TRUE(n);
  EXPECT_EQ(got.substr(0, *n), "3456789");
  g->Body->Close();
  auto dir = op_->GetObject({.Bucket = bucket_, .Key = "a/"});
  ASSERT_TRUE(dir);
  EXPECT_FALSE(dir->Body);
}

TEST_F(FileOperatorTest, PutAndDelete) {
  ASSERT_TRUE(op_->PutObject({.Bucket = bucket_, .Key = "n/m/", .Length = 0}));
  EXPECT_TRUE(fs::is_directory(bucket_ + "n/m"));
  ASSERT_TRUE(op_->PutObject({.Bucket = bucket_, .Key = "n/empty", .Length = 0}));
  EXPECT_EQ(fs::file_size(bucket_ + "n/empty"), 0u);
  http::StringReader body("hello");
  ASSERT_TRUE(op_->PutObject({.Bucket = bucket_, .Key = "n/deep/h", .Length = 5, .Body = &body}));
  std::ifstream in(bucket_ + "n/deep/h");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "hello");
  // A body given with a length of 0 (a lower bound) is still written whole.
  http::StringReader unknown("x");
  ASSERT_TRUE(op_->PutObject({.Bucket = bucket_, .Key = "n/lower-bound", .Length = 0, .Body = &unknown}));
  EXPECT_EQ(fs::file_size(bucket_ + "n/lower-bound"), 1u);
  EXPECT_TRUE(tempFiles().empty());

  EXPECT_TRUE(op_->DeleteObject({.Bucket = bucket_, .Key = "missing"}));
  EXPECT_TRUE(op_->DeleteObject({.Bucket = bucket_, .Key = "e"}));
  EXPECT_FALSE(fs::exists(bucket_ + "e"));
  auto nonEmpty = op_->DeleteObject({.Bucket = bucket_, .Key = "a"});
  ASSERT_FALSE(nonEmpty);
  EXPECT_NE(nonEmpty.error().RawErr.Text().find("directory file which contains files"), std::string::npos);
  EXPECT_TRUE(op_->DeleteObject({.Bucket = bucket_, .Key = "a/x"}));

  auto mp = op_->CreateUpload({.Bucket = bucket_, .Key = "k"});
  ASSERT_FALSE(mp);
  EXPECT_EQ(mp.error().OpErr, ErrUnsupportedFunction);
  EXPECT_EQ(mp.error().RawErr.Text(), "[fileOp]unsupported function: CreateUpload");
}

TEST_F(FileOperatorTest, ShortBodyLeavesNeitherTargetNorTemporaryFile) {
  write("keep", "old");
  http::StringReader shortBody("abc");
  auto r = op_->PutObject({.Bucket = bucket_, .Key = "keep", .Length = 10, .Body = &shortBody});
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error().RawErr, ErrPosixPutObjectFailed));
  std::ifstream in(bucket_ + "keep");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "old");
  http::StringReader other("abc");
  ASSERT_FALSE(op_->PutObject({.Bucket = bucket_, .Key = "fresh", .Length = 10, .Body = &other}));
  EXPECT_FALSE(fs::exists(bucket_ + "fresh"));
  EXPECT_TRUE(tempFiles().empty());
}

TEST_F(FileOperatorTest, KeysOutsideTheBucketAreRefused) {
  write("../outside", "secret");
  for (const char* key : {"../outside", "/etc/passwd", "a/../../outside"}) {
    EXPECT_FALSE(op_->HeadObject({.Bucket = bucket_, .Key = key})) << key;
    EXPECT_FALSE(op_->GetObject({.Bucket = bucket_, .Key = key})) << key;
    EXPECT_FALSE(op_->DeleteObject({.Bucket = bucket_, .Key = key})) << key;
    http::StringReader body("x");
    EXPECT_FALSE(op_->PutObject({.Bucket = bucket_, .Key = key, .Length = 1, .Body = &body})) << key;
  }
  EXPECT_TRUE(fs::exists(top_ + "/outside"));
  ReqListObjects req{.Bucket = bucket_, .MaxKeys = 10, .Prefix = "../"};
  EXPECT_FALSE(op_->ListObjects(req));
  EXPECT_TRUE(op_->HeadObject({.Bucket = bucket_, .Key = "a/../a.txt"}));
  EXPECT_TRUE(keyStaysInside("a/b/../c"));
  EXPECT_FALSE(keyStaysInside(".."));
}

}  // namespace
}  // namespace convoy::api
