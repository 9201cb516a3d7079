// A token bucket whose waits observe a Context: `rate` tokens a second, at
// most `burst` held, full at start. One token stands for one byte (bandwidth)
// or one object (objects per second).
//
//   RateLimiter bw(1 << 20, 1 << 20);
//   CONVOY_TRY(bw.WaitPieces(runCtx, 3 << 20));   // three waits of at most 1 MiB each
#pragma once

#include <cstdint>
#include <mutex>

#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"

namespace convoy::bee {

class RateLimiter {
 public:
  RateLimiter(double rate, int64_t burst, Clock& clock = RealClock());

  double Rate() const { return rate_; }
  int64_t Burst() const { return burst_; }

  // Waits until `n` tokens are taken. Fails at once when n exceeds the burst,
  // and with the context's error when it ends first (the tokens are given back).
  Error WaitN(const Context& ctx, int64_t n);
  // Takes `n` tokens in pieces no larger than the burst, so any amount passes.
  Error WaitPieces(const Context& ctx, int64_t n);

 private:
  void advanceLocked(TimePoint now);

  const double rate_;
  const int64_t burst_;
  Clock& clock_;
  std::mutex mu_;
  double tokens_;
  TimePoint last_;
};

}  // namespace convoy::bee
