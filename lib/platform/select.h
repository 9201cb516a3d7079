// Select: waits on several channel operations at once and performs exactly one.
//
//   convoy::Select sel;
//   std::optional<Job> job;
//   const int kJob = sel.Recv(jobs, &job);          // job is empty when `jobs` closed
//   const int kOut = sel.Send(results, result);     // the value goes only if this case fires
//   const int kStop = sel.Done(stopCtx);             // another context's end as a case
//   convoy::Result<int> fired = sel.Wait(ctx);       // or WaitFor / WaitUntil / Poll
//   if (!fired) return fired.error();                // ctx's error or ErrDeadlineExceeded
//   if (*fired == kJob && job) ...
//
// Among the cases ready at the same time one is chosen at random, so none
// starves. A Select may be waited on again; a send case that fired (or met a
// closed channel) is spent and never fires again, like a case on no channel.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "lib/platform/chan.h"
#include "lib/platform/context.h"

namespace convoy {

class Select {
 public:
  // What Poll returns when no case is ready.
  static constexpr int kDefault = -1;

  Select() = default;
  Select(const Select&) = delete;
  Select& operator=(const Select&) = delete;

  // A receive case; on firing `*out` holds the value, or nothing when the
  // channel is closed and drained. Returns the case index.
  template <typename T>
  int Recv(const Chan<T>& ch, std::optional<T>* out = nullptr) {
    auto c = std::make_unique<internal::RecvCase<T>>(ch.st_);
    auto* raw = c.get();
    return add(std::move(c), [raw, out](bool) {
      if (out) *out = std::move(raw->value);
      raw->value.reset();
    });
  }

  // A send case of `value`. Returns the case index.
  template <typename T>
  int Send(const Chan<T>& ch, T value) {
    auto holder = std::make_shared<T>(std::move(value));
    auto c = std::make_unique<internal::SendCase<T>>(ch.st_, holder.get());
    auto* raw = c.get();
    return add(std::move(c), [raw, holder](bool) { raw->spent = true; });
  }

  // A case that fires when `c` ends. Returns the case index.
  int Done(const Context& c);

  // Waits until a case fires (its index) or `ctx` ends (its error). An ended
  // context fails the wait even when a case is ready.
  Result<int> Wait(const Context& ctx) { return run(ctx, std::nullopt, true); }
  // Like Wait, but gives up with ErrDeadlineExceeded at `deadline` on the context's clock.
  Result<int> WaitUntil(const Context& ctx, TimePoint deadline) { return run(ctx, deadline, true); }
  Result<int> WaitFor(const Context& ctx, Duration d) {
    return run(ctx, ctx.GetClock().Now() + d, true);
  }
  // The select with a default: fires a ready case, or returns kDefault at once.
  int Poll();

  // Whether the case that fired last met a closed channel (a receive got
  // nothing; a send did not go and failed with ErrChanClosed).
  bool Closed() const { return lastClosed_; }

 private:
  int add(std::unique_ptr<internal::SelectCase> c, std::function<void(bool)> finish);
  Result<int> run(const Context& ctx, std::optional<TimePoint> deadline, bool block);

  struct Entry {
    std::unique_ptr<internal::SelectCase> c;
    std::function<void(bool)> finish;
  };
  std::vector<Entry> cases_;
  std::vector<internal::SelectCase*> raw_;
  bool lastClosed_ = false;
};

}  // namespace convoy
