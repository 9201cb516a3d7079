#include "lib/platform/chan.h"

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

namespace convoy {

const Error ErrChanClosed = Error::New("channel closed");
const Error ErrWouldBlock = Error::New("channel operation would block");

namespace internal {

namespace {

std::minstd_rand& rng() {
  thread_local std::minstd_rand gen(static_cast<unsigned>(
      std::random_device{}() ^ std::hash<std::thread::id>{}(std::this_thread::get_id())));
  return gen;
}

// Holds every distinct channel lock of a select, taken in address order so
// that two selects over the same channels cannot deadlock.
class MultiLock {
 public:
  explicit MultiLock(std::span<SelectCase* const> cases) {
    for (auto* c : cases) {
      if (auto* m = c->lockable()) mus_.push_back(m);
    }
    std::sort(mus_.begin(), mus_.end());
    mus_.erase(std::unique(mus_.begin(), mus_.end()), mus_.end());
    lock();
  }
  ~MultiLock() {
    if (held_) unlock();
  }
  void lock() {
    for (auto* m : mus_) m->lock();
    held_ = true;
  }
  void unlock() {
    for (auto it = mus_.rbegin(); it != mus_.rend(); ++it) (*it)->unlock();
    held_ = false;
  }

 private:
  std::vector<std::mutex*> mus_;
  bool held_ = false;
};

}  // namespace

Result<SelectOutcome> runSelect(std::span<SelectCase* const> cases, const Context& ctx,
                                std::optional<TimePoint> deadline, bool block) {
  if (block && ctx.Done()) return Unexpected(ctx.Err());

  // Poll the cases in a random order so no ready case starves another.
  std::vector<int> order;
  order.reserve(cases.size());
  for (int i = 0; i < static_cast<int>(cases.size()); ++i) {
    if (!cases[i]->spent) order.push_back(i);
  }
  std::shuffle(order.begin(), order.end(), rng());

  MultiLock locks(cases);
  for (int i : order) {
    bool closed = false;
    if (cases[i]->tryNow(closed)) return SelectOutcome{i, closed};
  }
  if (!block) return SelectOutcome{};
  if (deadline && *deadline <= ctx.GetClock().Now()) return Unexpected(ErrDeadlineExceeded);

  auto w = std::make_shared<SelWaiter>();
  for (int i : order) {
    if (cases[i]->lockable()) cases[i]->arm(w, i);
  }
  locks.unlock();

  // Wake-ups that are not channels: context cases, the context, the deadline.
  for (int i : order) {
    if (!cases[i]->lockable()) cases[i]->arm(w, i);
  }
  auto interrupt = [w] {
    std::lock_guard lk(w->mu);
    w->interrupted = true;
    w->cv.notify_all();
  };
  DoneRegistration reg = ctx.OnDone(interrupt);
  std::shared_ptr<Timer> timer;
  if (deadline) timer = ctx.GetClock().AfterFunc(*deadline - ctx.GetClock().Now(), interrupt);

  SelectOutcome out;
  bool interrupted = false;
  {
    std::unique_lock lk(w->mu);
    w->cv.wait(lk, [&] { return w->done || w->interrupted; });
    if (!w->done) {
      w->done = true;  // nobody can complete us from now on
      interrupted = true;
    }
    out.index = w->fired;
    out.closed = w->closed;
  }
  reg.Release();
  if (timer) timer->Stop();
  for (int i : order) {
    if (!cases[i]->lockable()) cases[i]->disarm(w.get());
  }
  locks.lock();
  for (int i : order) {
    if (cases[i]->lockable()) cases[i]->disarm(w.get());
  }
  locks.unlock();

  if (interrupted) {
    if (ctx.Done()) return Unexpected(ctx.Err());
    return Unexpected(ErrDeadlineExceeded);
  }
  return out;
}

}  // namespace internal
}  // namespace convoy
