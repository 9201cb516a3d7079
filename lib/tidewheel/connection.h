// A Tidewheel connection: one non-blocking socket registered with a poller.
// The poller reads whatever arrives into the input buffer; readers wait (with
// a read time-out) until enough bytes are there. Flush sends at once from the
// caller's thread and leaves only what the socket did not take to the poller.
// Server connections run their request callback on the task pool, one task
// per connection at a time. Closing wakes every waiter and runs the close
// callbacks once, newest first.
//
//   auto conn = dialer.DialConnection("tcp", "127.0.0.1:9000", 1s);
//   (*conn)->WriteString("ping"); (*conn)->Flush();
//   auto reply = (*conn)->Next(4);  (*conn)->Release();
//   (*conn)->Close();
//
// A connection is shared: the poller's hooks hold it while it is registered,
// so it lives until it is closed (and the close callbacks have run).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/platform/context.h"
#include "lib/tidewheel/fd_operator.h"
#include "lib/tidewheel/link_buffer.h"
#include "lib/tidewheel/net_fd.h"
#include "lib/tidewheel/options.h"
#include "lib/tidewheel/trigger.h"

namespace tidewheel {

inline constexpr int kMaxBufferSize = 8 << 20;

class Connection final : public Reader, public Writer, public Conn, public std::enable_shared_from_this<Connection> {
 public:
  // Makes a connection over the socket record (which gives up its descriptor)
  // and registers it; options may be null. When registration fails the
  // connection is closed and the error returned with it.
  static std::pair<std::shared_ptr<Connection>, convoy::Error> Make(NetFD& fd, const Options* opts);

  Connection();
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Reader (waits for the bytes it needs, bounded by the read time-out).
  int Len() override { return input_->Len(); }
  convoy::Result<std::span<uint8_t>> Next(int n) override;
  convoy::Result<std::span<uint8_t>> Peek(int n) override;
  convoy::Result<std::vector<uint8_t>> ReadBinary(int n) override;
  convoy::Result<uint8_t> ReadByte() override;
  convoy::Result<std::string> ReadString(int n) override;
  convoy::Error Release() override;
  convoy::Error Skip(int n) override;
  convoy::Result<std::unique_ptr<tidewheel::Reader>> Slice(int n) override;
  convoy::Result<std::span<uint8_t>> Until(uint8_t delim) override;

  // Writer: the output buffer's operations; nothing leaves before Flush.
  convoy::Error Append(Writer& w) override { return output_->Append(w); }
  convoy::Error Flush() override;
  convoy::Result<std::span<uint8_t>> Malloc(int n) override { return output_->Malloc(n); }
  convoy::Error MallocAck(int n) override { return output_->MallocAck(n); }
  int MallocLen() override { return output_->MallocLen(); }
  convoy::Result<int> WriteBinary(std::span<const uint8_t> p) override { return output_->WriteBinary(p); }
  convoy::Error WriteByte(uint8_t b) override { return output_->WriteByte(b); }
  convoy::Error WriteDirect(std::span<const uint8_t> p, int remain) override { return output_->WriteDirect(p, remain); }
  convoy::Result<int> WriteString(std::string_view s) override { return output_->WriteString(s); }

  // Plain-connection view.
  convoy::Result<size_t> Read(std::span<uint8_t> p) override;
  convoy::Result<size_t> Write(std::span<const uint8_t> p) override;
  convoy::Error Close() override;
  int Fd() const override { return nfd_.fd; }
  std::optional<NetAddr> LocalAddr() const override { return nfd_.localAddr; }
  std::optional<NetAddr> RemoteAddr() const override { return nfd_.remoteAddr; }
  convoy::Error SetDeadline(convoy::TimePoint t) override { return nfd_.SetDeadline(t); }
  convoy::Error SetReadDeadline(convoy::TimePoint t) override { return nfd_.SetReadDeadline(t); }
  convoy::Error SetWriteDeadline(convoy::TimePoint t) override { return nfd_.SetWriteDeadline(t); }

  tidewheel::Reader& Reader() { return *this; }
  tidewheel::Writer& Writer() { return *this; }

  bool IsActive() const { return keys_[kClose].load(std::memory_order_acquire) == 0; }
  // Leaves the descriptor open and runs the close callbacks.
  convoy::Error Detach();

  convoy::Error AddCloseCallback(CloseCallback cb);
  convoy::Error SetOnConnect(OnConnect cb);
  convoy::Error SetOnRequest(OnRequest cb);
  // Negative spans are ignored; 0 removes the limit.
  convoy::Error SetReadTimeout(convoy::Duration d);
  convoy::Error SetWriteTimeout(convoy::Duration d);
  // The reader's stop flag: once `*abort` is true, a wait for bytes ends
  // with a read time-out instead of waiting on. Set by the reading thread
  // before it reads (null clears it); InterruptRead wakes the waiter.
  void SetReadAbort(std::shared_ptr<const std::atomic<bool>> abort);
  // Wakes a waiting reader whose stop flag is still `abort` (a late wake
  // for an earlier reader of the connection does nothing).
  void InterruptRead(const std::shared_ptr<const std::atomic<bool>>& abort);
  // Keep-alive probes every whole second of the span (TCP only); under 1 s does nothing.
  convoy::Error SetIdleTimeout(convoy::Duration d);

  // No processing task runs and both buffers are empty (graceful shutdown).
  bool isIdle();
  // Starts connect processing (the event loop calls it once after storing the connection).
  void onConnect();

  convoy::Context context();

 private:
  enum Key { kClose = 0, kProcessing = 1, kFlushing = 2 };

  convoy::Error init(NetFD& fd, const Options* opts);
  void initFDOperator();
  convoy::Error onPrepare(const Options* opts);
  convoy::Error registerOp();

  bool closeBy(int who) {
    int32_t zero = 0;
    return keys_[kClose].compare_exchange_strong(zero, who, std::memory_order_acq_rel);
  }
  bool isCloseBy(int who) const { return keys_[kClose].load(std::memory_order_acquire) == who; }
  bool lock(Key k) {
    int32_t zero = 0;
    return keys_[k].compare_exchange_strong(zero, 1, std::memory_order_acq_rel);
  }
  void unlock(Key k) { keys_[k].store(0, std::memory_order_release); }
  void stop(Key k);

  convoy::Error waitRead(int n);
  convoy::Error flushLocked();
  convoy::Error waitFlush();
  // Waits until the poller is not processing the operator; orders this
  // thread's buffer work with the poller's.
  static void syncWithPoller(FDOperator* op);

  size_t inputs(std::span<std::span<uint8_t>> bs);
  void inputAck(ssize_t n);
  std::pair<size_t, bool> outputs(std::span<std::span<uint8_t>> bs);
  void outputAck(ssize_t n);
  void rw2r();
  void onHup();
  void triggerRead() { readTrigger_.Offer(true); }
  void triggerWrite(convoy::Error err) { writeTrigger_.Offer(std::move(err)); }

  // What a processing task runs: whether there is work, and one pass of it.
  // The request pair is made once per request callback, so handing a request
  // to the pool allocates nothing; the closures use `this`, which the task
  // keeps alive.
  struct Processing {
    std::function<bool()> isProcessable;
    std::function<void()> process;
  };
  bool onRequest();
  bool onProcess(std::shared_ptr<const Processing> p);
  void runProcessing();
  void processLoop(const Processing& p);
  void onClose();
  void closeCallback(bool takeKey);
  void finalize();
  void closeBuffer();
  bool hasCallbacks();
  std::string remoteText() const;

  NetFD nfd_;
  std::mutex cbMu_;  // guards the callbacks, the context and the close list
  convoy::Context ctx_;
  OnConnect onConnect_;
  OnRequest onRequest_;
  std::shared_ptr<const Processing> requestProcessing_;  // for onRequest_
  // Handed from onProcess to the task it starts; both are touched only by
  // whoever holds the processing key.
  std::shared_ptr<const Processing> pending_;
  std::shared_ptr<Connection> pendingSelf_;
  std::vector<CloseCallback> closeCallbacks_;  // oldest first
  bool closeCallbacksRan_ = false;

  std::atomic<int32_t> keys_[3] = {0, 0, 0};
  std::atomic<FDOperator*> op_{nullptr};
  std::atomic<int64_t> readTimeout_{0};
  std::atomic<int64_t> writeTimeout_{0};
  Trigger<bool> readTrigger_;
  std::mutex abortMu_;  // guards readAbort_ against InterruptRead; the reader sets it
  std::shared_ptr<const std::atomic<bool>> readAbort_;
  std::atomic<int64_t> waitReadSize_{0};
  Trigger<convoy::Error> writeTrigger_;
  std::mutex flushMu_;  // one Flush or Write at a time; others wait their turn
  std::unique_ptr<LinkBuffer> input_;
  std::unique_ptr<LinkBuffer> output_;
  std::unique_ptr<Barrier> outputBarrier_;
  bool supportZeroCopy_ = false;
  int maxSize_ = 8192;
  int bookSize_ = 512;
};

}  // namespace tidewheel
