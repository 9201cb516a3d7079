// AttemptStop: how a client attempt that runs on its caller's thread is cut
// short. The attempt's owner stops it when the attempt's context ends (its
// deadline passed or its caller cancelled); the transport, before it waits
// for a reply, registers a wake-up for its wait and checks the flag, so the
// wait ends with a read time-out rather than running on.
//
//   auto stop = std::make_shared<remote::AttemptStop>();
//   auto reg = ctx.OnDone([stop] { stop->Stop(); });
//   err = next(remote::WithAttemptStop(ctx, stop), req, resp);
//
//   // transport side, before waiting:
//   if (auto s = remote::AttemptStopOf(ctx)) s->OnStop([..] { wake(); });
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "lib/platform/context.h"

namespace brisk::remote {

class AttemptStop {
 public:
  // True once the attempt is stopped; shared with the waits it guards.
  std::shared_ptr<const std::atomic<bool>> Flag() const { return flag_; }
  bool Stopped() const { return flag_->load(std::memory_order_acquire); }
  // Runs `wake` when the attempt stops, at once when it already has. A later
  // registration replaces an earlier one (one wait at a time).
  void OnStop(std::function<void()> wake);
  // Marks the attempt stopped and runs the registered wake-up; idempotent.
  void Stop();

 private:
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex mu_;
  std::function<void()> wake_;
};

convoy::Context WithAttemptStop(const convoy::Context& ctx, std::shared_ptr<AttemptStop> stop);
// The attempt's stop, or null when the context carries none.
std::shared_ptr<AttemptStop> AttemptStopOf(const convoy::Context& ctx);

}  // namespace brisk::remote
