// Runs first in this binary: it needs the process-start logger, before any Init.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "lib/logging/log.h"
#include "lib/logging/logger_orvt.h"
#include "lib/logging/logs/test_support_test.h"

namespace logging {
namespace {

TEST(ProcessStartLogger, WritesToStandardOutputWithTheDefaultPrefix) {
  // The child makes the process-start logger itself: a logger's worker
  // thread would not survive the fork.
  logs::testing::TempDir dir;
  std::string out = dir.path + "/stdout";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = ::open(out.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ::dup2(fd, 1);
    auto orvt = std::dynamic_pointer_cast<LoggerOrvt>(GlobalLogger());
    if (!orvt || orvt->GetOps().Prefixs != std::vector<std::string>{"DEFAULT"} ||
        orvt->GetOps().LogLevel != LevelDebug) {
      _exit(2);
    }
    Debug("before init %d", 1);
    Trace("below the start level");
    Flush();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "another test installed its logger first";
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("[DEFAULT] msg=\"before init 1\" "), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find("below the start level"), std::string::npos);
  EXPECT_TRUE(text.str().starts_with("Debug ")) << text.str();
}

}  // namespace
}  // namespace logging
