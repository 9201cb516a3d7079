#include "lib/logging/logs/v2/async_writer.h"

#include <chrono>

namespace logs::v2 {

AsyncWriter::AsyncWriter(std::shared_ptr<Writer> inner, bool omit, size_t queueLength)
    : inner_(std::move(inner)), omit_(omit), queue_(queueLength) {
  worker_ = std::thread([this] { run(); });
}

AsyncWriter::~AsyncWriter() { Close(); }

std::shared_ptr<AsyncWriter> NewAsyncWriter(std::shared_ptr<Writer> inner, bool omit) {
  return std::make_shared<AsyncWriter>(std::move(inner), omit);
}

convoy::Error AsyncWriter::Write(const Record& r, std::string_view line) {
  if (closed_.load(std::memory_order_acquire)) return {};
  auto fill = [&](Item& it) {
    it.record = r;
    it.line.assign(line);
  };
  while (!queue_.TryPush(fill)) {
    if (omit_ || closed_.load(std::memory_order_acquire)) return {};
    std::unique_lock lk(mu_);
    waiting_.fetch_add(1);
    done_.wait_for(lk, std::chrono::milliseconds(10));
    waiting_.fetch_sub(1);
  }
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (parked_.load(std::memory_order_relaxed)) {
    std::lock_guard lk(mu_);
    wake_.notify_one();
  }
  return {};
}

void AsyncWriter::run() {
  // A queue's worth at a time, so flush and close requests are seen under load.
  const size_t batch = queue_.Capacity();
  auto drain = [&] {
    size_t n = 0;
    while (n < batch && queue_.TryPop([&](Item& it) { inner_->Write(it.record, it.line); })) ++n;
    return n;
  };
  for (;;) {
    bool any = drain() > 0;
    if (any && waiting_.load() > 0) {
      std::lock_guard lk(mu_);
      done_.notify_all();
    }
    std::unique_lock lk(mu_);
    if (flushRequested_ > flushDone_) {
      uint64_t upTo = flushRequested_;
      lk.unlock();
      drain();
      convoy::Error err = inner_->Flush();
      lk.lock();
      lastFlushErr_ = err;
      flushDone_ = upTo;
      done_.notify_all();
      continue;
    }
    if (stop_) break;
    if (any || queue_.HasItem()) continue;
    parked_.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!queue_.HasItem()) wake_.wait_for(lk, std::chrono::milliseconds(100));
    parked_.store(false, std::memory_order_relaxed);
  }
  while (drain() > 0) {
  }
}

convoy::Error AsyncWriter::Flush() {
  if (closed_.load(std::memory_order_acquire)) return {};
  std::unique_lock lk(mu_);
  uint64_t mine = ++flushRequested_;
  wake_.notify_one();
  done_.wait(lk, [&] { return flushDone_ >= mine || stop_; });
  return lastFlushErr_;
}

convoy::Error AsyncWriter::Close() {
  if (closed_.exchange(true)) return {};
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  wake_.notify_one();
  if (worker_.joinable()) worker_.join();
  {
    std::lock_guard lk(mu_);
    done_.notify_all();
  }
  return inner_->Close();
}

}  // namespace logs::v2
