// A free list of spent records, safe from any thread. Only an optimisation:
// a record taken from an empty list is simply new, and a full list lets
// records go.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace brisk::utils {

template <typename T>
class FreeList {
 public:
  explicit FreeList(size_t cap = 4096) : cap_(cap) {}

  // A spent record, or null when none is kept.
  std::shared_ptr<T> Take() {
    std::lock_guard lock(mu_);
    if (items_.empty()) return nullptr;
    auto p = std::move(items_.back());
    items_.pop_back();
    return p;
  }
  // Keeps a cleared record for reuse.
  void Put(std::shared_ptr<T> p) {
    if (!p) return;
    std::lock_guard lock(mu_);
    if (items_.size() < cap_) items_.push_back(std::move(p));
  }
  size_t Size() {
    std::lock_guard lock(mu_);
    return items_.size();
  }

 private:
  const size_t cap_;
  std::mutex mu_;
  std::vector<std::shared_ptr<T>> items_;
};

}  // namespace brisk::utils
