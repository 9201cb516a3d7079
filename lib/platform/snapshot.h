// Snapshot<T>: an immutable value replaced atomically as a whole. Readers keep
// whatever version they loaded intact while writers move on.
//
//   convoy::Snapshot<Config> config(loadConfig());
//   std::shared_ptr<const Config> c = config.Load();   // stays valid and unchanged
//   config.Update([](const Config& old) { Config n = old; n.workers = 8; return n; });
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace convoy {

template <typename T>
class Snapshot {
 public:
  Snapshot() : cur_(std::make_shared<const T>()) {}
  explicit Snapshot(T initial) : cur_(std::make_shared<const T>(std::move(initial))) {}
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  // The current version; never null.
  std::shared_ptr<const T> Load() const {
    std::lock_guard lk(readMu_);
    return cur_;
  }

  // Replaces the value.
  void Store(T value) {
    auto next = std::make_shared<const T>(std::move(value));
    std::lock_guard lk(writeMu_);
    publish(std::move(next));
  }

  // Replaces the value with fn(current). Writers are serialised, so no update
  // is lost and `fn` runs exactly once. Returns the new version.
  template <typename Fn>
  std::shared_ptr<const T> Update(Fn&& fn) {
    std::lock_guard lk(writeMu_);
    std::shared_ptr<const T> old = Load();
    auto next = std::make_shared<const T>(std::forward<Fn>(fn)(*old));
    publish(next);
    return next;
  }

 private:
  // The old version is released outside the read lock: its destructor may be long.
  void publish(std::shared_ptr<const T> next) {
    {
      std::lock_guard lk(readMu_);
      cur_.swap(next);
    }
  }

  // The read lock only guards copying the pointer (one reference count step).
  // std::atomic<std::shared_ptr> would do without it, but this toolchain's
  // version releases its internal lock without ordering, which ThreadSanitizer
  // rightly reports as a race.
  mutable std::mutex readMu_;
  std::shared_ptr<const T> cur_;
  std::mutex writeMu_;
};

}  // namespace convoy
