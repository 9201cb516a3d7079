// Shared by the leveled loggers' tests: a provider that keeps its lines, a
// fixed environment, a temporary directory, and UTC as the local time zone.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "lib/logging/logs/environment.h"
#include "lib/logging/logs/provider.h"

namespace logs::testing {

class CaptureProvider final : public Provider {
 public:
  CaptureProvider() : Provider(0) {}
  convoy::Error Init() override { return {}; }
  convoy::Error WriteMsg(std::string_view line, int level) override {
    if (level < Level()) return {};
    std::lock_guard lk(mu);
    lines.emplace_back(line);
    return {};
  }
  convoy::Error Flush() override { return {}; }
  convoy::Error Destroy() override { return {}; }
  std::vector<std::string> Lines() {
    std::lock_guard lk(mu);
    return lines;
  }

  std::mutex mu;
  std::vector<std::string> lines;
};

class FixedEnv final : public Environment {
 public:
  std::string HostIP() const override { return "10.1.2.3"; }
  std::string Moniker() const override { return "svc.mig"; }
  std::string Cluster() const override { return "c1"; }
  std::string Stage() const override { return "canary"; }
  bool InCorral() const override { return false; }
};

// Local time is UTC in these tests so file names and times are fixed.
inline void UseUtcAndFixedEnv() {
  setenv("TZ", "UTC", 1);
  tzset();
  SetEnvironment(std::make_shared<FixedEnv>());
}

struct TempDir {
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "convoy-log-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

inline std::vector<std::string> ReadLines(const std::string& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

}  // namespace logs::testing
