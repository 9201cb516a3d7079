// A provider writing each line to standard output, coloured by level when
// standard output is a terminal.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>

#include "lib/logging/logs/provider.h"

namespace logs {

class ConsoleProvider final : public Provider {
 public:
  // Writes to `out` (standard output by default); colours only on a terminal.
  explicit ConsoleProvider(std::FILE* out = stdout);

  convoy::Error Init() override { return {}; }
  convoy::Error WriteMsg(std::string_view line, int level) override;
  convoy::Error Flush() override;
  convoy::Error Destroy() override { return Flush(); }

 private:
  std::mutex mu_;
  std::FILE* out_;
  bool colour_;
};

std::shared_ptr<ConsoleProvider> NewConsoleProvider();

}  // namespace logs
