// Channels: typed queues between threads. Capacity 0 is a rendezvous (a send
// completes only when a receiver takes the value); capacity n is a bounded buffer.
//
//   convoy::Chan<int> jobs(16);                    // copying a Chan copies the handle
//   std::jthread producer([jobs, ctx] {
//     for (int i = 0; i < 100; ++i) if (jobs.Send(ctx, i)) break;   // ErrChanClosed or ctx error
//     jobs.Close();
//   });
//   for (;;) {
//     convoy::Result<int> job = jobs.Recv(ctx);
//     if (!job) break;                             // ErrChanClosed once drained, or the ctx error
//     handle(*job);
//   }
//
// Close is idempotent and wakes everyone: receivers first drain what is
// buffered and then see ErrChanClosed; a send on a closed channel fails with
// ErrChanClosed. Waiting several operations at once is `Select` (select.h).
#pragma once

#include <cstddef>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "lib/platform/context.h"
#include "lib/platform/error.h"

namespace convoy {

// "channel closed": a receive found the channel closed and drained, or a send found it closed.
extern const Error ErrChanClosed;
// "channel operation would block": TrySend on a full channel, TryRecv on an empty one.
extern const Error ErrWouldBlock;

namespace internal {

// One blocked select (a single Send/Recv is a select of one case). Whoever
// completes it sets `done` under `mu`, so exactly one case ever fires and a
// waiter that timed out can never be completed afterwards.
// Lock order: a channel's mutex, then a waiter's mutex; never two waiters.
struct SelWaiter {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool interrupted = false;  // the context or deadline ended the wait
  int fired = -1;            // the case that completed
  bool closed = false;       // the fired case met a closed channel
};

// Claims `w` for case `idx` and runs `transfer` while it is claimed; false
// when another case (or the waiter itself) got there first.
template <typename F>
bool claimWaiter(SelWaiter& w, int idx, F&& transfer) {
  std::lock_guard lk(w.mu);
  if (w.done) return false;
  w.done = true;
  w.fired = idx;
  transfer();
  w.cv.notify_all();
  return true;
}

// One case of a select, seen without its value type.
class SelectCase {
 public:
  virtual ~SelectCase() = default;
  // The channel's lock; nullptr for cases that are not channels.
  virtual std::mutex* lockable() { return nullptr; }
  // With the lock held: completes at once when ready. Returns whether it fired;
  // `closed` tells that it fired because the channel is closed.
  virtual bool tryNow(bool& closed) = 0;
  // Channel cases: queue the waiter (lock held). Other cases: arm their wake-up (no lock held).
  virtual void arm(const std::shared_ptr<SelWaiter>& w, int idx) = 0;
  // Undoes `arm` (channel cases: with the lock held).
  virtual void disarm(const SelWaiter* w) = 0;

  // A spent case (a send that already went) never fires again.
  bool spent = false;
};

struct SelectOutcome {
  int index = -1;  // -1: nothing was ready (non-blocking select only)
  bool closed = false;
};

// Runs a select over `cases`: one ready case (chosen at random among the ready
// ones) fires. With `block` false returns index -1 when none is ready.
// Otherwise waits until one fires, `ctx` ends (its error) or `deadline` passes
// on the context's clock (ErrDeadlineExceeded).
Result<SelectOutcome> runSelect(std::span<SelectCase* const> cases, const Context& ctx,
                                std::optional<TimePoint> deadline, bool block);

template <typename T>
struct ChanEntry {
  std::shared_ptr<SelWaiter> w;
  int idx;
  T* src;                    // a waiting sender's value
  std::optional<T>* dst;     // where a waiting receiver's value goes
};

template <typename T>
struct ChanState {
  explicit ChanState(size_t c) : cap(c) {}
  std::mutex mu;
  const size_t cap;
  std::deque<T> buf;
  bool closed = false;
  std::deque<ChanEntry<T>> sendq, recvq;

  // Lock held. Takes a value from a waiting sender or the buffer.
  bool tryRecv(std::optional<T>& out, bool& closedOut) {
    while (!sendq.empty()) {
      ChanEntry<T> e = std::move(sendq.front());
      sendq.pop_front();
      // A waiting sender means the buffer is full (or there is none): take the
      // oldest value and let the sender's value take the last place.
      bool took = claimWaiter(*e.w, e.idx, [&] {
        if (buf.empty()) {
          out.emplace(std::move(*e.src));
        } else {
          out.emplace(std::move(buf.front()));
          buf.pop_front();
          buf.push_back(std::move(*e.src));
        }
      });
      if (took) return true;
    }
    if (!buf.empty()) {
      out.emplace(std::move(buf.front()));
      buf.pop_front();
      return true;
    }
    if (closed) {
      closedOut = true;
      return true;
    }
    return false;
  }

  // Lock held. Hands `v` to a waiting receiver or buffers it; `v` is moved
  // from only when this returns true without `closedOut`.
  bool trySend(T& v, bool& closedOut) {
    if (closed) {
      closedOut = true;
      return true;
    }
    while (!recvq.empty()) {
      ChanEntry<T> e = std::move(recvq.front());
      recvq.pop_front();
      if (claimWaiter(*e.w, e.idx, [&] { e.dst->emplace(std::move(v)); })) return true;
    }
    if (buf.size() < cap) {
      buf.push_back(std::move(v));
      return true;
    }
    return false;
  }

  void close() {
    std::deque<ChanEntry<T>> senders, receivers;
    std::lock_guard lk(mu);
    if (closed) return;
    closed = true;
    senders.swap(sendq);
    receivers.swap(recvq);
    for (auto* q : {&receivers, &senders}) {
      for (auto& e : *q) claimWaiter(*e.w, e.idx, [&] { e.w->closed = true; });
    }
  }

  static void removeWaiter(std::deque<ChanEntry<T>>& q, const SelWaiter* w) {
    std::erase_if(q, [w](const ChanEntry<T>& e) { return e.w.get() == w; });
  }
};

template <typename T>
class RecvCase final : public SelectCase {
 public:
  explicit RecvCase(std::shared_ptr<ChanState<T>> s) : st_(std::move(s)) {}
  std::mutex* lockable() override { return &st_->mu; }
  bool tryNow(bool& closed) override { return st_->tryRecv(value, closed); }
  void arm(const std::shared_ptr<SelWaiter>& w, int idx) override {
    st_->recvq.push_back(ChanEntry<T>{w, idx, nullptr, &value});
  }
  void disarm(const SelWaiter* w) override { ChanState<T>::removeWaiter(st_->recvq, w); }

  std::optional<T> value;

 private:
  std::shared_ptr<ChanState<T>> st_;
};

template <typename T>
class SendCase final : public SelectCase {
 public:
  SendCase(std::shared_ptr<ChanState<T>> s, T* src) : st_(std::move(s)), src_(src) {}
  std::mutex* lockable() override { return &st_->mu; }
  bool tryNow(bool& closed) override { return st_->trySend(*src_, closed); }
  void arm(const std::shared_ptr<SelWaiter>& w, int idx) override {
    st_->sendq.push_back(ChanEntry<T>{w, idx, src_, nullptr});
  }
  void disarm(const SelWaiter* w) override { ChanState<T>::removeWaiter(st_->sendq, w); }

 private:
  std::shared_ptr<ChanState<T>> st_;
  T* src_;
};

}  // namespace internal

// A channel handle; the operations are const because they act on the shared
// channel, not on the handle.
template <typename T>
class Chan {
 public:
  // A new channel; capacity 0 is a rendezvous.
  explicit Chan(size_t capacity = 0) : st_(std::make_shared<internal::ChanState<T>>(capacity)) {}

  // Blocks until a receiver takes the value (capacity 0) or there is room.
  // ErrChanClosed when the channel is or becomes closed, the context's error
  // when it ends first (an ended context fails the call even if it could go).
  Error Send(const Context& ctx, T value) const {
    internal::SendCase<T> c(st_, &value);
    internal::SelectCase* cases[] = {&c};
    auto r = internal::runSelect(cases, ctx, std::nullopt, true);
    if (!r) return r.error();
    return r->closed ? ErrChanClosed : Error();
  }

  // Blocks until a value arrives. ErrChanClosed once closed and drained, the
  // context's error when it ends first.
  Result<T> Recv(const Context& ctx) const {
    internal::RecvCase<T> c(st_);
    internal::SelectCase* cases[] = {&c};
    auto r = internal::runSelect(cases, ctx, std::nullopt, true);
    if (!r) return Unexpected(r.error());
    if (r->closed) return Unexpected(ErrChanClosed);
    return std::move(*c.value);
  }

  // Sends only if that needs no wait: ErrWouldBlock (value left untouched) or ErrChanClosed.
  Error TrySend(T&& value) const {
    bool closed = false;
    std::lock_guard lk(st_->mu);
    if (!st_->trySend(value, closed)) return ErrWouldBlock;
    return closed ? ErrChanClosed : Error();
  }
  Error TrySend(const T& value) const {
    T copy(value);
    return TrySend(std::move(copy));
  }

  // Receives only if a value is there: ErrWouldBlock or ErrChanClosed (closed and drained).
  Result<T> TryRecv() const {
    std::optional<T> out;
    bool closed = false;
    std::lock_guard lk(st_->mu);
    if (!st_->tryRecv(out, closed)) return Unexpected(ErrWouldBlock);
    if (closed) return Unexpected(ErrChanClosed);
    return std::move(*out);
  }

  // Closes the channel; later calls do nothing.
  void Close() const { st_->close(); }

  bool Closed() const {
    std::lock_guard lk(st_->mu);
    return st_->closed;
  }
  // Values buffered now.
  size_t Len() const {
    std::lock_guard lk(st_->mu);
    return st_->buf.size();
  }
  size_t Cap() const { return st_->cap; }

  // Same channel (handles compare by identity).
  friend bool operator==(const Chan& a, const Chan& b) { return a.st_ == b.st_; }

 private:
  friend class Select;
  std::shared_ptr<internal::ChanState<T>> st_;
};

}  // namespace convoy
