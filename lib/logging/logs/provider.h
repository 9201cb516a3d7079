// Where a leveled logger's lines go. A plain provider receives rendered lines;
// an extended provider also sees the record they came from; a key/value
// provider receives the record's parts instead of a line (the log agent's).
#pragma once

#include <atomic>
#include <string_view>

#include "lib/logging/logs/record.h"
#include "lib/platform/error.h"

namespace logs {

class Provider {
 public:
  virtual ~Provider() = default;
  // Called once when the logger starts.
  virtual convoy::Error Init() = 0;
  // Lines below this level are not written to this provider.
  virtual void SetLevel(int level) { level_.store(level, std::memory_order_relaxed); }
  int Level() const { return level_.load(std::memory_order_relaxed); }
  // One rendered line (ending in a line feed).
  virtual convoy::Error WriteMsg(std::string_view line, int level) = 0;
  virtual convoy::Error Flush() = 0;
  // Flushes and closes; called once when the logger stops.
  virtual convoy::Error Destroy() = 0;
  // Whether this provider ships to the local log agent.
  virtual bool IsAgent() const { return false; }

 protected:
  explicit Provider(int level) : level_(level) {}

 private:
  std::atomic<int> level_;
};

class ExtendedProvider : public Provider {
 public:
  // Receives the line together with its record; used instead of `WriteMsg`.
  virtual convoy::Error WriteRecord(const Record& r, std::string_view line) = 0;

 protected:
  using Provider::Provider;
};

class KVProvider : public Provider {
 public:
  // Receives the record's parts; used instead of `WriteMsg`.
  virtual convoy::Error WriteKVs(const Record& r) = 0;

 protected:
  using Provider::Provider;
};

}  // namespace logs
