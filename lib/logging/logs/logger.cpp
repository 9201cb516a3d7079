#include "lib/logging/logs/logger.h"

#include <charconv>
#include <cstdio>
#include <exception>

#include "lib/logging/logs/context_values.h"
#include "lib/logging/logs/environment.h"
#include "lib/logging/logs/span_context.h"
#include "lib/platform/error.h"

namespace logs {
namespace {

std::mutex& agentFactoryMu() {
  static std::mutex mu;
  return mu;
}
std::function<std::shared_ptr<Provider>()>& agentFactory() {
  static std::function<std::shared_ptr<Provider>()> f;
  return f;
}

struct MaskFactories {
  std::mutex mu;
  MaskProcessorFactory finder, engine;
};
MaskFactories& maskFactories() {
  static MaskFactories f;
  return f;
}

}  // namespace

void SetMaskProcessorFactories(MaskProcessorFactory finder, MaskProcessorFactory engine) {
  MaskFactories& f = maskFactories();
  std::lock_guard lk(f.mu);
  f.finder = std::move(finder);
  f.engine = std::move(engine);
}

void Logger::AddMaskFinderProcessor(const std::vector<std::string>& kinds) {
  MaskProcessorFactory make;
  {
    std::lock_guard lk(maskFactories().mu);
    make = maskFactories().finder;
  }
  if (make) AddProcessor(make(kinds));
}

void Logger::AddMaskEngineProcessor(const std::vector<std::string>& kinds) {
  MaskProcessorFactory make;
  {
    std::lock_guard lk(maskFactories().mu);
    make = maskFactories().engine;
  }
  if (make) AddProcessor(make(kinds));
}

void SetAgentProviderFactory(std::function<std::shared_ptr<Provider>()> factory) {
  std::lock_guard lk(agentFactoryMu());
  agentFactory() = std::move(factory);
}

void AppendLocation(std::string& out, const std::source_location& loc) {
  out.append(BaseName(loc.file_name())).push_back(':');
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, loc.line());
  out.append(buf, end);
}

Logger::Logger(size_t queueLength, convoy::Clock* clock)
    : clock_(clock ? clock : &convoy::RealClock()), queue_(queueLength) {
  header_.version = "v1(7)";
  header_.moniker = GetEnvironment()->Moniker();
}

Logger::~Logger() { Stop(); }

std::shared_ptr<Logger> NewLogger(size_t queueLength, convoy::Clock* clock) {
  return std::make_shared<Logger>(queueLength, clock);
}

convoy::Error Logger::AddProvider(std::shared_ptr<Provider> provider) {
  if (!provider) return {};
  std::lock_guard lk(setupMu_);
  ProviderEntry e{provider, dynamic_cast<ExtendedProvider*>(provider.get()),
                  dynamic_cast<KVProvider*>(provider.get())};
  providers_.push_back(std::move(e));
  return {};
}

void Logger::AddProcessor(Processor p) {
  if (!p) return;
  std::lock_guard lk(setupMu_);
  auto next = std::make_shared<std::vector<Processor>>();
  if (auto cur = processors_.load(std::memory_order_acquire)) *next = *cur;
  next->push_back(std::move(p));
  processors_.store(std::move(next), std::memory_order_release);
  hasProcessors_.store(true, std::memory_order_release);
}

bool Logger::runProcessors(std::string& message, ArgList& args) const {
  auto list = processors_.load(std::memory_order_acquire);
  if (!list) return true;
  for (const auto& p : *list) {
    if (!p(message, args)) return false;
  }
  return true;
}

bool Logger::Enabled(int level, const convoy::Context* ctx) const {
  if (!accepting_.load(std::memory_order_relaxed)) return false;
  int min = level_.load(std::memory_order_relaxed);
  if (ctx != nullptr && dynamicLevel_.load(std::memory_order_relaxed)) {
    if (auto l = CtxLogLevel(*ctx)) min = *l;
  }
  return level >= min;
}

void Logger::StartLogger() {
  bool expected = false;
  if (!running_.compare_exchange_strong(expected, true)) return;
  std::vector<ProviderEntry> providers;
  {
    std::lock_guard lk(setupMu_);
    if (providers_.empty()) {
      // Nothing could be written anywhere; the logger stays marked as started
      // so that later calls do nothing either.
      std::fputs("logger's providers is nil.\n", stderr);
      return;
    }
    bool haveAgent = false;
    for (const auto& e : providers_) haveAgent = haveAgent || e.p->IsAgent();
    if (!haveAgent && GetEnvironment()->InCorral()) {
      std::function<std::shared_ptr<Provider>()> make;
      {
        std::lock_guard flk(agentFactoryMu());
        make = agentFactory();
      }
      if (make) {
        if (auto agent = make()) {
          providers_.push_back({agent, dynamic_cast<ExtendedProvider*>(agent.get()),
                                dynamic_cast<KVProvider*>(agent.get())});
        }
      }
    }
    providers = providers_;
  }
  for (const auto& e : providers) {
    if (auto err = e.p->Init(); err) {
      std::fprintf(stderr, "provider Init() error:%s\n", err.Text().c_str());
    }
  }
  auto env = GetEnvironment();
  header_.host = env->HostIP();
  header_.cluster = env->Cluster();
  header_.stage = env->Stage();
  {
    std::lock_guard lk(wakeMu_);
    stopRequested_ = false;
  }
  worker_ = std::thread([this] { workerLoop(); });
  accepting_.store(true, std::memory_order_release);
}

void Logger::Stop() {
  bool expected = true;
  if (!running_.compare_exchange_strong(expected, false)) return;
  accepting_.store(false, std::memory_order_release);
  {
    std::lock_guard lk(wakeMu_);
    stopRequested_ = true;
  }
  wakeCv_.notify_one();
  if (worker_.joinable()) worker_.join();
}

void Logger::Flush() {
  if (!accepting_.load(std::memory_order_acquire)) return;
  std::unique_lock lk(wakeMu_);
  uint64_t mine = ++flushRequested_;
  wakeCv_.notify_one();
  flushCv_.wait_for(lk, flushTimeout_, [&] { return flushDone_ >= mine || stopRequested_; });
}

void Logger::wakeWorker() {
  // Pairs with the fence in the worker: either it sees the record or we see
  // it parked and wake it. One producer wakes it per sleep.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (parked_.load(std::memory_order_relaxed) && parked_.exchange(false)) {
    std::lock_guard lk(wakeMu_);
    wakeCv_.notify_one();
  }
}

void Logger::fillRecord(Record& r, int level, Where where, const convoy::Context* ctx) {
  r.level = level;
  r.time = clock_->Now();
  r.location.clear();
  const std::string* explicitLoc = ctx ? ctx->Value(LocationCtxKey) : nullptr;
  if (explicitLoc != nullptr) {
    r.location.assign(*explicitLoc);
  } else if (where.loc != nullptr) {
    AppendLocation(r.location, *where.loc);
  } else {
    r.location.assign(where.text);
  }
  r.kvs.clear();
  r.spanId = 0;
  if (ctx == nullptr) {
    r.logId.clear();
    r.logId.push_back('-');
    return;
  }
  std::string id = ctx->StringValue(kLogIDKey);
  r.logId.assign(id.empty() ? std::string_view("-") : std::string_view(id));
  r.spanId = SpanFromContext(*ctx).spanId.Value();
  r.kvs = CtxGetKVs(*ctx);
}

void Logger::appendStack(std::string& msg, const convoy::Context* ctx) {
  if (ctx == nullptr) return;
  const std::any* mode = ctx->Value(kStackInfoKey);
  if (mode == nullptr) return;
  const int* m = std::any_cast<int>(mode);
  if (m == nullptr) return;
  msg.push_back('\n');
  if (*m == StackAll) {
    // Other threads' stacks cannot be read portably from here.
    msg.append("(stacks of other threads are not available; current thread only)\n");
  }
  msg.append(convoy::CaptureStack(3));
}

void Logger::LogArgs(int level, std::string_view location, const convoy::Context* ctx,
                     std::string_view format, ArgSpan args) {
  logErased(level, Where{location, nullptr}, ctx, format, args);
}

void Logger::LogArgs(int level, const std::source_location& loc, const convoy::Context* ctx,
                     std::string_view format, ArgSpan args) {
  logErased(level, Where{{}, &loc}, ctx, format, args);
}

void Logger::logErased(int level, Where where, const convoy::Context* ctx,
                       std::string_view format, ArgSpan args) {
  if (!Enabled(level, ctx)) return;
  // A log call never fails towards its caller: a value whose text form
  // throws, or memory running out, costs this record only.
  bool queued = false;
  try {
    if (hasProcessors()) {
      std::string msg(format);
      ArgList list(args);
      if (!runProcessors(msg, list)) return;
      queued = queue_.TryPush([&](Record& r) {
        fillRecord(r, level, where, ctx);
        r.message.clear();
        AppendMessage(r.message, msg, ArgSpan(list.Args()));
        appendStack(r.message, ctx);
      });
    } else {
      queued = queue_.TryPush([&](Record& r) {
        fillRecord(r, level, where, ctx);
        r.message.clear();
        AppendMessage(r.message, format, args);
        appendStack(r.message, ctx);
      });
    }
  } catch (...) {
    queued = false;
  }
  if (queued) wakeWorker();
}

size_t Logger::drain(std::string& line, size_t most) {
  std::vector<ProviderEntry> providers;
  {
    std::lock_guard lk(setupMu_);
    providers = providers_;
  }
  size_t done = 0;
  auto report = [](const char* what) { std::fprintf(stderr, "log SDK worker panic: %s\n", what); };
  while (done < most && queue_.TryPop([&](Record& r) {
    // A fault while writing costs this line (for that provider), never the worker.
    try {
      RenderLine(r, header_, line);
    } catch (const std::exception& ex) {
      report(ex.what());
      return;
    }
    for (const auto& e : providers) {
      try {
        if (e.kv != nullptr) {
          e.kv->WriteKVs(r);
        } else if (e.ext != nullptr) {
          e.ext->WriteRecord(r, line);
        } else {
          e.p->WriteMsg(line, r.level);
        }
      } catch (const std::exception& ex) {
        report(ex.what());
      } catch (...) {
        report("unknown exception");
      }
    }
  })) {
    ++done;
  }
  return done;
}

void Logger::flushProviders() {
  std::vector<ProviderEntry> providers;
  {
    std::lock_guard lk(setupMu_);
    providers = providers_;
  }
  for (const auto& e : providers) {
    try {
      e.p->Flush();
    } catch (...) {
      std::fputs("log SDK worker panic: provider flush failed\n", stderr);
    }
  }
}

void Logger::destroyProviders() {
  std::vector<ProviderEntry> providers;
  {
    std::lock_guard lk(setupMu_);
    providers = providers_;
  }
  for (const auto& e : providers) {
    try {
      e.p->Destroy();
    } catch (...) {
      std::fputs("log SDK worker panic: provider close failed\n", stderr);
    }
  }
}

bool Logger::spinForWork() {
  auto until = std::chrono::steady_clock::now() + idleSpin_;
  while (std::chrono::steady_clock::now() < until) {
    if (queue_.HasItem()) return true;
    std::this_thread::yield();
  }
  return false;
}

void Logger::workerLoop() {
  std::string line;
  line.reserve(512);
  // Records are taken a queue's worth at a time, so a flush request is seen
  // even while producers keep the queue busy.
  const size_t batch = queue_.Capacity();
  bool wrote = false;
  for (;;) {
    if (drain(line, batch) > 0) wrote = true;
    std::unique_lock lk(wakeMu_);
    if (flushRequested_ > flushDone_) {
      uint64_t upTo = flushRequested_;
      lk.unlock();
      drain(line, batch);
      flushProviders();
      wrote = false;
      lk.lock();
      flushDone_ = upTo;
      flushCv_.notify_all();
      continue;
    }
    if (stopRequested_) break;
    if (queue_.HasItem()) continue;
    if (wrote) {
      // Idle after writing: hand buffered lines to the files now.
      lk.unlock();
      flushProviders();
      wrote = false;
      continue;
    }
    lk.unlock();
    if (spinForWork()) continue;
    lk.lock();
    if (flushRequested_ > flushDone_ || stopRequested_) continue;
    parked_.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!queue_.HasItem()) wakeCv_.wait_for(lk, idleWait_);
    parked_.store(false, std::memory_order_relaxed);
  }
  // Stopping: whatever is still queued is written before the files close.
  while (drain(line, batch) > 0) {
  }
  destroyProviders();
  std::lock_guard lk(wakeMu_);
  flushDone_ = flushRequested_;
  flushCv_.notify_all();
}

}  // namespace logs
