#include "lib/basekit/panel.h"

#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "lib/platform/chan.h"
#include "lib/platform/select.h"
#include "lib/platform/ticker.h"

namespace basekit::circuitbreak {

namespace {

class PanelImpl;

// One per distinct (clock, bucket time): a ticker and the worker that
// advances every registered panel's windows on each tick.
struct SharedTicker {
  std::mutex mu;
  bool started = false;
  std::set<PanelImpl*> panels;
  // The stop queue of the worker now running; each worker gets its own, so a
  // stop meant for an old worker can never end a newer one.
  std::shared_ptr<convoy::Chan<bool>> stop;
  std::thread worker;
};

struct Registry {
  std::mutex mu;
  std::map<std::pair<convoy::Clock*, convoy::Duration::rep>, std::shared_ptr<SharedTicker>> tickers;
};

Registry& registry() {
  static Registry* r = new Registry;  // entries live for the process
  return *r;
}

std::shared_ptr<SharedTicker> loadOrStoreTicker(convoy::Clock* clock, convoy::Duration bucketTime) {
  Registry& r = registry();
  std::lock_guard lk(r.mu);
  auto& slot = r.tickers[{clock, bucketTime.count()}];
  if (!slot) slot = std::make_shared<SharedTicker>();
  return slot;
}

void tickWorker(SharedTicker* st, convoy::Clock* clock, convoy::Duration period,
                std::shared_ptr<convoy::Chan<bool>> stop);

class PanelImpl final : public Panel {
 public:
  PanelImpl(PanelStateChangeHandler handler, Options opts)
      : defaultOptions_(std::move(opts)), changeHandler_(std::move(handler)) {}
  ~PanelImpl() override { Close(); }

  void attach(std::shared_ptr<SharedTicker> st) {
    ticker_ = std::move(st);
    std::thread old;
    {
      std::lock_guard lk(ticker_->mu);
      ticker_->panels.insert(this);
      if (!ticker_->started) {
        ticker_->started = true;
        old = std::move(ticker_->worker);
        ticker_->stop = std::make_shared<convoy::Chan<bool>>(1);
        ticker_->worker = std::thread(tickWorker, ticker_.get(), defaultOptions_.Now, defaultOptions_.BucketTime,
                                      ticker_->stop);
      }
    }
    if (old.joinable()) old.join();  // it was told to stop and ends on its own
  }

  void Close() override {
    if (closed_.exchange(true) || !ticker_) return;
    std::thread stopped;
    {
      std::lock_guard lk(ticker_->mu);
      if (ticker_->panels.erase(this) == 0) return;
      if (ticker_->panels.empty() && ticker_->started) {
        (void)ticker_->stop->TrySend(true);
        ticker_->started = false;
        stopped = std::move(ticker_->worker);
      }
    }
    // Wait for the worker outside the mutex (it may be waiting for it to end
    // a pass), so nothing touches the clock once the last panel has closed.
    if (stopped.joinable()) stopped.join();
  }

  std::unordered_map<std::string, std::shared_ptr<Breaker>> DumpBreakers() const override {
    std::unordered_map<std::string, std::shared_ptr<Breaker>> out;
    breakers_.Range([&](const std::string& k, const std::shared_ptr<detail::BreakerImpl>& b) {
      out.emplace(k, b);
      return true;
    });
    return out;
  }

  void Fail(const std::string& key) override {
    auto b = getBreaker(key);
    if (defaultOptions_.ShouldTripWithKey) {
      b->FailWithTrip(defaultOptions_.ShouldTripWithKey(key));
    } else {
      b->Fail();
    }
  }
  void FailWithTrip(const std::string& key, TripFunc trip) override { getBreaker(key)->FailWithTrip(std::move(trip)); }
  std::shared_ptr<const Metricer> GetMetricer(const std::string& key) override { return getBreaker(key)->Metricer(); }
  bool IsAllowed(const std::string& key) override { return getBreaker(key)->IsAllowed(); }
  void RemoveBreaker(const std::string& key) override { breakers_.Delete(key); }
  void Succeed(const std::string& key) override { getBreaker(key)->Succeed(); }
  void Timeout(const std::string& key) override {
    auto b = getBreaker(key);
    if (defaultOptions_.ShouldTripWithKey) {
      b->TimeoutWithTrip(defaultOptions_.ShouldTripWithKey(key));
    } else {
      b->Timeout();
    }
  }
  void TimeoutWithTrip(const std::string& key, TripFunc trip) override {
    getBreaker(key)->TimeoutWithTrip(std::move(trip));
  }

  // Called by the tick worker under the shared ticker's mutex.
  void tickAll() {
    breakers_.Range([](const std::string&, const std::shared_ptr<detail::BreakerImpl>& b) {
      b->window().tick();
      return true;
    });
  }

 private:
  std::shared_ptr<detail::BreakerImpl> getBreaker(const std::string& key) {
    if (auto b = breakers_.Load(key)) return *b;
    Options o = defaultOptions_;
    if (changeHandler_) {
      o.BreakerStateChangeHandler = [h = changeHandler_, key](State from, State to, const Metricer& m) {
        h(key, from, to, m);
      };
    }
    // Cannot fail: NewPanel made one from the same options.
    auto made = detail::newBreaker(std::move(o));
    return breakers_.LoadOrStore(key, std::move(*made)).first;
  }

  skipmap::StringMap<std::shared_ptr<detail::BreakerImpl>> breakers_;
  const Options defaultOptions_;
  const PanelStateChangeHandler changeHandler_;
  std::shared_ptr<SharedTicker> ticker_;
  std::atomic<bool> closed_{false};
};

void tickWorker(SharedTicker* st, convoy::Clock* clock, convoy::Duration period,
                std::shared_ptr<convoy::Chan<bool>> stop) {
  convoy::Ticker ticker(*clock, period);  // stopped on every way out
  convoy::Select sel;
  std::optional<bool> stopValue;
  const int kStop = sel.Recv(*stop, &stopValue);
  sel.Recv(ticker.C());
  for (;;) {
    auto fired = sel.Wait(convoy::Background());
    if (!fired || *fired == kStop) return;
    std::lock_guard lk(st->mu);
    for (PanelImpl* p : st->panels) p->tickAll();
  }
}

}  // namespace

convoy::Result<std::unique_ptr<Panel>> NewPanel(PanelStateChangeHandler handler, Options opts) {
  if (!opts.Now) opts.Now = &convoy::RealClock();
  if (opts.BucketTime <= convoy::Duration::zero()) opts.BucketTime = kDefaultBucketTime;
  if (opts.BucketNums <= 0) opts.BucketNums = kDefaultBucketNums;
  if (opts.CoolingTimeout <= convoy::Duration::zero()) opts.CoolingTimeout = kDefaultCoolingTimeout;
  if (opts.DetectTimeout <= convoy::Duration::zero()) opts.DetectTimeout = kDefaultDetectTimeout;
  if (auto probe = detail::newBreaker(opts); !probe) return convoy::Unexpected(probe.error());
  auto p = std::make_unique<PanelImpl>(std::move(handler), opts);
  p->attach(loadOrStoreTicker(opts.Now, opts.BucketTime));
  return p;
}

namespace detail {

bool tickerRunning(convoy::Clock& clock, convoy::Duration bucketTime) {
  auto st = loadOrStoreTicker(&clock, bucketTime);
  std::lock_guard lk(st->mu);
  return st->started;
}

}  // namespace detail
}  // namespace basekit::circuitbreak
