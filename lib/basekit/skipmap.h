// A concurrent map from string keys to values: a lazy skip list ordered by
// the keys' wyhash. Lookups and iteration take no lock; writers lock only the
// nodes whose links they change. Unlinked nodes and replaced values are freed
// once no reader can still hold them.
//
//   basekit::skipmap::StringMap<std::shared_ptr<Breaker>> m;
//   auto [b, loaded] = m.LoadOrStore("svc.a", makeBreaker());
//   if (auto v = m.Load("svc.a")) use(*v);
//   m.Range([](const std::string& k, const auto& v) { return true; });  // hash order
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/basekit/epoch.h"
#include "lib/basekit/fastrand.h"
#include "lib/basekit/wyhash.h"

namespace basekit::skipmap {

inline constexpr int kMaxLevel = 16;
inline constexpr int kInlineLevels = 4;
inline constexpr int64_t kInitialHighestLevel = 3;

// A level of 1 + k with probability (1/4)^k, at most kMaxLevel.
inline int randomLevel() {
  int level = 1;
  while (fastrand::Uint32n(4) == 0) level++;
  return level > kMaxLevel ? kMaxLevel : level;
}

template <typename V>
class StringMap {
 public:
  StringMap() : header_(std::string(), 0, nullptr, kMaxLevel) {
    header_.flags.store(kFullyLinked, std::memory_order_relaxed);
  }
  StringMap(const StringMap&) = delete;
  StringMap& operator=(const StringMap&) = delete;
  // Callers make sure no other thread uses the map any more.
  ~StringMap() {
    Node* x = header_.loadNext(0);
    while (x) {
      Node* next = x->loadNext(0);
      delete x;
      x = next;
    }
  }

  // Sets the key's value, inserting or replacing it.
  void Store(std::string_view key, V value) {
    EpochGuard guard;
    const uint64_t score = wyhash::Sum64String(key);
    const int level = randomlevel();
    Node* preds[kMaxLevel];
    Node* succs[kMaxLevel];
    for (;;) {
      if (Node* found = findNode(score, key, preds, succs)) {
        if (!found->marked()) {
          found->storeVal(std::move(value));
          return;
        }
        continue;  // a deletion is unlinking it; insert once it is gone
      }
      if (!linkNew(score, key, level, preds, succs, [&] { return std::move(value); })) continue;
      length_.fetch_add(1, std::memory_order_acq_rel);
      return;
    }
  }

  // The key's value, or nothing when it is absent.
  std::optional<V> Load(std::string_view key) const {
    EpochGuard guard;
    const uint64_t score = wyhash::Sum64String(key);
    const Node* x = &header_;
    for (int64_t i = highestLevel_.load(std::memory_order_acquire) - 1; i >= 0; i--) {
      const Node* succ = x->atomicLoadNext(i);
      while (succ && succ->cmp(score, key) < 0) {
        x = succ;
        succ = x->atomicLoadNext(i);
      }
      if (succ && succ->cmp(score, key) == 0) {
        if (succ->present()) return *succ->loadVal();
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // (existing value, true) when present; else inserts `value`: (value, false).
  std::pair<V, bool> LoadOrStore(std::string_view key, V value) {
    return loadOrStore(key, [&] { return std::move(value); });
  }

  // As LoadOrStore, calling `make` (once) only when the key is inserted.
  // `make` runs under this map's node locks and must not use the map.
  template <typename F>
  std::pair<V, bool> LoadOrStoreLazy(std::string_view key, F&& make) {
    return loadOrStore(key, std::forward<F>(make));
  }

  // Removes the key: its value, or nothing when it was absent.
  std::optional<V> LoadAndDelete(std::string_view key) {
    EpochGuard guard;
    Node* victim = deleteNode(key);
    if (!victim) return std::nullopt;
    return *victim->loadVal();
  }

  // Removes the key; true when this call removed it.
  bool Delete(std::string_view key) {
    EpochGuard guard;
    return deleteNode(key) != nullptr;
  }

  // Calls f(key, value) for each present entry in hash order until f returns
  // false. Entries changed during the walk may or may not be seen; f may
  // change the map, the visited entry included.
  template <typename F>
  void Range(F&& f) const {
    EpochGuard guard;
    for (const Node* x = header_.atomicLoadNext(0); x; x = x->atomicLoadNext(0)) {
      if (!x->present()) continue;
      const V* v = x->loadVal();
      if (!f(x->key, *v)) return;
    }
  }

  int64_t Len() const { return length_.load(std::memory_order_acquire); }

  // Search levels in use; grows with the tallest node, never shrinks.
  int64_t highestLevel() const { return highestLevel_.load(std::memory_order_acquire); }

 private:
  static constexpr uint32_t kFullyLinked = 1;
  static constexpr uint32_t kMarked = 2;

  struct alignas(64) Node {
    Node(std::string k, uint64_t s, const V* v, int lvl) : score(s), level(lvl), key(std::move(k)) {
      value.store(v, std::memory_order_relaxed);
      for (auto& n : base) n.store(nullptr, std::memory_order_relaxed);
      if (lvl > kInlineLevels) {
        extra = new std::atomic<Node*>[kMaxLevel - kInlineLevels];
        for (int i = 0; i < kMaxLevel - kInlineLevels; i++) extra[i].store(nullptr, std::memory_order_relaxed);
      }
    }
    ~Node() {
      delete value.load(std::memory_order_relaxed);
      delete[] extra;
    }

    std::atomic<Node*>& slot(int64_t i) { return i < kInlineLevels ? base[i] : extra[i - kInlineLevels]; }
    const std::atomic<Node*>& slot(int64_t i) const {
      return i < kInlineLevels ? base[i] : extra[i - kInlineLevels];
    }
    Node* loadNext(int64_t i) const { return slot(i).load(std::memory_order_relaxed); }
    void storeNext(int64_t i, Node* n) { slot(i).store(n, std::memory_order_relaxed); }
    Node* atomicLoadNext(int64_t i) const { return slot(i).load(std::memory_order_acquire); }
    void atomicStoreNext(int64_t i, Node* n) { slot(i).store(n, std::memory_order_release); }

    const V* loadVal() const { return value.load(std::memory_order_acquire); }
    void storeVal(V v) {
      const V* old = value.exchange(new V(std::move(v)), std::memory_order_acq_rel);
      Retire(const_cast<V*>(old), [](void* p) { delete static_cast<V*>(p); });
    }

    int cmp(uint64_t s, std::string_view k) const {
      if (score > s) return 1;
      if (score < s) return -1;
      int c = std::string_view(key).compare(k);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }

    bool flagsAre(uint32_t mask, uint32_t expect) const {
      return (flags.load(std::memory_order_acquire) & mask) == expect;
    }
    bool marked() const { return flagsAre(kMarked, kMarked); }
    bool present() const { return flagsAre(kFullyLinked | kMarked, kFullyLinked); }
    void setFlag(uint32_t bit) {
      uint32_t old = flags.load(std::memory_order_acquire);
      while ((old & bit) != bit && !flags.compare_exchange_weak(old, old | bit, std::memory_order_acq_rel)) {
      }
    }

    // What a search reads sits in the node's first cache line: the score,
    // the inline forward pointers, the flags and the value; the key bytes are
    // compared only when the scores are equal.
    const uint64_t score;
    std::atomic<Node*> base[kInlineLevels];
    std::atomic<Node*>* extra = nullptr;
    std::atomic<const V*> value;
    std::atomic<uint32_t> flags{0};
    const int level;
    const std::string key;
    std::mutex mu;
  };

  int randomlevel() {
    int level = randomLevel();
    int64_t hl = highestLevel_.load(std::memory_order_acquire);
    while (hl < level && !highestLevel_.compare_exchange_weak(hl, level, std::memory_order_acq_rel)) {
    }
    return level;
  }

  // Fills preds/succs from the top down; stops at the level where the key is met.
  Node* findNode(uint64_t score, std::string_view key, Node** preds, Node** succs) {
    Node* x = &header_;
    for (int64_t i = highestLevel_.load(std::memory_order_acquire) - 1; i >= 0; i--) {
      Node* succ = x->atomicLoadNext(i);
      while (succ && succ->cmp(score, key) < 0) {
        x = succ;
        succ = x->atomicLoadNext(i);
      }
      preds[i] = x;
      succs[i] = succ;
      if (succ && succ->cmp(score, key) == 0) return succ;
    }
    return nullptr;
  }

  // Fills every level; the highest level where the key was met, or -1.
  int findNodeDelete(uint64_t score, std::string_view key, Node** preds, Node** succs) {
    int found = -1;
    Node* x = &header_;
    for (int64_t i = highestLevel_.load(std::memory_order_acquire) - 1; i >= 0; i--) {
      Node* succ = x->atomicLoadNext(i);
      while (succ && succ->cmp(score, key) < 0) {
        x = succ;
        succ = x->atomicLoadNext(i);
      }
      preds[i] = x;
      succs[i] = succ;
      if (found == -1 && succ && succ->cmp(score, key) == 0) found = static_cast<int>(i);
    }
    return found;
  }

  static void unlockString(Node** preds, int highestLocked) {
    Node* prev = nullptr;
    for (int i = highestLocked; i >= 0; i--) {
      if (preds[i] != prev) {
        preds[i]->mu.unlock();
        prev = preds[i];
      }
    }
  }

  // Locks preds[0..levels) bottom-up, checking each level; -1 when every check
  // held, else the highest locked level is released and false returned.
  template <typename Check>
  static bool lockPreds(Node** preds, Node** succs, int levels, int& highestLocked, Check&& check) {
    highestLocked = -1;
    Node* prev = nullptr;
    for (int i = 0; i < levels; i++) {
      Node* pred = preds[i];
      if (pred != prev) {
        pred->mu.lock();
        highestLocked = i;
        prev = pred;
      }
      if (!check(pred, succs[i], i)) {
        unlockString(preds, highestLocked);
        return false;
      }
    }
    return true;
  }

  // Locks, validates and links a new node; its first value cell, or nullptr
  // when a concurrent change made the search stale (the caller searches again).
  // The cell stays readable for the caller's guard even if replaced at once.
  template <typename Make>
  const V* linkNew(uint64_t score, std::string_view key, int level, Node** preds, Node** succs, Make&& make) {
    int highestLocked;
    bool ok = lockPreds(preds, succs, level, highestLocked, [](Node* pred, Node* succ, int i) {
      return !pred->marked() && (!succ || !succ->marked()) && pred->loadNext(i) == succ;
    });
    if (!ok) return nullptr;
    const V* cell = new V(make());
    auto* node = new Node(std::string(key), score, cell, level);
    for (int i = 0; i < level; i++) {
      node->storeNext(i, succs[i]);
      preds[i]->atomicStoreNext(i, node);
    }
    node->setFlag(kFullyLinked);
    unlockString(preds, highestLocked);
    return cell;
  }

  template <typename Make>
  std::pair<V, bool> loadOrStore(std::string_view key, Make&& make) {
    EpochGuard guard;
    const uint64_t score = wyhash::Sum64String(key);
    const int64_t hl = highestLevel_.load(std::memory_order_acquire);
    int level = 0;
    Node* preds[kMaxLevel];
    Node* succs[kMaxLevel];
    for (;;) {
      if (Node* found = findNode(score, key, preds, succs)) {
        if (found->marked()) continue;
        return {*found->loadVal(), true};
      }
      if (level == 0) {
        level = randomlevel();
        if (level > hl) continue;  // the search lacked predecessors at the new levels
      }
      const V* cell = linkNew(score, key, level, preds, succs, make);
      if (!cell) continue;
      length_.fetch_add(1, std::memory_order_acq_rel);
      return {*cell, false};
    }
  }

  // Claims and unlinks the key's node; the node (retired, still readable in
  // this guard) or nullptr when the key was absent or another deletion won.
  Node* deleteNode(std::string_view key) {
    const uint64_t score = wyhash::Sum64String(key);
    Node* preds[kMaxLevel];
    Node* succs[kMaxLevel];
    Node* victim = nullptr;
    int top = -1;
    for (;;) {
      int lFound = findNodeDelete(score, key, preds, succs);
      if (!victim) {
        if (lFound == -1) return nullptr;
        Node* cand = succs[lFound];
        if (!cand->present() || cand->level - 1 != lFound) return nullptr;
        cand->mu.lock();
        if (cand->marked()) {
          cand->mu.unlock();
          return nullptr;
        }
        cand->setFlag(kMarked);
        victim = cand;
        top = lFound;
      }
      int highestLocked;
      bool ok = lockPreds(preds, succs, top + 1, highestLocked, [victim](Node* pred, Node* succ, int i) {
        return !pred->marked() && succ == victim && pred->loadNext(i) == victim;
      });
      if (!ok) continue;
      for (int i = top; i >= 0; i--) preds[i]->atomicStoreNext(i, victim->loadNext(i));
      victim->mu.unlock();
      unlockString(preds, highestLocked);
      length_.fetch_add(-1, std::memory_order_acq_rel);
      Retire(victim, [](void* p) { delete static_cast<Node*>(p); });
      return victim;
    }
  }

  Node header_;
  std::atomic<int64_t> length_{0};
  std::atomic<int64_t> highestLevel_{kInitialHighestLevel};
};

}  // namespace basekit::skipmap
