// Child processes and loopback ports for tests: spawn with an argument vector,
// stop and reap on destruction, wait for a port or a readiness line.
//
//   auto port = harness::FreePort();
//   auto proc = harness::ChildProcess::Spawn({"/usr/sbin/nginx", "-c", conf});
//   ASSERT_TRUE(harness::WaitForPort(port, std::chrono::seconds(10)));
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/platform/error.h"

namespace convoy::tests::harness {

// A port on 127.0.0.1 that was free a moment ago.
int FreePort();

// Whether something accepts connections on 127.0.0.1:port within the time.
bool WaitForPort(int port, std::chrono::milliseconds timeout);

// A temporary directory removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes a file (mode 0644), creating nothing else.
void WriteFile(const std::string& path, const std::string& data);

class ChildProcess {
 public:
  struct Options {
    bool captureStdout = false;  // readable through ReadLine
    std::string stderrPath;      // "" keeps the test's stderr
    std::vector<std::string> env;  // extra "K=V" entries
  };
  static convoy::Result<std::unique_ptr<ChildProcess>> Spawn(const std::vector<std::string>& argv, Options opts);
  static convoy::Result<std::unique_ptr<ChildProcess>> Spawn(const std::vector<std::string>& argv) {
    return Spawn(argv, Options{});
  }
  // Sends SIGTERM, waits a little, then SIGKILL; always reaps.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  bool Running();
  // Reaps the child when it ends within the time and gives its exit code
  // (128 + the signal when a signal ended it); nothing when it is still
  // running, or was reaped before.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // The next line of the child's stdout within the time, without its newline.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  void Stop();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  std::string pending_;
  bool reaped_ = false;
};

}  // namespace convoy::tests::harness
