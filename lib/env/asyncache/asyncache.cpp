#include "lib/env/asyncache/asyncache.h"

#include <cinttypes>

#include "lib/logging/logs/default_logger.h"
#include "lib/platform/select.h"
#include "lib/platform/ticker.h"

namespace env::asyncache {

const convoy::Error ErrEmptyValue = convoy::Error::New("empty value");

std::string ValueText(const Value& v) {
  if (!v.has_value()) return "<nil>";
  if (auto* s = std::any_cast<std::string>(&v)) return *s;
  if (auto* s = std::any_cast<const char*>(&v)) return *s ? *s : "<nil>";
  if (auto* i = std::any_cast<int>(&v)) return std::to_string(*i);
  if (auto* i = std::any_cast<int64_t>(&v)) return std::to_string(*i);
  if (auto* u = std::any_cast<uint64_t>(&v)) return std::to_string(*u);
  if (auto* d = std::any_cast<double>(&v)) return std::to_string(*d);
  if (auto* b = std::any_cast<bool>(&v)) return *b ? "true" : "false";
  return std::string("<") + v.type().name() + ">";
}

Asyncache::Asyncache(Options opts)
    : opts_(std::move(opts)),
      clock_(opts_.clock ? *opts_.clock : convoy::RealClock()),
      handlerThread_([this](std::stop_token st) { runHandlers(st); }),
      refresher_([this](std::stop_token st) { runRefresher(st); }) {}

Asyncache::~Asyncache() {
  exit_.Close();
  refresher_ = std::jthread();  // joins
  handlerThread_.request_stop();
  hcv_.notify_all();
}

std::shared_ptr<const Asyncache::Entry> Asyncache::getCache(const std::string& key) const {
  std::shared_lock lk(mu_);
  auto it = data_.find(key);
  return it == data_.end() ? nullptr : it->second;
}

void Asyncache::setCache(const std::string& key, Value v) {
  auto e = std::make_shared<const Entry>(Entry{std::move(v)});
  std::unique_lock lk(mu_);
  data_[key] = std::move(e);
}

Value Asyncache::Get(const std::string& key, Value def) {
  if (auto e = getCache(key)) return e->value;
  if (!opts_.BlockIfFirst) {
    setCache(key, def);
    return def;
  }
  // Every caller sharing the fetch handles the outcome itself.
  convoy::Result<Value> r = sf_.Do(convoy::Background(), key, [&]() -> convoy::Result<Value> {
    auto [v, err] = opts_.Fetcher(key);
    if (err) return convoy::Unexpected(err);
    return v;
  });
  Value value;
  if (!r) {
    if (opts_.ErrHandler) {
      opts_.ErrHandler(key, r.error());
    } else {
      logs::Error("first fetch %s err: %s, default value: %v", key, r.error().Text(), ValueText(def));
    }
    value = std::move(def);
  } else {
    value = std::move(*r);
  }
  setCache(key, value);
  return value;
}

std::map<std::string, Value> Asyncache::Dump() const {
  std::map<std::string, Value> out;
  std::shared_lock lk(mu_);
  for (const auto& [k, e] : data_) out.emplace(k, e->value);
  return out;
}

void Asyncache::refresh() {
  for (auto& [key, old] : Dump()) {
    auto [v, err] = opts_.Fetcher(key);
    if (err) {
      if (opts_.ErrHandler) {
        post([h = opts_.ErrHandler, key, err] { h(key, err); });
      }
      continue;
    }
    if (opts_.IsSame && !opts_.IsSame(key, old, v) && opts_.ChangeHandler) {
      post([h = opts_.ChangeHandler, key, old, v] { h(key, old, v); });
    }
    setCache(key, std::move(v));
  }
}

void Asyncache::runRefresher(std::stop_token) {
  convoy::Ticker tick(clock_, opts_.RefreshDuration);
  while (true) {
    convoy::Select sel;
    const int kTick = sel.Recv(tick.C());
    sel.Recv(exit_);
    auto fired = sel.Wait(convoy::Background());
    if (!fired || *fired != kTick) return;
    refresh();
  }
}

void Asyncache::post(std::function<void()> fn) {
  {
    std::lock_guard lk(hmu_);
    handlers_.push_back(std::move(fn));
  }
  hcv_.notify_one();
}

void Asyncache::runHandlers(std::stop_token st) {
  while (true) {
    std::function<void()> fn;
    {
      std::unique_lock lk(hmu_);
      hcv_.wait(lk, st, [&] { return !handlers_.empty(); });
      if (handlers_.empty()) return;  // stopped with nothing left
      fn = std::move(handlers_.front());
      handlers_.pop_front();
    }
    fn();
  }
}

std::unique_ptr<Asyncache> NewAsyncache(Options opts) { return std::make_unique<Asyncache>(std::move(opts)); }

}  // namespace env::asyncache
