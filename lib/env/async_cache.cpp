#include "lib/env/async_cache.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "lib/basekit/skipmap.h"
#include "lib/env/stdlog.h"
#include "lib/platform/chan.h"
#include "lib/platform/select.h"
#include "lib/platform/snapshot.h"
#include "lib/platform/sync.h"
#include "lib/platform/ticker.h"

namespace env::asynccache {
namespace {

// Runs handler calls off the caller's thread, in the order given.
class TaskQueue {
 public:
  TaskQueue()
      : thread_([this](std::stop_token st) { run(st); }) {}
  ~TaskQueue() {
    thread_.request_stop();
    cv_.notify_all();
  }
  void Post(std::function<void()> fn) {
    {
      std::lock_guard lk(mu_);
      tasks_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }

 private:
  void run(std::stop_token st) {
    std::unique_lock lk(mu_);
    while (true) {
      cv_.wait(lk, [&] { return st.stop_requested() || !tasks_.empty(); });
      if (tasks_.empty()) return;  // stop asked and everything handed over ran
      auto fn = std::move(tasks_.front());
      tasks_.pop_front();
      lk.unlock();
      fn();
      lk.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::jthread thread_;
};

struct Cell {
  explicit Cell(Value v, convoy::Error e) : data(Entry{std::move(v), std::move(e)}) {}
  convoy::Snapshot<Entry> data;
  std::atomic<int32_t> expire{0};
};

struct State {
  Options opts;
  basekit::skipmap::StringMap<std::shared_ptr<Cell>> cells;
  convoy::SingleFlight<std::string, Entry> flight;
  TaskQueue handlers;

  void refreshPass() {
    cells.Range([this](const std::string& key, const std::shared_ptr<Cell>& cell) {
      auto [v, err] = opts.Fetcher(key);
      auto cur = cell->data.Load();
      if (err) {
        if (opts.ErrorHandler) handlers.Post([h = opts.ErrorHandler, key, err] { h(key, err); });
        if (cur->err) cell->data.Store(Entry{cur->value, err});
        return true;
      }
      if (opts.IsSame && !opts.IsSame(key, cur->value, v) && opts.ChangeHandler) {
        handlers.Post([h = opts.ChangeHandler, key, old = cur->value, v] { h(key, old, v); });
      }
      cell->data.Store(Entry{std::move(v), convoy::Error()});
      return true;
    });
  }

  void remove(const std::string& key, const std::shared_ptr<Cell>& cell) {
    if (opts.DeleteHandler) handlers.Post([h = opts.DeleteHandler, key, e = *cell->data.Load()] { h(key, e); });
    cells.Delete(key);
  }

  void expirePass() {
    std::vector<std::pair<std::string, std::shared_ptr<Cell>>> gone;
    cells.Range([&](const std::string& key, const std::shared_ptr<Cell>& cell) {
      int32_t expected = 0;
      if (!cell->expire.compare_exchange_strong(expected, 1)) gone.emplace_back(key, cell);
      return true;
    });
    for (auto& [key, cell] : gone) remove(key, cell);
  }
};

enum class Kind { kRefresh, kExpire };

// One timer and one worker for every cache of an interval (and kind, and clock).
class SharedTicker {
 public:
  SharedTicker(convoy::Clock& clock, convoy::Duration d, Kind kind) : clock_(clock), d_(d), kind_(kind) {}

  void Add(const std::shared_ptr<State>& s) {
    std::lock_guard lk(mu_);
    members_.insert(s);
    if (current_) return;
    auto w = std::make_unique<Worker>();
    auto ticker = std::make_shared<convoy::Ticker>(clock_, d_);
    Worker* raw = w.get();
    w->thread = std::jthread([this, ticker, raw] { loop(raw, ticker); });
    current_ = std::move(w);
  }

  // When the last cache leaves, its worker is told to stop and awaited (it
  // may be finishing a pass, which this waits for anyway).
  void Remove(const std::shared_ptr<State>& s) {
    std::unique_ptr<Worker> retired;
    {
      std::lock_guard lk(mu_);
      if (members_.erase(s) == 0 || !members_.empty() || !current_) return;
      (void)current_->stop.TrySend(true);
      retired = std::move(current_);
    }
    retired->thread.join();
  }

 private:
  struct Worker {
    convoy::Chan<bool> stop{1};
    std::jthread thread;
  };

  void loop(Worker* self, std::shared_ptr<convoy::Ticker> ticker) {
    while (true) {
      convoy::Select sel;
      std::optional<bool> stop;
      const int kStop = sel.Recv(self->stop, &stop);
      sel.Recv(ticker->C());
      auto fired = sel.Wait(convoy::Background());
      if (!fired || (*fired == kStop && stop && *stop)) break;
      if (*fired != kStop) pass(self);
    }
    ticker->Stop();
  }

  void pass(Worker* self) {
    std::lock_guard lk(mu_);
    if (current_.get() != self) return;  // retired while waiting for the lock
    std::vector<std::jthread> tasks;
    for (const auto& s : members_) {
      tasks.emplace_back([this, s] {
        if (kind_ == Kind::kRefresh) {
          s->refreshPass();
        } else {
          s->expirePass();
        }
      });
    }
  }

  convoy::Clock& clock_;
  const convoy::Duration d_;
  const Kind kind_;
  std::mutex mu_;
  std::set<std::shared_ptr<State>> members_;
  std::unique_ptr<Worker> current_;
};

struct Registry {
  std::mutex mu;
  std::map<std::tuple<convoy::Clock*, int64_t, Kind>, std::shared_ptr<SharedTicker>> tickers;
};
Registry& registry() {
  static auto* r = new Registry;  // lives as long as the process
  return *r;
}

std::shared_ptr<SharedTicker> tickerFor(convoy::Clock& clock, convoy::Duration d, Kind kind) {
  auto& r = registry();
  std::lock_guard lk(r.mu);
  auto& t = r.tickers[{&clock, d.count(), kind}];
  if (!t) t = std::make_shared<SharedTicker>(clock, d, kind);
  return t;
}

class Cache final : public AsyncCache {
 public:
  explicit Cache(std::shared_ptr<State> s) : s_(std::move(s)) {
    convoy::Clock& clock = s_->opts.clock ? *s_->opts.clock : convoy::RealClock();
    if (s_->opts.EnableExpire) {
      expire_ = tickerFor(clock, s_->opts.ExpireDuration, Kind::kExpire);
      expire_->Add(s_);
    }
    refresh_ = tickerFor(clock, s_->opts.RefreshDuration, Kind::kRefresh);
    refresh_->Add(s_);
  }
  ~Cache() override { Close(); }

  void Close() override {
    refresh_->Remove(s_);
    if (expire_) expire_->Remove(s_);
  }

  void DeleteIf(const std::function<bool(const std::string&)>& pred) override {
    std::vector<std::pair<std::string, std::shared_ptr<Cell>>> gone;
    s_->cells.Range([&](const std::string& key, const std::shared_ptr<Cell>& cell) {
      if (pred(key)) gone.emplace_back(key, cell);
      return true;
    });
    for (auto& [key, cell] : gone) s_->remove(key, cell);
  }

  std::map<std::string, Value> Dump() override {
    std::map<std::string, Value> out;
    s_->cells.Range([&](const std::string& key, const std::shared_ptr<Cell>& cell) {
      out[key] = cell->data.Load()->value;
      return true;
    });
    return out;
  }

  std::pair<Value, convoy::Error> Get(const std::string& key) override {
    if (auto cell = s_->cells.Load(key)) {
      (*cell)->expire.exchange(0);
      auto d = (*cell)->data.Load();
      return {d->value, d->err};
    }
    auto r = s_->flight.Do(key, [&]() -> convoy::Result<Entry> {
      auto [v, err] = s_->opts.Fetcher(key);
      s_->cells.Store(key, std::make_shared<Cell>(v, err));
      return Entry{std::move(v), std::move(err)};
    });
    return {r->value, r->err};
  }

  Value GetOrSet(const std::string& key, Value def) override {
    if (auto cell = s_->cells.Load(key)) {
      auto d = (*cell)->data.Load();
      if (!d->err) {
        (*cell)->expire.exchange(0);
        return d->value;
      }
      s_->cells.Store(key, std::make_shared<Cell>(def, convoy::Error()));
      return def;
    }
    auto r = s_->flight.Do("\x01getorset:" + key, [&]() -> convoy::Result<Entry> {
      auto [v, err] = s_->opts.Fetcher(key);
      Value chosen = err ? def : std::move(v);
      s_->cells.Store(key, std::make_shared<Cell>(chosen, convoy::Error()));
      return Entry{std::move(chosen), convoy::Error()};
    });
    return r->value;
  }

  bool SetDefault(const std::string& key, Value value) override {
    auto [cell, loaded] = s_->cells.LoadOrStore(key, std::make_shared<Cell>(std::move(value), convoy::Error()));
    if (loaded) cell->expire.exchange(0);
    return loaded;
  }

 private:
  std::shared_ptr<State> s_;
  std::shared_ptr<SharedTicker> refresh_, expire_;
};

}  // namespace

convoy::Result<std::unique_ptr<AsyncCache>> NewAsyncCache(Options opts) {
  if (!opts.ErrLogFunc) opts.ErrLogFunc = [](const std::string& text) { StdLog(text); };
  if (!opts.Fetcher) return convoy::Unexpected(convoy::Error::New("asynccache: Fetcher is required"));
  if (opts.EnableExpire && opts.ExpireDuration == convoy::Duration::zero()) {
    return convoy::Unexpected(convoy::Error::New("asynccache: invalid ExpireDuration"));
  }
  if (opts.EnableExpire && opts.ExpireDuration < convoy::Duration::zero()) {
    return convoy::Unexpected(convoy::Error::New("non-positive interval for NewTicker"));
  }
  if (opts.RefreshDuration <= convoy::Duration::zero()) {
    return convoy::Unexpected(convoy::Error::New("non-positive interval for NewTicker"));
  }
  auto s = std::make_shared<State>();
  s->opts = std::move(opts);
  return std::unique_ptr<AsyncCache>(std::make_unique<Cache>(std::move(s)));
}

}  // namespace env::asynccache
