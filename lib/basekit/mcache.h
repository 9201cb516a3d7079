// Byte buffers reused by power-of-two size class. Buffers are not cleared:
// a reused one still holds its previous user's bytes.
//
//   basekit::mcache::Bytes b = basekit::mcache::Malloc(n);     // size n, capacity 2^k >= n
//   ... fill b.data()[0..b.size()) ...
//   basekit::mcache::Free(std::move(b));
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace basekit::mcache {

inline constexpr int kClasses = 46;  // capacities 2^0 .. 2^45

// A byte array with a length and a capacity, like a slice that owns its storage.
class Bytes {
 public:
  Bytes() = default;
  // An array of exactly `capacity` bytes (uninitialised), of length `size`.
  static Bytes Allocate(size_t size, size_t capacity);

  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  // Sets the length within the capacity.
  void resize(size_t n) { size_ = n < capacity_ ? n : capacity_; }
  std::span<uint8_t> span() { return {data_.get(), size_}; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

namespace detail {
Bytes mallocImpl(size_t size, const size_t* caps, size_t ncaps);
// The class whose capacity is the smallest power of two >= n.
int calcIndex(size_t n);
}  // namespace detail

// A buffer of length `size`; its capacity is the class size for the larger of
// `size` and the optional capacity. More than one capacity aborts.
template <typename... Caps>
Bytes Malloc(size_t size, Caps... capacity) {
  const size_t caps[] = {0, static_cast<size_t>(capacity)...};
  return detail::mallocImpl(size, caps + 1, sizeof...(Caps));
}

// Gives the storage back to its class; a capacity that is not a power of two
// is dropped.
void Free(Bytes buf);

// Drops every idle pooled buffer (the pools may do so at any time).
void DropIdle();

}  // namespace basekit::mcache
