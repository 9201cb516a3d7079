#include "lib/rpc/pkg/event/event.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include "lib/platform/sync.h"
#include "lib/rpc/pkg/utils/task_starter.h"

namespace brisk::event {
namespace {

using CallbackList = std::shared_ptr<const std::vector<Callback>>;

class bus final : public Bus {
 public:
  void Watch(const std::string& name, Callback cb) override {
    std::lock_guard lock(mu_);
    auto next = std::make_shared<std::vector<Callback>>();
    if (auto it = callbacks_.find(name); it != callbacks_.end()) *next = *it->second;
    next->push_back(std::move(cb));
    callbacks_[name] = std::move(next);
  }

  void Unwatch(const std::string& name, const Callback& cb) override {
    std::lock_guard lock(mu_);
    auto it = callbacks_.find(name);
    if (it == callbacks_.end()) return;
    auto next = std::make_shared<std::vector<Callback>>();
    for (const auto& c : *it->second) {
      if (c.identity != cb.identity) next->push_back(c);
    }
    it->second = std::move(next);
  }

  void Dispatch(const EventPtr& e) override { dispatch(e, nullptr); }

  void DispatchAndWait(const EventPtr& e) override {
    convoy::WaitGroup wg;
    dispatch(e, &wg);
    (void)wg.Wait(convoy::Background());
  }

 private:
  // Stored lists never change, so the list is read once and used whole.
  CallbackList list(const std::string& name) {
    std::lock_guard lock(mu_);
    auto it = callbacks_.find(name);
    return it == callbacks_.end() ? nullptr : it->second;
  }

  void dispatch(const EventPtr& e, convoy::WaitGroup* wg) {
    if (!e) return;
    CallbackList cbs = list(e->Name);
    if (!cbs) return;
    for (const auto& cb : *cbs) {
      if (wg) (void)wg->Add(1);
      utils::TaskStarter(convoy::Background(), [fn = cb.fn, e, wg] {
        struct Done {
          convoy::WaitGroup* wg;
          ~Done() {
            if (wg) (void)wg->Done();
          }
        } done{wg};
        if (fn) fn(e);
      });
    }
  }

  std::mutex mu_;  // one watch or unwatch at a time; dispatch only copies a list
  std::map<std::string, CallbackList> callbacks_;
};

class queue final : public Queue {
 public:
  explicit queue(int capacity) : ring_(static_cast<size_t>(capacity < 1 ? 1 : capacity)) {}

  void Push(EventPtr e) override {
    std::unique_lock lock(mu_);
    ring_[tail_] = std::move(e);
    tail_ = static_cast<uint32_t>((tail_ + 1) % ring_.size());
  }

  std::vector<EventPtr> Dump() const override {
    std::shared_lock lock(mu_);
    std::vector<EventPtr> out;
    size_t n = ring_.size();
    size_t idx = (tail_ + n - 1) % n;
    for (size_t visited = 0; visited < n; ++visited) {
      if (!ring_[idx]) break;
      out.push_back(ring_[idx]);
      idx = (idx + n - 1) % n;
    }
    return out;
  }

 private:
  mutable std::shared_mutex mu_;
  std::vector<EventPtr> ring_;
  uint32_t tail_ = 0;
};

}  // namespace

Callback FromFunction(void (*fn)(const EventPtr&)) {
  return Callback{reinterpret_cast<const void*>(fn), fn};
}

Callback BindCallback(const void* identity, std::function<void(const EventPtr&)> fn) {
  return Callback{identity, std::move(fn)};
}

std::unique_ptr<Bus> NewEventBus() { return std::make_unique<bus>(); }

std::unique_ptr<Queue> NewQueue(int capacity) { return std::make_unique<queue>(capacity); }

}  // namespace brisk::event
