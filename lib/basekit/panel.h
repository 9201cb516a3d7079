// A panel keeps one circuit breaker per key, all made from one set of
// options, and advances their windows with a ticker shared by every panel of
// the same bucket time (and clock).
//
//   auto panel = *basekit::circuitbreak::NewPanel(nullptr, opts);
//   if (panel->IsAllowed("10.0.0.7:9000")) { ... panel->Succeed("10.0.0.7:9000"); }
//   panel->Close();   // also done by the destructor
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "lib/basekit/breaker.h"
#include "lib/basekit/skipmap.h"

namespace basekit::circuitbreak {

using PanelStateChangeHandler =
    std::function<void(const std::string& key, State oldState, State newState, const Metricer& m)>;

class Panel {
 public:
  virtual ~Panel() = default;
  // Stops advancing this panel's windows; repeating it does nothing.
  virtual void Close() = 0;
  // A snapshot of key -> breaker.
  virtual std::unordered_map<std::string, std::shared_ptr<Breaker>> DumpBreakers() const = 0;
  virtual void Fail(const std::string& key) = 0;
  virtual void FailWithTrip(const std::string& key, TripFunc trip) = 0;
  virtual std::shared_ptr<const Metricer> GetMetricer(const std::string& key) = 0;
  virtual bool IsAllowed(const std::string& key) = 0;
  virtual void RemoveBreaker(const std::string& key) = 0;
  virtual void Succeed(const std::string& key) = 0;
  virtual void Timeout(const std::string& key) = 0;
  virtual void TimeoutWithTrip(const std::string& key, TripFunc trip) = 0;
};

// Fails with the breaker's error for 1 to 99 buckets. Destroying the panel closes it.
convoy::Result<std::unique_ptr<Panel>> NewPanel(PanelStateChangeHandler handler, Options opts);

namespace detail {
// Whether a tick worker runs for this bucket time on this clock (tests).
bool tickerRunning(convoy::Clock& clock, convoy::Duration bucketTime);
}  // namespace detail

}  // namespace basekit::circuitbreak
