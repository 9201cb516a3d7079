// Both programs build the hooked start logger before anything else: its
// tracing line is on standard error even for --help.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct HelpRun {
  int status = -1;
  std::string err;
};

HelpRun runHelp(const std::string& bin) {
  auto dir = std::filesystem::temp_directory_path() / ("convoy-help-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string errFile = (dir / "err").string();
  std::string cmd = "'" + bin + "' --help > /dev/null 2> '" + errFile + "'";
  HelpRun r;
  int st = std::system(cmd.c_str());
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream in(errFile);
  std::stringstream ss;
  ss << in.rdbuf();
  r.err = ss.str();
  std::filesystem::remove_all(dir);
  return r;
}

TEST(ProgramLogger, HelpShowsTheTraceLine) {
  for (const char* bin : {EXECUTOR_BIN, NOX_IMPORT_BIN}) {
    HelpRun r = runHelp(bin);
    EXPECT_EQ(r.status, 0) << bin;
    EXPECT_NE(r.err.find("conf trace enable is  false\n"), std::string::npos) << bin << ": " << r.err;
  }
}

}  // namespace
