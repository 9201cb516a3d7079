// A writer that queues records (up to 1024) for one worker feeding another
// writer, so callers never wait for the disk. With `omit`, a record finding
// the queue full is dropped; otherwise its caller waits for room.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "lib/logging/logs/bounded_queue.h"
#include "lib/logging/logs/v2/writer.h"

namespace logs::v2 {

class AsyncWriter final : public Writer {
 public:
  AsyncWriter(std::shared_ptr<Writer> inner, bool omit, size_t queueLength = 1024);
  ~AsyncWriter() override;

  convoy::Error Write(const Record& r, std::string_view line) override;
  // Waits until what is queued now has reached the inner writer, then flushes it.
  convoy::Error Flush() override;
  // Writes what is queued, stops the worker and closes the inner writer.
  convoy::Error Close() override;

 private:
  struct Item {
    Record record;
    std::string line;
  };
  void run();

  std::shared_ptr<Writer> inner_;
  bool omit_;
  logs::BoundedQueue<Item> queue_;
  std::mutex mu_;
  std::condition_variable wake_;   // the worker: records or a request
  std::condition_variable done_;   // callers: room, flush done
  std::atomic<bool> parked_{false};
  std::atomic<int> waiting_{0};
  uint64_t flushRequested_ = 0, flushDone_ = 0;
  convoy::Error lastFlushErr_;
  bool stop_ = false;
  std::atomic<bool> closed_{false};
  std::thread worker_;
};

std::shared_ptr<AsyncWriter> NewAsyncWriter(std::shared_ptr<Writer> inner, bool omit);

}  // namespace logs::v2
