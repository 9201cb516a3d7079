#include "lib/rpc/pkg/rpcinfo/rpc_stats.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "lib/rpc/pkg/rpcinfo/reusable.h"
#include "lib/rpc/pkg/utils/free_list.h"

namespace brisk::rpcinfo {
namespace {

class event final : public Event, public std::enable_shared_from_this<event> {
 public:
  const stats::Event* GetEvent() const override { return event_; }
  std::string Info() const override { return info_; }
  bool IsNil() const override { return event_ == nullptr; }
  stats::Status Status() const override { return status_; }
  convoy::TimePoint Time() const override { return time_; }

  void fill(const stats::Event* e, stats::Status s, std::string info, convoy::TimePoint t) {
    event_ = e;
    status_ = s;
    info_ = std::move(info);
    time_ = t;
  }
  void clear() { fill(nullptr, stats::Status{}, {}, {}); }

 private:
  const stats::Event* event_ = nullptr;
  stats::Status status_{};
  std::string info_;
  convoy::TimePoint time_{};
};

utils::FreeList<event>& eventFreeList() {
  // Never destroyed: records come back from threads still running at exit.
  static auto& list = *new utils::FreeList<event>;
  return list;
}

int slotCount() {
  // Fixed once, by the first statistics record of the process.
  static const int n = [] {
    stats::FinishInitialization();
    return stats::MaxEventNum();
  }();
  return n;
}

class rpcStats final : public RPCStats,
                       public MutableRPCStats,
                       public Reusable,
                       public std::enable_shared_from_this<rpcStats> {
 public:
  rpcStats() : eventMap_(static_cast<size_t>(slotCount())) {}

  convoy::Error Error() const override {
    std::lock_guard lock(slotMu_);
    return err_;
  }
  std::shared_ptr<const rpcinfo::Event> GetEvent(const stats::Event& e) const override {
    std::shared_lock lock(mu_);
    auto idx = static_cast<size_t>(e.Index());
    if (idx >= eventMap_.size() || !eventMap_[idx] || eventMap_[idx]->IsNil()) return nullptr;
    return eventMap_[idx];
  }
  stats::Level Level() const override { return static_cast<stats::Level>(level_.load(std::memory_order_relaxed)); }
  std::pair<bool, std::any> Panicked() const override {
    std::lock_guard lock(slotMu_);
    if (!panicErr_.has_value()) return {false, {}};
    return {true, panicErr_};
  }
  void Record(const convoy::Context&, const stats::Event& e, stats::Status status, std::string info) override {
    if (static_cast<int>(e.Level()) > level_.load(std::memory_order_relaxed)) return;
    auto rec = eventFreeList().Take();
    if (!rec) rec = std::make_shared<event>();
    rec->fill(&e, status, std::move(info), std::chrono::time_point_cast<convoy::Duration>(std::chrono::system_clock::now()));
    std::unique_lock lock(mu_);
    auto idx = static_cast<size_t>(e.Index());
    if (idx < eventMap_.size()) eventMap_[idx] = std::move(rec);  // a replaced record is let go
  }
  uint64_t RecvSize() const override { return recvSize_.load(); }
  uint64_t SendSize() const override { return sendSize_.load(); }

  std::shared_ptr<RPCStats> ImmutableView() override { return shared_from_this(); }
  void Reset() override {
    level_.store(0, std::memory_order_relaxed);
    {
      std::lock_guard lock(slotMu_);
      err_ = convoy::Error();
      panicErr_.reset();
    }
    recvSize_.store(0);
    sendSize_.store(0);
    // No lock needed by design (the owner resets while nothing else runs);
    // taking it keeps a stray reader safe all the same.
    std::unique_lock lock(mu_);
    for (auto& slot : eventMap_) {
      if (!slot) continue;
      slot->clear();
      eventFreeList().Put(std::move(slot));
      slot.reset();
    }
  }
  void SetError(convoy::Error err) override {
    std::lock_guard lock(slotMu_);
    err_ = std::move(err);
  }
  void SetLevel(stats::Level level) override { level_.store(static_cast<int>(level), std::memory_order_relaxed); }
  void SetPanicked(std::any value) override {
    std::lock_guard lock(slotMu_);
    panicErr_ = std::move(value);
  }
  void SetRecvSize(uint64_t n) override { recvSize_.store(n); }
  void SetSendSize(uint64_t n) override { sendSize_.store(n); }

  void Recycle() override;

 private:
  mutable std::shared_mutex mu_;  // guards the event slots
  std::atomic<int> level_{0};
  std::vector<std::shared_ptr<event>> eventMap_;
  std::atomic<uint64_t> sendSize_{0};
  std::atomic<uint64_t> recvSize_{0};
  mutable std::mutex slotMu_;  // the error and panic slots are replaced as a whole
  convoy::Error err_;
  std::any panicErr_;
};

utils::FreeList<rpcStats>& statsFreeList() {
  // Never destroyed: records come back from threads still running at exit.
  static auto& list = *new utils::FreeList<rpcStats>;
  return list;
}

void rpcStats::Recycle() {
  Reset();
  statsFreeList().Put(shared_from_this());
}

}  // namespace

std::shared_ptr<RPCStats> NewRPCStats() {
  auto s = statsFreeList().Take();
  return s ? s : std::make_shared<rpcStats>();
}

std::shared_ptr<MutableRPCStats> AsMutableRPCStats(const std::shared_ptr<RPCStats>& s) {
  return std::dynamic_pointer_cast<rpcStats>(s);
}

}  // namespace brisk::rpcinfo
