#include "lib/rpc/pkg/remote/attempt_stop.h"

namespace brisk::remote {

namespace {
inline const convoy::ContextKey<std::shared_ptr<AttemptStop>> kAttemptStopKey{"brisk.remote.attemptstop"};
}  // namespace

void AttemptStop::OnStop(std::function<void()> wake) {
  std::lock_guard lk(mu_);
  if (flag_->load(std::memory_order_acquire)) {
    if (wake) wake();
    return;
  }
  wake_ = std::move(wake);
}

void AttemptStop::Stop() {
  std::lock_guard lk(mu_);
  if (flag_->exchange(true, std::memory_order_acq_rel)) return;
  if (wake_) wake_();
  wake_ = nullptr;
}

convoy::Context WithAttemptStop(const convoy::Context& ctx, std::shared_ptr<AttemptStop> stop) {
  return convoy::WithValue(ctx, kAttemptStopKey, std::move(stop));
}

std::shared_ptr<AttemptStop> AttemptStopOf(const convoy::Context& ctx) {
  if (const auto* s = ctx.Value(kAttemptStopKey)) return *s;
  return nullptr;
}

}  // namespace brisk::remote
