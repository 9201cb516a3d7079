#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "server/config/store.h"
#include "server/config/watcher.h"

namespace convoy::server::config {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/convoy-config-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

TEST(ReadConfig, PublishesOnlyOnSuccess) {
  TempDir dir;
  std::string path = dir.file("server.yaml");
  writeFile(path, "region: r1\nmax_jobs_per_task: 7\n");
  ASSERT_FALSE(ReadConfig(path, Edition::kService));
  auto first = CurrentConfig();
  EXPECT_EQ(first->Region, "r1");
  EXPECT_EQ(first->MaxJobsPerTask, 7);
  EXPECT_EQ(first->MgrPort, "9931");

  // A bad file leaves the published record as it was.
  writeFile(path, "region: r2\nmax_jobs_per_task: lots\n");
  Error err = ReadConfig(path, Edition::kService);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("unmarshal server config failed: ", 0), 0u) << err.Text();
  EXPECT_EQ(CurrentConfig(), first);

  err = ReadConfig(dir.file("missing.yaml"), Edition::kService);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("read server config failed: ", 0), 0u) << err.Text();

  // The tool edition refuses what its check refuses, and publishes nothing.
  writeFile(path, "work_dir: " + dir.path() + "\nmgr_port: nope\n");
  err = ReadConfig(path, Edition::kTool);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("mgr_port"), std::string::npos);
  EXPECT_EQ(CurrentConfig(), first);
}

TEST(ImportConfig, WritesTheRunningFileOwnerOnly) {
  TempDir dir;
  std::string src = dir.file("deploy.yaml");
  writeFile(src, "work_dir: " + dir.path() + "\nssh_password: hunter2\ndsn: u:p@tcp(h)/d\n");
  // A running file left by an older deployment with a wider mode is narrowed.
  fs::create_directories(dir.file(".inner"));
  writeFile(dir.file(".inner/.server.yaml"), "old: 1\n");
  ::chmod(dir.file(".inner/.server.yaml").c_str(), 0644);

  std::string path = src;
  Error err = ImportConfig(
      path,
      [](Config& c) {
        SetToolConfigWithDefaults(c);
        return CheckToolConfig(c);
      },
      Edition::kTool);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(path, dir.file(".inner/.server.yaml"));
  EXPECT_EQ(modeOf(path), 0600u);
  auto written = LoadConfig(path);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->SSHPassword, "hunter2");
  EXPECT_EQ(written->MgrPort, "19931");  // as the check left it

  // A refused check writes nothing and keeps the path.
  std::string path2 = src;
  fs::remove(dir.file(".inner/.server.yaml"));
  err = ImportConfig(path2, [](Config&) { return Error::New("no deploy today"); }, Edition::kTool);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "no deploy today");
  EXPECT_EQ(path2, src);
  EXPECT_FALSE(fs::exists(dir.file(".inner/.server.yaml")));

  // Service mode: <work_dir>/conf/server.yaml, directory made when missing.
  std::string path3 = src;
  ASSERT_FALSE(ImportConfig(path3, nullptr, Edition::kService));
  EXPECT_EQ(path3, dir.file("conf/server.yaml"));
  EXPECT_EQ(modeOf(path3), 0600u);
}

// A write that fails half way (here: the file-size limit) leaves the old file
// whole; the configuration is replaced by rename, never truncated in place.
TEST(WritePrivateFile, FailureKeepsTheOldFile) {
  TempDir dir;
  std::string path = dir.file("server.yaml");
  writeFile(path, "region: old\n");
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {16, 16};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    Error err = WritePrivateFile(path, std::string(4096, 'x'));
    ::_exit(err ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the cut write was reported as success";
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "region: old\n");
  // No temporary file is left behind.
  size_t entries = 0;
  for (auto& e : fs::directory_iterator(dir.path())) entries += e.exists() ? 1 : 0;
  EXPECT_EQ(entries, 1u);
}

// A symbolic link planted at the temporary name is not followed.
TEST(WritePrivateFile, DoesNotFollowALinkAtTheTemporaryName) {
  TempDir dir;
  std::string path = dir.file("server.yaml");
  std::string victim = dir.file("victim");
  writeFile(victim, "keep\n");
  fs::create_symlink(victim, path + ".tmp." + std::to_string(::getpid()));
  ASSERT_FALSE(WritePrivateFile(path, "region: new\n"));
  std::ifstream in(victim);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "keep\n");
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(modeOf(path), 0600u);
}

TEST(ConfigWatcher, SeesInPlaceEditsAndRenames) {
  TempDir dir;
  std::string path = dir.file("server.yaml");
  writeFile(path, "region: v0\naz: v0\n");
  ASSERT_FALSE(ReadConfig(path, Edition::kService));
  auto held = CurrentConfig();

  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  // Readers check that the two keys, always written together, never differ.
  std::jthread reader([&] {
    while (!stop.load()) {
      auto c = CurrentConfig();
      if (c->Region != c->AZ) mixed.fetch_add(1);
    }
  });

  std::atomic<int> failures{0};
  auto w = Watch(path, [&] {
    if (ReadConfig(path, Edition::kService)) failures.fetch_add(1);
  });
  ASSERT_TRUE(w) << w.error().Text();

  writeFile(path, "region: v1\naz: v1\n");  // in place
  ASSERT_TRUE(eventually([] { return CurrentConfig()->Region == "v1"; }));

  std::string tmp = dir.file(".server.yaml.tmp");
  writeFile(tmp, "region: v2\naz: v2\n");
  fs::rename(tmp, path);  // replaced by rename: a new inode under the same name
  ASSERT_TRUE(eventually([] { return CurrentConfig()->Region == "v2"; }));

  // A symlinked file whose target is swapped, as mounted config maps do.
  // The swap is one rename, so no reload can find the file missing in between.
  writeFile(dir.file("data-3.yaml"), "region: v3\naz: v3\n");
  fs::create_symlink(dir.file("data-3.yaml"), dir.file("link.tmp"));
  fs::rename(dir.file("link.tmp"), path);
  ASSERT_TRUE(eventually([] { return CurrentConfig()->Region == "v3"; }));

  // Files next to it do not trigger reloads.
  uint64_t before = (*w)->Reloads();
  writeFile(dir.file("unrelated.txt"), "x");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ((*w)->Reloads(), before);

  stop = true;
  reader.join();
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(held->Region, "v0");  // the old snapshot is untouched
  EXPECT_EQ(held->AZ, "v0");

  (*w)->Stop();
  writeFile(path, "region: v4\naz: v4\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(CurrentConfig()->Region, "v3");
}

TEST(ConfigWatcher, HandlerFaultsAreReportedAndWatchingGoesOn) {
  TempDir dir;
  std::string path = dir.file("server.yaml");
  writeFile(path, "a: 1\n");
  std::atomic<int> calls{0};
  std::string fault;
  std::mutex mu;
  auto [ctx, cancel] = WithCancel(Background());
  WatchOptions opts;
  opts.Ctx = ctx;
  opts.OnFault = [&](const std::string& f) {
    std::lock_guard lk(mu);
    fault = f;
  };
  auto w = Watch(path, [&] {
    if (calls.fetch_add(1) == 0) throw std::runtime_error("boom");
  }, opts);
  ASSERT_TRUE(w);
  writeFile(path, "a: 2\n");
  ASSERT_TRUE(eventually([&] { return calls.load() == 1; }));
  writeFile(path, "a: 3\n");
  ASSERT_TRUE(eventually([&] { return calls.load() == 2; }));
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(fault, "boom");
  }
  cancel();  // the context ends the watcher
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  writeFile(path, "a: 4\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(calls.load(), 2);

  EXPECT_FALSE(Watch("/nonexistent-dir/x.yaml", [] {}));
}

}  // namespace
}  // namespace convoy::server::config
