// The monitor_peer program: serving, calling in both framings, a failing
// call, a busy port, and a graceful stop on SIGTERM.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "lib/tidewheel/listener.h"
#include "tests/harness/process.h"

namespace convoy::tests {
namespace {

using namespace std::chrono_literals;

const std::string kPeer = MONITOR_PEER_PATH;

// Runs the command line; its exit code and everything it printed.
std::pair<int, std::string> run(const std::string& cmd) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

TEST(MonitorPeer, ServesCallsAndStopsOnSigterm) {
  int port = harness::FreePort();
  harness::TempDir dir;
  const std::string serverLog = dir.path() + "/serve.log";
  harness::ChildProcess::Options serveOpts;
  serveOpts.stderrPath = serverLog;
  auto serve =
      harness::ChildProcess::Spawn({kPeer, "serve", "--port", std::to_string(port), "--objects", "3"}, serveOpts);
  ASSERT_TRUE(serve) << serve.error().Text();
  ASSERT_TRUE(harness::WaitForPort(port, 10s));
  std::string addr = "127.0.0.1:" + std::to_string(port);
  for (const char* framing : {"", " --framed"}) {
    auto [code, out] = run(kPeer + " call --addr " + addr + " --method GetTransferContent" + framing);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("\"SubTaskID\":1"), std::string::npos) << out;
    EXPECT_NE(out.find("obj-2"), std::string::npos) << out;
  }
  auto [rc, rout] = run(kPeer + " call --addr " + addr + " --method ReportLaunchedInfo");
  EXPECT_EQ(rc, 0) << rout;
  auto [fc, fout] = run(kPeer + " call --addr " + addr + " --method GetTransferContent --worker fail");
  EXPECT_EQ(fc, 1);
  EXPECT_NE(fout.find("scripted failure"), std::string::npos) << fout;
  auto [uc, uout] = run(kPeer + " call --addr " + addr + " --method Frob");
  EXPECT_EQ(uc, 1);
  EXPECT_NE(uout.find("unknown method Frob"), std::string::npos) << uout;
  auto [tc, tout] = run(kPeer + " call --addr " + addr + " --method GetTransferContent --worker sleep --timeout 200ms");
  EXPECT_EQ(tc, 1);
  EXPECT_NE(tout.find("rpc timeout"), std::string::npos) << tout;

  // A graceful stop: exit code 0.
  pid_t pid = (*serve)->pid();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  // The server reported the unknown method once.
  std::ifstream in(serverLog);
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t seen = 0;
  for (size_t at = log.find("unknown method Frob"); at != std::string::npos; at = log.find("unknown method Frob", at + 1))
    ++seen;
  EXPECT_EQ(seen, 1u) << log;
}

TEST(MonitorPeer, BusyPortFailsToServe) {
  auto ln = tidewheel::Listen("tcp", "127.0.0.1:0");
  ASSERT_TRUE(ln);
  std::string port = (*ln)->Addr().String().substr((*ln)->Addr().String().rfind(':') + 1);
  auto [code, out] = run(kPeer + " serve --port " + port);
  EXPECT_NE(code, 0);
  EXPECT_NE(out.find("Address already in use"), std::string::npos) << out;
}

TEST(MonitorPeer, ClosedPortIsAGetConnectionError) {
  int port = harness::FreePort();
  auto [code, out] = run(kPeer + " call --addr 127.0.0.1:" + std::to_string(port) + " --method GetTransferContent");
  EXPECT_EQ(code, 1);
  EXPECT_NE(out.find("get connection error"), std::string::npos) << out;
}

}  // namespace
}  // namespace convoy::tests
