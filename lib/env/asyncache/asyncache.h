// A key/value cache whose values are fetched by a caller's function and then
// refreshed in the background every `RefreshDuration`: readers of a known key
// never wait for a fetch, and a value that cannot be refreshed stays in place.
//
//   env::asyncache::Options o;
//   o.BlockIfFirst = true;
//   o.RefreshDuration = std::chrono::seconds(120);
//   o.Fetcher = [](const std::string& key) -> std::pair<std::any, convoy::Error> { return {lookup(key), {}}; };
//   auto cache = env::asyncache::NewAsyncache(std::move(o));
//   std::string v = std::any_cast<std::string>(cache->Get("db.main", std::string()));
#pragma once

#include <any>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>

#include "lib/platform/chan.h"
#include "lib/platform/clock.h"
#include "lib/platform/error.h"
#include "lib/platform/sync.h"

namespace env::asyncache {

using Value = std::any;

// "empty value".
extern const convoy::Error ErrEmptyValue;

struct Options {
  bool BlockIfFirst = false;
  convoy::Duration RefreshDuration{0};  // <= 0: never refreshes
  std::function<std::pair<Value, convoy::Error>(const std::string& key)> Fetcher;
  std::function<void(const std::string& key, const convoy::Error& err)> ErrHandler;
  std::function<void(const std::string& key, const Value& oldValue, const Value& newValue)> ChangeHandler;
  std::function<bool(const std::string& key, const Value& oldValue, const Value& newValue)> IsSame;
  convoy::Clock* clock = nullptr;  // RealClock() when null
};

// The text a value prints as in log lines (strings, numbers and bools as
// themselves, an empty value as "<nil>").
std::string ValueText(const Value& v);

class Asyncache {
 public:
  explicit Asyncache(Options opts);
  // Stops the refresher (the stop signal) and waits for it and for handlers.
  ~Asyncache();
  Asyncache(const Asyncache&) = delete;
  Asyncache& operator=(const Asyncache&) = delete;

  // The cached value; a first read either fetches and waits (BlockIfFirst)
  // or stores and returns `def`. A failed first fetch yields `def`.
  Value Get(const std::string& key, Value def);
  // A copy of every key and value.
  std::map<std::string, Value> Dump() const;

 private:
  struct Entry {
    Value value;
  };
  std::shared_ptr<const Entry> getCache(const std::string& key) const;
  void setCache(const std::string& key, Value v);
  void refresh();
  void runRefresher(std::stop_token st);
  void post(std::function<void()> fn);
  void runHandlers(std::stop_token st);

  Options opts_;
  convoy::Clock& clock_;
  convoy::SingleFlight<std::string, Value> sf_;
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<const Entry>> data_;
  convoy::Chan<bool> exit_{0};

  std::mutex hmu_;
  std::condition_variable_any hcv_;
  std::deque<std::function<void()>> handlers_;
  std::jthread handlerThread_;
  std::jthread refresher_;
};

std::unique_ptr<Asyncache> NewAsyncache(Options opts);

}  // namespace env::asyncache
