#include "lib/basekit/epoch.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace basekit {

namespace epoch_detail {

namespace {

struct Retired {
  void* p;
  void (*deleter)(void*);
  uint64_t epoch;
};

constexpr size_t kReclaimEvery = 64;

}  // namespace

// One per thread that ever read or retired; records are reused after their
// thread ends and are never freed, so the registry can be walked without locks.
struct ThreadRecord {
  // 0 while outside any guard; else (epoch << 1) | 1 of the epoch seen on entry.
  std::atomic<uint64_t> local{0};
  std::atomic<bool> inUse{true};
  ThreadRecord* next = nullptr;
  int nesting = 0;
  bool reclaiming = false;
  std::vector<Retired> retired;
};

namespace {

struct Domain {
  std::atomic<uint64_t> global{1};
  std::atomic<ThreadRecord*> head{nullptr};
  std::mutex orphanMu;
  std::vector<Retired> orphans;  // left behind by threads that ended
};

// Never destroyed: threads may retire and free during process exit.
Domain& domain() {
  static Domain* d = new Domain;
  return *d;
}

ThreadRecord* acquireRecord() {
  Domain& d = domain();
  for (ThreadRecord* r = d.head.load(std::memory_order_acquire); r; r = r->next) {
    bool expected = false;
    if (!r->inUse.load(std::memory_order_relaxed) &&
        r->inUse.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
      return r;
    }
  }
  auto* r = new ThreadRecord;
  ThreadRecord* h = d.head.load(std::memory_order_relaxed);
  do {
    r->next = h;
  } while (!d.head.compare_exchange_weak(h, r, std::memory_order_release, std::memory_order_relaxed));
  return r;
}

// The smallest epoch any reader is in now (the current epoch when none is).
uint64_t minActiveEpoch(uint64_t current) {
  uint64_t min = current;
  for (ThreadRecord* r = domain().head.load(std::memory_order_acquire); r; r = r->next) {
    uint64_t v = r->local.load(std::memory_order_seq_cst);
    if (v & 1) min = std::min(min, v >> 1);
  }
  return min;
}

// Frees every entry retired before `min`; keeps the rest in `list`.
void freeBefore(std::vector<Retired>& list, uint64_t min) {
  std::vector<Retired> keep;
  std::vector<Retired> done;
  for (auto& r : list) (r.epoch < min ? done : keep).push_back(r);
  list = std::move(keep);
  // Deleters run last: they may free objects whose destructors retire more.
  for (auto& r : done) r.deleter(r.p);
}

void reclaim(ThreadRecord* rec) {
  if (rec->reclaiming) return;
  rec->reclaiming = true;
  Domain& d = domain();
  uint64_t now = d.global.fetch_add(1, std::memory_order_seq_cst) + 1;
  uint64_t min = minActiveEpoch(now);
  std::vector<Retired> mine = std::move(rec->retired);
  rec->retired.clear();
  freeBefore(mine, min);
  rec->retired.insert(rec->retired.end(), mine.begin(), mine.end());
  std::vector<Retired> orphans;
  {
    std::lock_guard lk(d.orphanMu);
    orphans.swap(d.orphans);
  }
  if (!orphans.empty()) {
    freeBefore(orphans, min);
    std::lock_guard lk(d.orphanMu);
    d.orphans.insert(d.orphans.end(), orphans.begin(), orphans.end());
  }
  rec->reclaiming = false;
}

// Gives the record back when its thread ends; what it still holds is orphaned.
struct RecordHolder {
  ThreadRecord* rec = nullptr;
  ~RecordHolder() {
    if (!rec) return;
    if (!rec->retired.empty()) reclaim(rec);
    if (!rec->retired.empty()) {
      Domain& d = domain();
      std::lock_guard lk(d.orphanMu);
      d.orphans.insert(d.orphans.end(), rec->retired.begin(), rec->retired.end());
      rec->retired.clear();
    }
    rec->local.store(0, std::memory_order_release);
    rec->inUse.store(false, std::memory_order_release);
  }
};

ThreadRecord* self() {
  thread_local RecordHolder holder;
  if (!holder.rec) holder.rec = acquireRecord();
  return holder.rec;
}

}  // namespace

ThreadRecord* enter() {
  ThreadRecord* rec = self();
  if (rec->nesting++ == 0) {
    uint64_t e = domain().global.load(std::memory_order_seq_cst);
    // The announcement must be visible before any shared pointer is read;
    // the exchange is a full barrier here.
    rec->local.exchange((e << 1) | 1, std::memory_order_seq_cst);
  }
  return rec;
}

void exit(ThreadRecord* rec) {
  if (--rec->nesting == 0) rec->local.store(0, std::memory_order_release);
}

}  // namespace epoch_detail

void Retire(void* p, void (*deleter)(void*)) {
  using namespace epoch_detail;
  ThreadRecord* rec = self();
  Domain& d = domain();
  // Stamp with the current epoch and move the epoch on, so a reader that
  // enters after this point (it cannot reach p) does not hold p back.
  rec->retired.push_back({p, deleter, d.global.fetch_add(1, std::memory_order_seq_cst)});
  if (rec->retired.size() % kReclaimEvery == 0) reclaim(rec);
}

void ReclaimNow() { epoch_detail::reclaim(epoch_detail::self()); }

}  // namespace basekit
