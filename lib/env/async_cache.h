// A key/value cache whose entries are fetched on first read and refreshed in
// the background on a fixed interval, optionally dropping entries nobody
// reads. All caches of one interval share one timer and one worker.
//
//   asynccache::Options o;
//   o.RefreshDuration = std::chrono::seconds(30);
//   o.Fetcher = [](const std::string& key) { return std::pair{std::any(load(key)), convoy::Error()}; };
//   auto cache = asynccache::NewAsyncCache(std::move(o));   // Result<unique_ptr<AsyncCache>>
//   auto [value, err] = (*cache)->Get("tenant-a");
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "lib/platform/clock.h"
#include "lib/platform/error.h"

namespace env::asynccache {

using Value = std::any;  // opaque to the cache; may be empty

// What a removed key held (handed to DeleteHandler).
struct Entry {
  Value value;
  convoy::Error err;
};

struct Options {
  convoy::Duration RefreshDuration{0};
  std::function<std::pair<Value, convoy::Error>(const std::string& key)> Fetcher;
  bool EnableExpire = false;
  convoy::Duration ExpireDuration{0};
  std::function<void(const std::string& key, const convoy::Error& err)> ErrorHandler;
  std::function<void(const std::string& key, const Value& oldValue, const Value& newValue)> ChangeHandler;
  std::function<void(const std::string& key, const Entry& removed)> DeleteHandler;
  std::function<bool(const std::string& key, const Value& oldValue, const Value& newValue)> IsSame;
  // Internal trouble reports; the plain standard logger when empty.
  std::function<void(const std::string& text)> ErrLogFunc;
  // The clock of the shared timers; caches on different clocks never share one.
  convoy::Clock* clock = nullptr;
};

class AsyncCache {
 public:
  virtual ~AsyncCache() = default;
  // Detaches the cache from its timers; entries stay and keep being served.
  virtual void Close() = 0;
  virtual void DeleteIf(const std::function<bool(const std::string& key)>& pred) = 0;
  virtual std::map<std::string, Value> Dump() = 0;
  virtual std::pair<Value, convoy::Error> Get(const std::string& key) = 0;
  virtual Value GetOrSet(const std::string& key, Value def) = 0;
  // Stores only when absent; true when the key already existed.
  virtual bool SetDefault(const std::string& key, Value value) = 0;
};

// "asynccache: invalid ExpireDuration" and the like for settings that cannot work.
convoy::Result<std::unique_ptr<AsyncCache>> NewAsyncCache(Options opts);

}  // namespace env::asynccache
