// A writer printing each line on standard output (coloured on a terminal).
#pragma once

#include <cstdio>
#include <memory>

#include "lib/logging/logs/console_provider.h"
#include "lib/logging/logs/v2/writer.h"

namespace logs::v2 {

struct ConsoleWriterOptions {
  std::FILE* out = stdout;
};

class ConsoleWriter final : public Writer {
 public:
  explicit ConsoleWriter(ConsoleWriterOptions opts) : out_(opts.out) {}
  convoy::Error Write(const Record& r, std::string_view line) override {
    return out_.WriteMsg(line, r.level);
  }
  convoy::Error Flush() override { return out_.Flush(); }
  convoy::Error Close() override { return out_.Flush(); }

 private:
  logs::ConsoleProvider out_;
};

inline std::shared_ptr<ConsoleWriter> NewConsoleWriter(ConsoleWriterOptions opts = {}) {
  return std::make_shared<ConsoleWriter>(opts);
}

}  // namespace logs::v2
