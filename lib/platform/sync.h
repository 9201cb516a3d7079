// Coordination helpers: WaitGroup (wait for a set of units to finish) and
// SingleFlight (concurrent callers of the same key share one in-flight call).
//
//   convoy::WaitGroup wg;
//   for (auto& part : parts) {
//     wg.Add(1);
//     pool.Submit([&] { copy(part); wg.Done(); });
//   }
//   if (convoy::Error err = wg.Wait(ctx)) return err;     // the ctx's error
//
//   convoy::SingleFlight<std::string, Token> tokens;
//   convoy::Result<Token> t = tokens.Do(ctx, "bucket-a", [&] { return fetchToken("bucket-a"); });
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "lib/platform/context.h"
#include "lib/platform/error.h"

namespace convoy {

// "negative WaitGroup counter": more Done than Add.
extern const Error ErrNegativeWaitGroup;

class WaitGroup {
 public:
  WaitGroup() : st_(std::make_shared<State>()) {}
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;

  // Adds `n` (may be negative) to the counter; a change that would make it
  // negative is refused with ErrNegativeWaitGroup and leaves it as it was.
  Error Add(int n) {
    std::lock_guard lk(st_->mu);
    if (st_->count + n < 0) return ErrNegativeWaitGroup;
    st_->count += n;
    if (st_->count == 0) st_->cv.notify_all();
    return {};
  }
  Error Done() { return Add(-1); }

  // Blocks until the counter is zero; the context's error when it ends first.
  Error Wait(const Context& ctx) {
    auto st = st_;
    auto reg = ctx.OnDone([st] {
      std::lock_guard lk(st->mu);
      st->cv.notify_all();
    });
    std::unique_lock lk(st->mu);
    st->cv.wait(lk, [&] { return st->count == 0 || ctx.Done(); });
    if (st->count == 0) return {};
    return ctx.Err();
  }
  void Wait() { (void)Wait(Background()); }

  long Count() const {
    std::lock_guard lk(st_->mu);
    return st_->count;
  }

 private:
  // Shared with done callbacks, which may outlive a Wait call by a moment.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    long count = 0;
  };
  std::shared_ptr<State> st_;
};

// Collapses concurrent calls for the same key into one: the first caller runs
// `fn`, the others wait for and share its result. `fn` returns Result<V>; an
// exception it throws reaches every caller sharing the call.
template <typename K, typename V, typename Hash = std::hash<K>>
class SingleFlight {
 public:
  SingleFlight() : st_(std::make_shared<State>()) {}
  SingleFlight(const SingleFlight&) = delete;
  SingleFlight& operator=(const SingleFlight&) = delete;

  // Runs `fn` for `key` unless a call for it is in flight, whose result is
  // then shared; `*shared` tells which. A waiting caller gives up with the
  // context's error when it ends (the call itself goes on for the others).
  template <typename Fn>
  Result<V> Do(const Context& ctx, const K& key, Fn&& fn, bool* shared = nullptr) {
    std::shared_ptr<Call> call;
    bool leader = false;
    {
      std::lock_guard lk(st_->mu);
      auto it = st_->calls.find(key);
      if (it != st_->calls.end()) {
        call = it->second;
        ++call->dups;
      } else {
        call = std::make_shared<Call>();
        st_->calls.emplace(key, call);
        leader = true;
      }
    }
    if (leader) {
      std::optional<Result<V>> result;
      std::exception_ptr thrown;
      try {
        result.emplace(std::forward<Fn>(fn)());
      } catch (...) {
        thrown = std::current_exception();
      }
      bool dups;
      {
        std::lock_guard lk(st_->mu);
        auto it = st_->calls.find(key);
        if (it != st_->calls.end() && it->second == call) st_->calls.erase(it);
      }
      {
        std::lock_guard lk(call->mu);
        call->result = std::move(result);
        call->thrown = thrown;
        call->finished = true;
        dups = call->dups > 0;
        call->cv.notify_all();
      }
      if (shared) *shared = dups;
      if (thrown) std::rethrow_exception(thrown);
      return *call->result;
    }
    if (shared) *shared = true;
    auto reg = ctx.OnDone([call] {
      std::lock_guard lk(call->mu);
      call->cv.notify_all();
    });
    std::unique_lock lk(call->mu);
    call->cv.wait(lk, [&] { return call->finished || ctx.Done(); });
    if (!call->finished) return Unexpected(ctx.Err());
    if (call->thrown) std::rethrow_exception(call->thrown);
    return *call->result;
  }
  template <typename Fn>
  Result<V> Do(const K& key, Fn&& fn, bool* shared = nullptr) {
    return Do(Background(), key, std::forward<Fn>(fn), shared);
  }

  // Forgets an in-flight call: later Do calls for `key` start a new one
  // (callers already waiting still get the old result).
  void Forget(const K& key) {
    std::lock_guard lk(st_->mu);
    st_->calls.erase(key);
  }

 private:
  struct Call {
    std::mutex mu;
    std::condition_variable cv;
    bool finished = false;
    int dups = 0;
    std::optional<Result<V>> result;
    std::exception_ptr thrown;
  };
  struct State {
    std::mutex mu;
    std::unordered_map<K, std::shared_ptr<Call>, Hash> calls;
  };
  std::shared_ptr<State> st_;
};

}  // namespace convoy
