// Epoch-based reclamation for lock-free readers: memory unlinked from a shared
// structure is freed only once no reader that might still hold it remains.
//
//   { basekit::EpochGuard g;  ... read shared pointers ... }   // readers
//   basekit::Retire(node, [](void* p) { delete static_cast<Node*>(p); });  // after unlinking
//
// Guards nest; a thread may retire inside a guard.
#pragma once

#include <cstdint>

namespace basekit {

namespace epoch_detail {
struct ThreadRecord;
ThreadRecord* enter();
void exit(ThreadRecord* rec);
}  // namespace epoch_detail

// Marks the calling thread as reading shared memory for its lifetime.
class EpochGuard {
 public:
  EpochGuard() : rec_(epoch_detail::enter()) {}
  ~EpochGuard() { epoch_detail::exit(rec_); }
  EpochGuard(const EpochGuard&) = delete;
  EpochGuard& operator=(const EpochGuard&) = delete;

 private:
  epoch_detail::ThreadRecord* rec_;
};

// Frees `p` with `deleter` once every reader active now has left its guard.
// `p` must already be unreachable for new readers.
void Retire(void* p, void (*deleter)(void*));

// Frees whatever can be freed now; mostly for tests and shutdown paths.
void ReclaimNow();

}  // namespace basekit
