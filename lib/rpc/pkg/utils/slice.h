// Slice: an ordered list of values of any type (option records and the like).
#pragma once

#include <any>
#include <optional>
#include <vector>

namespace brisk::utils {

class Slice {
 public:
  void Push(std::any v) { items_.push_back(std::move(v)); }
  // The last value, removed; nothing when empty.
  std::optional<std::any> Pop() {
    if (items_.empty()) return std::nullopt;
    std::any v = std::move(items_.back());
    items_.pop_back();
    return v;
  }
  size_t Len() const { return items_.size(); }
  const std::vector<std::any>& Items() const { return items_; }

 private:
  std::vector<std::any> items_;
};

}  // namespace brisk::utils
