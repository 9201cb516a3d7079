// The built executor program against the scripted MonitorService: its
// command line, log, launch report, not-ready cadence and stop signals.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/fakes/monitor_service/monitor_service_fake.h"
#include "tests/harness/process.h"

namespace convoy::tests::executor {
namespace {

using namespace std::chrono_literals;
using harness::ChildProcess;
using harness::TempDir;

const char* kQuick = "CONVOY_EXECUTOR_TEST_TIMING=not_ready_sleep=50ms,retry_backoff=10ms,retry_count=1";

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Starts the executor with `args` after "start", the monitor's address and
// a log in `dir` unless the arguments name their own.
std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                                    const std::string& workDir = "") {
  std::vector<std::string> argv{EXECUTOR_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess::Options opts;
  opts.env = env;
  opts.workDir = workDir;
  opts.stderrPath = "/dev/null";
  auto p = ChildProcess::Spawn(argv, opts);
  EXPECT_TRUE(p) << (p ? "" : p.error().Text());
  return p ? std::move(*p) : nullptr;
}

// Runs until the monitor has seen a fetch, then stops it with SIGTERM; the exit status.
std::optional<int> runUntilFetchThenStop(fakes::MonitorServiceFake& mon, ChildProcess& p) {
  size_t before = mon.Fetches().size();
  if (!mon.WaitFor([&] { return mon.Fetches().size() > before; }, 20s)) return std::nullopt;
  ::kill(p.pid(), SIGTERM);
  return p.WaitExit(20s);
}

TEST(ExecutorProgram, FlagsAsTheJobRunLineShowsThem) {
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> want;
  } cases[] = {
      {{}, {"MaxBurst:32", "Md5:false", "Bandwidth:0", "Mps:0", "AccountID:12", "TaskName:daily-sync"}},
      {{"--burst", "0"}, {"MaxBurst:32"}},
      {{"--burst", "-5", "--bandwidth", "-1"}, {"MaxBurst:32", "Bandwidth:0"}},
      {{"--burst", "abc", "--md5", "TRUE", "--crc64", "true"}, {"MaxBurst:32", "Md5:false", "Crc64:true"}},
      {{"--burst", "1", "--bandwidth", "1048576", "--mps", "20"}, {"MaxBurst:1", "Bandwidth:1048576", "Mps:20"}},
  };
  for (const auto& c : cases) {
    fakes::MonitorServiceFake mon;
    TempDir dir;
    std::vector<std::string> args{"start", "--server", mon.Addr(), "--worker_id", "12-daily-sync-3-987", "--tool",
                                  "true", "--log", dir.file("x.log"), "--logLevel", "Debug"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto p = spawn(args, {kQuick});
    ASSERT_TRUE(p);
    EXPECT_EQ(runUntilFetchThenStop(mon, *p), 0);
    std::string log = readAll(dir.file("x.log"));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex("job run: \\{[^}]*\\}"))) << log.substr(0, 2000);
    for (const auto& w : c.want) EXPECT_NE(m.str().find(w), std::string::npos) << w << " in " << m.str();
  }
}

TEST(ExecutorProgram, RefusedStartsExitNonZero) {
  fakes::MonitorServiceFake mon;
  TempDir dir;
  auto p = spawn({"start", "--server", mon.Addr(), "--worker_id", "12-daily-3", "--log", dir.file("x.log")});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->WaitExit(20s), 1);
  EXPECT_NE(readAll(dir.file("x.log")).find("launch executor: illegal workerID format, 12-daily-3"),
            std::string::npos);
  EXPECT_TRUE(mon.Launches().empty());

  auto missing = spawn({"start", "--server", mon.Addr()});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->WaitExit(20s), 1);
  auto help = spawn({"--help"});
  ASSERT_TRUE(help);
  EXPECT_EQ(help->WaitExit(20s), 0);
  EXPECT_TRUE(mon.Fetches().empty());
}

TEST(ExecutorProgram, ToolRunLogsUnderTheWorkingDirectory) {
  fakes::MonitorServiceFake mon;
  TempDir dir;
  auto p = spawn({"start", "--server", mon.Addr(), "--worker_id", "12-daily-0-987", "--tool", "true"}, {kQuick},
                 dir.path());
  ASSERT_TRUE(p);
  EXPECT_EQ(runUntilFetchThenStop(mon, *p), 0);
  std::string log = readAll(dir.file("logs/executor.log"));
  EXPECT_NE(log.find("[tool exec]"), std::string::npos) << log.substr(0, 500);
}

// With the real timing: the launch report, a fetch about every 2 s with a
// hunger signal each time, and an orderly end on SIGTERM that a second
// SIGTERM does not disturb.
TEST(ExecutorProgram, NotReadyCadenceAndStopSignals) {
  fakes::MonitorServiceFake mon;
  TempDir dir;
  auto p = spawn({"start", "--server", mon.Addr(), "--worker_id", "12-daily-0-987", "--tool", "true", "--log",
                  dir.file("x.log"), "--logLevel", "Debug"});
  ASSERT_TRUE(p);
  ASSERT_TRUE(mon.WaitFor([&] { return mon.Fetches().size() >= 3; }, 30s));
  ::kill(p->pid(), SIGTERM);
  ::kill(p->pid(), SIGTERM);
  EXPECT_EQ(p->WaitExit(20s), 0);

  ASSERT_EQ(mon.Launches().size(), 1u);
  EXPECT_EQ(mon.Launches()[0].PID, std::to_string(p->pid()));
  EXPECT_EQ(mon.Launches()[0].WorkerID, "12-daily-0-987");
  auto fetches = mon.Fetches();
  for (size_t i = 0; i < fetches.size(); ++i) {
    EXPECT_EQ(fetches[i].SubTaskID, -1);
    if (i > 0) {
      EXPECT_GE(fetches[i].At - fetches[i - 1].At, 1900ms) << i;
    }
  }
  std::string log = readAll(dir.file("x.log"));
  EXPECT_EQ(count(log, "receive signal: Terminated"), 1u) << log.substr(0, 3000);
  // Hunger after each not-ready answer; nothing was pending, so no report.
  EXPECT_GE(count(log, "no obj list need to report, no obj list get from server"), fetches.size() - 1);
  EXPECT_GE(count(log, "next subtask not ready"), fetches.size() - 1);
  EXPECT_TRUE(mon.Reports().empty());
}

// The two programs together: the scripted MonitorService as a process of
// its own, printing what it was sent.
TEST(ExecutorProgram, AgainstTheMonitorServiceProgram) {
  ChildProcess::Options opts;
  opts.captureStdout = true;
  auto mon = ChildProcess::Spawn({MONITOR_FAKE_PATH, "--report-proxy", "http://p:1"}, opts);
  ASSERT_TRUE(mon);
  auto ready = (*mon)->ReadLine(20s);
  ASSERT_TRUE(ready);
  ASSERT_EQ(ready->rfind("READY ", 0), 0u) << *ready;
  std::string addr = "127.0.0.1:" + ready->substr(6);
  TempDir dir;
  auto p = spawn({"start", "--server", addr, "--worker_id", "7-nightly-1-42", "--tool", "true", "--log",
                  dir.file("x.log")},
                 {kQuick});
  ASSERT_TRUE(p);
  bool launched = false, fetched = false;
  while (!(launched && fetched)) {
    auto line = (*mon)->ReadLine(20s);
    ASSERT_TRUE(line) << "launched=" << launched << " fetched=" << fetched;
    if (*line == "LAUNCH 7-nightly-1-42 " + std::to_string(p->pid())) launched = true;
    if (*line == "FETCH 7-nightly-1-42 -1") fetched = true;
  }
  ::kill(p->pid(), SIGTERM);
  EXPECT_EQ(p->WaitExit(20s), 0);
}

}  // namespace
}  // namespace convoy::tests::executor
