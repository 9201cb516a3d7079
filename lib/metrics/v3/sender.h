// The v3 path to the local metrics agent: the search for the agent's socket,
// the agent writer (10 ms write deadline), the error writer used while no
// socket is known, and the sender that tries each datagram 3 times and then
// searches again.
//
//   v3::SenderSettings s;                        // candidate paths are settings
//   auto [w, err] = v3::NewAgentWriter(s);        // the error writer when err
//   v3::sender out(std::move(w), s);
//   out.emit(datagram);
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/env/lookup_env.h"
#include "lib/platform/clock.h"
#include "lib/platform/error.h"

namespace metrics::v3 {

extern const convoy::Error ErrSocketNotInit;  // "socket does not init"

// Levels of the library's own messages.
enum class LogLevel { kDebug, kInfo, kWarn, kError };
using LogFn = std::function<void(LogLevel, std::string_view)>;

struct SenderSettings {
  env::Lookup vars = env::ProcessLookup();
  // Agent sockets tried in order; by default the standard paths (the sidecar
  // directory when TALLYHUB_SIDECAR is "1").
  std::optional<std::vector<std::string>> candidates;
  bool inCorral = false;  // switches the sender's error messages on
  bool debug = false;     // DEBUG_BASEKIT_METRICS
  convoy::Duration writeDeadline = std::chrono::milliseconds(10);
  LogFn log;  // where messages go; the diagnostic log when empty
};

bool isAgentSidecar(const env::Lookup& vars);
std::vector<std::string> agentSockCandidates(const SenderSettings& s);

class Writer {
 public:
  virtual ~Writer() = default;
  virtual convoy::Result<size_t> Write(std::string_view datagram) = 0;
  virtual convoy::Error Close() = 0;
  // The library's own writers (agent and error writer) may be replaced by a reconnection.
  virtual bool replaceable() const { return false; }
};

// A connected socket to the first candidate that accepts, with its path.
convoy::Result<std::pair<int, std::string>> getAgentSockPath(const SenderSettings& s);
// The agent writer over the found socket, or the error writer and the search's error.
std::pair<std::unique_ptr<Writer>, convoy::Error> NewAgentWriter(const SenderSettings& s);

class sender {
 public:
  sender(std::unique_ptr<Writer> w, SenderSettings s);
  void emit(std::string_view datagram);
  void close();

 private:
  void logf(LogLevel level, std::string_view text) const;

  SenderSettings settings_;
  std::shared_mutex mu_;
  std::unique_ptr<Writer> w_;
};

}  // namespace metrics::v3
