// Runs a program with an argument vector and captures its standard output,
// within a time limit: a program that hangs is killed (with everything it
// started) and reaped, so no caller waits on it forever.
//
//   auto r = env::RunCommand({"/bin/sh", "script.sh"}, std::chrono::seconds(10));
//   if (r && r->exitStatus == 0) use(r->output);
#pragma once

#include <string>
#include <vector>

#include "lib/platform/clock.h"
#include "lib/platform/error.h"

namespace env {

struct CommandResult {
  int exitStatus = -1;  // -1 when ended by a signal
  std::string output;   // standard output (standard error is discarded)
};

// "command timed out": the program did not end within the limit.
extern const convoy::Error ErrCommandTimeout;

convoy::Result<CommandResult> RunCommand(const std::vector<std::string>& argv, convoy::Duration timeout);

}  // namespace env
