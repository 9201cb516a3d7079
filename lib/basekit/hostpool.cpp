#include "lib/basekit/hostpool.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/basekit/klog.h"
#include "lib/basekit/runtimex.h"
#include "lib/platform/error.h"
#include "lib/platform/format.h"

namespace basekit::hostpool {

namespace {

struct Task {
  convoy::Context ctx;
  std::function<void()> f;
  Task* next = nullptr;
  void clear() {
    ctx = convoy::Context();
    f = nullptr;
    next = nullptr;
  }
};

// Task records are reused across every pool so a submission rarely allocates.
class TaskRecords {
 public:
  Task* get() {
    {
      std::lock_guard lk(mu_);
      if (!free_.empty()) {
        Task* t = free_.back();
        free_.pop_back();
        return t;
      }
    }
    return new Task;
  }
  void put(Task* t) {
    t->clear();
    std::lock_guard lk(mu_);
    if (free_.size() < kKeep) {
      free_.push_back(t);
      return;
    }
    delete t;
  }

 private:
  static constexpr size_t kKeep = 1024;
  std::mutex mu_;
  std::vector<Task*> free_;
};

TaskRecords& taskRecords() {
  static TaskRecords* r = new TaskRecords;
  return *r;
}

class PoolImpl final : public Pool {
 public:
  PoolImpl(std::string name, int32_t cap, std::shared_ptr<Config> config)
      : name_(std::move(name)), cap_(cap), config_(std::move(config)) {}

  ~PoolImpl() override {
    std::unique_lock lk(taskLock_);
    idle_.wait(lk, [&] { return workerCount_.load() == 0; });
  }

  void CtxHost(const convoy::Context& ctx, std::function<void()> f) override {
    Task* t = taskRecords().get();
    t->ctx = ctx;
    t->f = std::move(f);
    {
      std::lock_guard lk(taskLock_);
      if (!taskHead_) {
        taskHead_ = t;
      } else {
        taskTail_->next = t;
      }
      taskTail_ = t;
    }
    int32_t queued = taskCount_.fetch_add(1) + 1;
    int32_t workers = workerCount_.load();
    if ((queued >= config_->ScaleThreshold && workers < cap_.load()) || workers == 0) {
      workerCount_.fetch_add(1);
      std::thread([this] { run(); }).detach();
    }
  }

  void Host(std::function<void()> f) override { CtxHost(convoy::Background(), std::move(f)); }
  std::string Name() const override { return name_; }
  void SetCap(int32_t cap) override { cap_.store(cap); }
  void SetPanicHandler(PanicHandler h) override { panicHandler_ = std::move(h); }
  int32_t WorkerCount() const override { return workerCount_.load(); }

 private:
  void run() {
    for (;;) {
      Task* t;
      {
        std::lock_guard lk(taskLock_);
        if (!taskHead_) {
          // Lowered under the lock: a submitter linking after this point sees
          // the lower count and starts a worker if none is left.
          workerCount_.fetch_sub(1);
          idle_.notify_all();
          return;  // the pool is not touched after this
        }
        t = taskHead_;
        taskHead_ = t->next;
        if (!taskHead_) taskTail_ = nullptr;
        taskCount_.fetch_sub(1);
      }
      runTask(*t);
      taskRecords().put(t);
    }
  }

  void runTask(Task& t) {
    try {
      t.f();
      return;
    } catch (...) {
      onFault(t.ctx, std::current_exception());
    }
  }

  void onFault(const convoy::Context& ctx, std::exception_ptr fault) {
    if (panicHandler_) {
      try {
        panicHandler_(ctx, fault);
        return;
      } catch (...) {
        fault = std::current_exception();  // a failing handler is logged like a task fault
      }
    }
    // Filled first, so a percent sign in the fault shows as it is.
    std::string text = convoy::Sprintf("HOSTPOOL: panic in pool: %s: %v: %s", name_, FaultText(fault),
                                       convoy::CaptureStack(2));
    klog::DefaultLogger().CtxErrorf(ctx, "%s", text);
  }

  const std::string name_;
  std::atomic<int32_t> cap_;
  const std::shared_ptr<Config> config_;
  std::mutex taskLock_;
  std::condition_variable idle_;
  Task* taskHead_ = nullptr;
  Task* taskTail_ = nullptr;
  std::atomic<int32_t> taskCount_{0};
  std::atomic<int32_t> workerCount_{0};
  PanicHandler panicHandler_;
};

}  // namespace

std::shared_ptr<Config> NewConfig() { return std::make_shared<Config>(); }

std::string FaultText(const std::exception_ptr& fault) {
  if (!fault) return "<nil>";
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "<nil>";
  } catch (...) {
    return "unknown fault";
  }
}

std::unique_ptr<Pool> NewPool(std::string name, int32_t cap, std::shared_ptr<Config> config) {
  if (!config) config = NewConfig();
  return std::make_unique<PoolImpl>(std::move(name), cap, std::move(config));
}

int32_t DefaultPoolCap() {
  int32_t n = 8 * ProcessorCount();
  return n < 64 ? 64 : n;
}

Pool& DefaultPool() {
  // Lives for the process: its workers may still be running at exit.
  static Pool* p = new PoolImpl("hostpool.DefaultPool", DefaultPoolCap(), NewConfig());
  return *p;
}

void Host(std::function<void()> f) { DefaultPool().Host(std::move(f)); }

void CtxHost(const convoy::Context& ctx, std::function<void()> f) { DefaultPool().CtxHost(ctx, std::move(f)); }

}  // namespace basekit::hostpool
