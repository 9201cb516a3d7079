// Context: cancellation, a deadline and values carried through every call.
//
// A `Context` is a cheap handle (one shared pointer); children see their
// parent's cancellation, deadline and values. Every blocking call takes one
// and every wait observes it.
//
//   auto [ctx, cancel] = convoy::WithTimeout(convoy::Background(), std::chrono::seconds(30));
//   ctx = convoy::WithValue(ctx, "K_LOGID", std::string("0123..."));
//   if (ctx.Done()) return ctx.Err();          // ErrCanceled or ErrDeadlineExceeded
//   auto reg = ctx.OnDone([&] { wake(); });    // runs once when the context ends
//   cancel();
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/platform/clock.h"
#include "lib/platform/error.h"

namespace convoy {

// "context canceled" and "context deadline exceeded".
extern const Error ErrCanceled;
extern const Error ErrDeadlineExceeded;

// A typed key for context values; compare by address, so declare one per meaning:
//   inline const convoy::ContextKey<std::string> kLogIdKey{"logid"};
template <typename T>
struct ContextKey {
  explicit constexpr ContextKey(const char* name) : name(name) {}
  const char* name;
};

namespace internal {
struct CancelState;
struct ContextNode;
}  // namespace internal

// Deregisters a done callback when destroyed (or on `Release`).
class DoneRegistration {
 public:
  DoneRegistration() = default;
  DoneRegistration(std::shared_ptr<internal::CancelState> state, uint64_t id)
      : state_(std::move(state)), id_(id) {}
  DoneRegistration(DoneRegistration&& o) noexcept { *this = std::move(o); }
  DoneRegistration& operator=(DoneRegistration&& o) noexcept;
  ~DoneRegistration() { Release(); }
  void Release();

 private:
  std::shared_ptr<internal::CancelState> state_;
  uint64_t id_ = 0;
};

class Context {
 public:
  // Same as Background().
  Context();

  // Whether the context has ended (canceled or past its deadline).
  bool Done() const;
  // Empty while running; ErrCanceled, ErrDeadlineExceeded or the cause given to cancel.
  Error Err() const;
  // The deadline, if one applies.
  std::optional<TimePoint> Deadline() const;
  // Time left until the deadline (Duration::max() when none), never negative.
  Duration Remaining() const;
  // The clock that runs this context's deadline.
  Clock& GetClock() const;

  // Runs `fn` once when the context ends (at once, in this thread, if it has).
  // Keep the registration alive for as long as the callback may run. Releasing
  // it does not wait for a callback that is already running on the cancelling
  // thread, so the callback must own (share) whatever it touches.
  [[nodiscard]] DoneRegistration OnDone(std::function<void()> fn) const;

  // Blocks until the context ends or `d` passes on its clock; true when it ended.
  bool WaitFor(Duration d) const;
  // Blocks until the context ends. Never call on a context that cannot end.
  void Wait() const;

  // Values: typed keys by identity, string keys by text; nullptr when absent.
  template <typename T>
  const T* Value(const ContextKey<T>& key) const {
    const std::any* v = lookup(&key);
    return v ? std::any_cast<T>(v) : nullptr;
  }
  const std::any* Value(std::string_view key) const { return lookupString(key); }
  // String value of a string key, "" when absent or not a string.
  std::string StringValue(std::string_view key) const;

 private:
  friend Context WithValueAny(const Context&, const void*, std::string, std::any);
  friend struct ContextFactory;
  explicit Context(std::shared_ptr<const internal::ContextNode> node) : node_(std::move(node)) {}
  const std::any* lookup(const void* key) const;
  const std::any* lookupString(std::string_view key) const;

  std::shared_ptr<const internal::ContextNode> node_;
};

// Cancels its context; safe to call many times and from any thread.
class CancelFunc {
 public:
  CancelFunc() = default;
  explicit CancelFunc(std::shared_ptr<internal::CancelState> s) : state_(std::move(s)) {}
  void operator()() const;
  // Cancels with a given cause instead of ErrCanceled.
  void Cancel(Error cause) const;

 private:
  std::shared_ptr<internal::CancelState> state_;
};

// The root context: never ends, holds nothing.
Context Background();

struct ContextWithCancel {
  Context ctx;
  CancelFunc cancel;
};

ContextWithCancel WithCancel(const Context& parent);
// Ends at `deadline` (or earlier with the parent); the clock defaults to the parent's.
ContextWithCancel WithDeadline(const Context& parent, TimePoint deadline, Clock* clock = nullptr);
ContextWithCancel WithTimeout(const Context& parent, Duration timeout, Clock* clock = nullptr);

template <typename T>
Context WithValue(const Context& parent, const ContextKey<T>& key, T value);
Context WithValue(const Context& parent, std::string key, std::any value);
// Every descendant uses this clock for its deadlines and waits (tests).
Context WithClock(const Context& parent, Clock& clock);

Context WithValueAny(const Context& parent, const void* key, std::string skey, std::any value);

template <typename T>
Context WithValue(const Context& parent, const ContextKey<T>& key, T value) {
  return WithValueAny(parent, &key, {}, std::any(std::move(value)));
}

}  // namespace convoy
