// Watches the configuration file and calls a handler after every change, on
// the watcher's own thread. The directory is watched, so a file replaced by
// rename (editors, deployment tools, mounted config maps) is seen as well as
// an in-place write.
//
//   auto w = Watch(confPath, [&] { if (auto err = ReadConfig(confPath, edition); err) log(err); });
//   if (!w) return w.error();
//   // ... the watcher stops when *w is destroyed or ctx ends.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"

namespace convoy::server::config {

struct WatchOptions {
  // Writes to the file are gathered until this long passes without another,
  // so the handler does not read a half-written file.
  Duration Settle = std::chrono::milliseconds(50);
  // Stops the watcher when it ends (besides destruction).
  Context Ctx = Background();
  // Receives the text of a fault thrown by the handler; watching goes on.
  // Unset: logged as "config watcher panic: %v, stack: %s".
  std::function<void(const std::string&)> OnFault;
};

class ConfigWatcher {
 public:
  ~ConfigWatcher();
  ConfigWatcher(const ConfigWatcher&) = delete;
  ConfigWatcher& operator=(const ConfigWatcher&) = delete;

  // Stops watching and waits for the worker; idempotent.
  void Stop();
  // How many times the handler has been started (tests, diagnostics).
  uint64_t Reloads() const;

  struct Impl;

 private:
  friend Result<std::unique_ptr<ConfigWatcher>> Watch(const std::string&, std::function<void()>, WatchOptions);
  explicit ConfigWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Starts watching `path` and returns at once. Fails when the file's directory
// cannot be watched.
Result<std::unique_ptr<ConfigWatcher>> Watch(const std::string& path, std::function<void()> handler,
                                             WatchOptions opts = {});

}  // namespace convoy::server::config
