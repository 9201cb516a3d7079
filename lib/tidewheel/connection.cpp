#include "lib/tidewheel/connection.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "lib/tidewheel/errors.h"
#include "lib/tidewheel/logger.h"
#include "lib/tidewheel/look_gate.h"
#include "lib/tidewheel/poll.h"
#include "lib/tidewheel/poll_desc.h"
#include "lib/tidewheel/poll_manager.h"
#include "lib/tidewheel/sys_calls.h"
#include "lib/tidewheel/task_pool.h"

namespace tidewheel {

using Clock = std::chrono::steady_clock;

namespace {
constexpr std::chrono::microseconds kReadSpin{50};
std::atomic<int> readSpinners{0};  // readers looking for their bytes right now
int maxReadSpinners() {
  static const int n = std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 2, 1, 8);
  return n;
}
}  // namespace

Connection::Connection() : nfd_(-1, 0, 0, "") { nfd_.owns = false; }

Connection::~Connection() {
  // The finalizer has normally closed the descriptor; a connection whose
  // set-up never registered still owns it here.
  if (nfd_.closed.load() == 0 && nfd_.fd > 2 && !nfd_.detaching) (void)nfd_.Close();
}

std::pair<std::shared_ptr<Connection>, convoy::Error> Connection::Make(NetFD& fd, const Options* opts) {
  auto c = std::make_shared<Connection>();
  convoy::Error err = c->init(fd, opts);
  return {std::move(c), std::move(err)};
}

convoy::Error Connection::init(NetFD& fd, const Options* opts) {
  input_ = std::make_unique<LinkBuffer>(8192);
  output_ = std::make_unique<LinkBuffer>();
  outputBarrier_ = std::make_unique<Barrier>(32);
  // The connection takes the descriptor over from the socket record.
  nfd_.fd = fd.fd;
  nfd_.pd = fd.pd;
  nfd_.isStream = fd.isStream;
  nfd_.zeroReadIsEOF = fd.zeroReadIsEOF;
  nfd_.family = fd.family;
  nfd_.sotype = fd.sotype;
  nfd_.isConnected = fd.isConnected;
  nfd_.network = fd.network;
  nfd_.localAddr = fd.localAddr;
  nfd_.remoteAddr = fd.remoteAddr;
  nfd_.detaching = fd.detaching;
  fd.owns = false;
  initFDOperator();
  // The finalizer is the first close callback and so runs last.
  AddCloseCallback([](Connection& c) -> convoy::Error {
    c.finalize();
    return {};
  });
  (void)setNonblock(nfd_.fd, true);
  if (nfd_.network == "tcp" || nfd_.network == "tcp4" || nfd_.network == "tcp6") (void)setTCPNoDelay(nfd_.fd, true);
  supportZeroCopy_ = !setZeroCopy(nfd_.fd) && !setBlockZeroCopySend(nfd_.fd, 60, 0);
  return onPrepare(opts);
}

void Connection::initFDOperator() {
  FDOperator* op = nullptr;
  bool takenOver = false;
  if (nfd_.pd && nfd_.pd->op != nullptr) {
    op = nfd_.pd->op;
    nfd_.pd->op = nullptr;
    takenOver = true;
  } else if (Poll* p = PollManager().Pick()) {
    op = p->Alloc();
  }
  if (op == nullptr) return;
  // An operator taken over from a dial is still registered: claim it so the
  // poller does not run its hooks while they are replaced.
  bool claimed = false;
  if (takenOver && !op->isUnused()) {
    while (!op->claim()) std::this_thread::yield();
    claimed = true;
  }
  auto self = shared_from_this();
  op->FD = nfd_.fd;
  op->OnRead = nullptr;
  op->OnWrite = nullptr;
  op->Inputs = [self](std::span<std::span<uint8_t>> bs) { return self->inputs(bs); };
  op->InputAck = [self](ssize_t n) -> convoy::Error {
    self->inputAck(n);
    return {};
  };
  op->Outputs = [self](std::span<std::span<uint8_t>> bs) { return self->outputs(bs); };
  op->OutputAck = [self](ssize_t n) -> convoy::Error {
    self->outputAck(n);
    return {};
  };
  op->OnHup = [self](Poll*) -> convoy::Error {
    self->onHup();
    return {};
  };
  if (claimed) op->done();
  op_.store(op, std::memory_order_release);
}

convoy::Error Connection::onPrepare(const Options* opts) {
  convoy::Context prepared;
  bool havePrepared = false;
  if (opts != nullptr) {
    SetOnConnect(opts->onConnect);
    SetOnRequest(opts->onRequest);
    SetReadTimeout(opts->readTimeout);
    SetWriteTimeout(opts->writeTimeout);
    (void)SetIdleTimeout(opts->idleTimeout);
    if (opts->onPrepare) {
      prepared = opts->onPrepare(*this);
      havePrepared = true;
    }
  }
  {
    std::lock_guard lk(cbMu_);
    ctx_ = havePrepared ? prepared : convoy::Background();
  }
  if (IsActive()) return registerOp();
  return {};
}

convoy::Error Connection::registerOp() {
  FDOperator* op = op_.load(std::memory_order_acquire);
  convoy::Error err;
  if (op == nullptr) {
    err = convoy::Error::New("no poller running");
  } else {
    err = op->Control(op->isUnused() ? PollRegisterRead : PollSwitchToRead);
  }
  if (err) {
    Logf("TIDEWHEEL: connection register failed: %v\n", err);
    Close();
    return Exception(ErrConnClosed(), err.Text());
  }
  return {};
}

void Connection::stop(Key k) {
  for (;;) {
    int32_t zero = 0;
    if (keys_[k].compare_exchange_strong(zero, 2, std::memory_order_acq_rel) || zero == 2) return;
    std::this_thread::yield();
  }
}

convoy::Context Connection::context() {
  std::lock_guard lk(cbMu_);
  return ctx_;
}

std::string Connection::remoteText() const { return nfd_.remoteAddr ? nfd_.remoteAddr->String() : ""; }

// ---- reading ----

convoy::Error Connection::waitRead(int n) {
  if (Len() >= n) return {};
  waitReadSize_.store(n, std::memory_order_release);
  struct Reset {
    std::atomic<int64_t>& v;
    ~Reset() { v.store(0, std::memory_order_release); }
  } reset{waitReadSize_};
  // Only this thread sets the flag, so it is read here without the lock.
  const std::atomic<bool>* abort = readAbort_.get();
  auto aborted = [abort] { return abort != nullptr && abort->load(std::memory_order_acquire); };
  // A reply usually follows within microseconds: looking for it a short
  // while before sleeping spares the poller a wake-up call on the way. Only
  // a few readers look at a time; the rest sleep at once, so that many
  // waiting callers do not crowd out the threads that answer them.
  // While looking does not pay (the machine is busy), readers sleep at once.
  if (LookingPays()) {
    if (readSpinners.fetch_add(1, std::memory_order_acq_rel) < maxReadSpinners()) {
      // The clock is read after every yield: on a busy machine one yield can
      // hand the processor away for a whole time slice; a yield that long
      // closes the gate.
      const auto until = Clock::now() + kReadSpin;
      for (;;) {
        if (Len() >= n) break;
        if (!IsActive() || aborted()) break;
        const auto before = Clock::now();
        std::this_thread::yield();
        const auto after = Clock::now();
        YieldTook(after - before);
        if (after >= until) break;
      }
    }
    readSpinners.fetch_sub(1, std::memory_order_acq_rel);
  }
  int64_t timeout = readTimeout_.load(std::memory_order_acquire);
  if (timeout > 0) {
    auto deadline = Clock::now() + std::chrono::nanoseconds(timeout);
    for (;;) {
      if (Len() >= n) return {};
      if (!IsActive()) return Exception(ErrConnClosed(), "wait read");
      if (aborted()) return Exception(ErrReadTimeout(), remoteText());
      if (!readTrigger_.TakeUntil(deadline)) {
        if (Len() >= n) return {};
        return Exception(ErrReadTimeout(), remoteText());
      }
    }
  }
  for (;;) {
    if (Len() >= n) return {};
    if (!IsActive()) return Exception(ErrConnClosed(), "wait read");
    if (aborted()) return Exception(ErrReadTimeout(), remoteText());
    readTrigger_.Take();
  }
}

void Connection::SetReadAbort(std::shared_ptr<const std::atomic<bool>> abort) {
  std::lock_guard lk(abortMu_);
  readAbort_ = std::move(abort);
}

void Connection::InterruptRead(const std::shared_ptr<const std::atomic<bool>>& abort) {
  std::lock_guard lk(abortMu_);
  if (abort && readAbort_ == abort) triggerRead();  // a spare wake only costs a re-check
}

convoy::Result<std::span<uint8_t>> Connection::Next(int n) {
  if (n > 0) CONVOY_TRY(waitRead(n));
  return input_->Next(n);
}

convoy::Result<std::span<uint8_t>> Connection::Peek(int n) {
  if (n > 0) CONVOY_TRY(waitRead(n));
  return input_->Peek(n);
}

convoy::Result<std::vector<uint8_t>> Connection::ReadBinary(int n) {
  if (n > 0) CONVOY_TRY(waitRead(n));
  return input_->ReadBinary(n);
}

convoy::Result<uint8_t> Connection::ReadByte() {
  CONVOY_TRY(waitRead(1));
  return input_->ReadByte();
}

convoy::Result<std::string> Connection::ReadString(int n) {
  if (n > 0) CONVOY_TRY(waitRead(n));
  return input_->ReadString(n);
}

convoy::Error Connection::Skip(int n) {
  if (n > 0) CONVOY_TRY(waitRead(n));
  return input_->Skip(n);
}

convoy::Result<std::unique_ptr<tidewheel::Reader>> Connection::Slice(int n) {
  if (n > 0) CONVOY_TRY(waitRead(n));
  return input_->Slice(n);
}

convoy::Result<std::span<uint8_t>> Connection::Until(uint8_t delim) {
  int searched = 0;
  for (;;) {
    // On failure the bytes already buffered stay readable (a result cannot
    // carry them together with the error).
    if (convoy::Error err = waitRead(searched + 1)) return convoy::Unexpected(err);
    int l = input_->Len();
    int i = input_->indexByte(delim, searched);
    searched = l;
    if (i >= 0) return Next(i + 1);
  }
}

convoy::Error Connection::Release() {
  FDOperator* op = op_.load(std::memory_order_acquire);
  if (input_->IsEmpty() && op != nullptr && op->claim()) {
    maxSize_ = std::max(maxSize_, std::min(input_->calcMaxSize(), kMaxBufferSize));
    if (input_->IsEmpty()) input_->resetTail(maxSize_);
    op->done();
  }
  return input_->Release();
}

convoy::Result<size_t> Connection::Read(std::span<uint8_t> p) {
  if (p.empty()) return size_t{0};
  CONVOY_TRY(waitRead(1));
  int n = std::min(input_->Len(), static_cast<int>(std::min<size_t>(p.size(), INT32_MAX)));
  auto got = input_->Next(n);
  if (!got) return convoy::Unexpected(got.error());
  std::memcpy(p.data(), got->data(), got->size());
  (void)input_->Release();
  return got->size();
}

// ---- writing ----

convoy::Error Connection::Flush() {
  // Flushes of one connection take turns: a second Flush waits for the first
  // instead of reporting an open connection as closed.
  std::lock_guard turn(flushMu_);
  if (!IsActive() || !lock(kFlushing)) return Exception(ErrConnClosed(), "when flush");
  struct Unlock {
    Connection* c;
    ~Unlock() { c->unlock(kFlushing); }
  } unlock{this};
  output_->Flush();
  return flushLocked();
}

convoy::Result<size_t> Connection::Write(std::span<const uint8_t> p) {
  std::lock_guard turn(flushMu_);
  if (!IsActive() || !lock(kFlushing)) return convoy::Unexpected(Exception(ErrConnClosed(), "when write"));
  struct Unlock {
    Connection* c;
    ~Unlock() { c->unlock(kFlushing); }
  } unlock{this};
  if (!p.empty()) {
    auto span = output_->Malloc(static_cast<int>(p.size()));
    if (!span) return convoy::Unexpected(span.error());
    std::memcpy(span->data(), p.data(), p.size());
  }
  output_->Flush();
  if (convoy::Error err = flushLocked()) return convoy::Unexpected(err);
  return p.size();
}

convoy::Error Connection::flushLocked() {
  if (output_->IsEmpty()) return {};
  auto& b = *outputBarrier_;
  size_t cnt = output_->GetBytes(b.bs);
  auto [n, err] = sysSendmsg(nfd_.fd, std::span(b.bs.data(), cnt), b.ivs, false);
  if (err && BareNumber(err) != EAGAIN) return Exception(err, "when flush");
  if (n > 0) {
    if (convoy::Error serr = output_->Skip(static_cast<int>(n))) return Exception(serr, "when flush");
    (void)output_->Release();
  }
  if (!output_->IsEmpty()) {
    (void)writeTrigger_.TryTake();  // a stale outcome of an earlier wait
    FDOperator* op = op_.load(std::memory_order_acquire);
    if (op == nullptr) return Exception(ErrConnClosed(), "when flush");
    syncWithPoller(op);  // hands the output buffer's sending side to the poller
    if (convoy::Error cerr = op->Control(PollWatchWrite)) return Exception(cerr, "when flush");
    return waitFlush();
  }
  return {};
}

convoy::Error Connection::waitFlush() {
  int64_t timeout = writeTimeout_.load(std::memory_order_acquire);
  if (timeout == 0) return writeTrigger_.Take();
  auto got = writeTrigger_.TakeUntil(Clock::now() + std::chrono::nanoseconds(timeout));
  if (got) return *got;
  if (auto late = writeTrigger_.TryTake()) return *late;
  if (FDOperator* op = op_.load(std::memory_order_acquire)) {
    (void)op->Control(PollUnwatchWrite);
    // The poller may be sending from this buffer right now: wait it out
    // before the caller touches the buffer again.
    syncWithPoller(op);
  }
  return Exception(ErrWriteTimeout(), remoteText());
}

void Connection::syncWithPoller(FDOperator* op) {
  for (;;) {
    if (op->claim()) {
      op->done();
      return;
    }
    if (op->isUnused()) return;
    std::this_thread::yield();
  }
}

// ---- poller hooks ----

size_t Connection::inputs(std::span<std::span<uint8_t>> bs) {
  bs[0] = input_->book(bookSize_, maxSize_);
  return 1;
}

void Connection::inputAck(ssize_t n) {
  if (n <= 0) {
    input_->bookAck(0);
    return;
  }
  if (n == bookSize_ && bookSize_ < kMaxBufferSize) bookSize_ <<= 1;
  int64_t total = input_->bookAck(static_cast<int>(n));
  maxSize_ = static_cast<int>(std::min<int64_t>(std::max<int64_t>(maxSize_, total), kMaxBufferSize));
  bool wake = true;
  if (n == total) wake = onRequest();
  if (wake && total >= waitReadSize_.load(std::memory_order_acquire)) triggerRead();
}

std::pair<size_t, bool> Connection::outputs(std::span<std::span<uint8_t>> bs) {
  if (output_->IsEmpty()) {
    rw2r();
    return {0, supportZeroCopy_};
  }
  return {output_->GetBytes(bs), supportZeroCopy_};
}

void Connection::outputAck(ssize_t n) {
  if (n > 0) {
    (void)output_->Skip(static_cast<int>(n));
    (void)output_->Release();
  }
  if (output_->IsEmpty()) rw2r();
}

void Connection::rw2r() {
  if (FDOperator* op = op_.load(std::memory_order_acquire)) (void)op->Control(PollUnwatchWrite);
  triggerWrite({});
}

// ---- callbacks and processing ----

convoy::Error Connection::AddCloseCallback(CloseCallback cb) {
  if (!cb) return {};
  std::lock_guard lk(cbMu_);
  closeCallbacks_.push_back(std::move(cb));
  return {};
}

convoy::Error Connection::SetOnConnect(OnConnect cb) {
  if (!cb) return {};
  std::lock_guard lk(cbMu_);
  onConnect_ = std::move(cb);
  return {};
}

convoy::Error Connection::SetOnRequest(OnRequest cb) {
  if (!cb) return {};
  {
    std::lock_guard lk(cbMu_);
    onRequest_ = cb;
    auto p = std::make_shared<Processing>();
    p->isProcessable = [this] { return input_->Len() > 0; };
    p->process = [this, cb = std::move(cb)] { (void)cb(context(), *this); };
    requestProcessing_ = std::move(p);
  }
  if (input_->Len() > 0) onRequest();
  return {};
}

convoy::Error Connection::SetReadTimeout(convoy::Duration d) {
  if (d.count() >= 0) readTimeout_.store(d.count(), std::memory_order_release);
  return {};
}

convoy::Error Connection::SetWriteTimeout(convoy::Duration d) {
  if (d.count() >= 0) writeTimeout_.store(d.count(), std::memory_order_release);
  return {};
}

convoy::Error Connection::SetIdleTimeout(convoy::Duration d) {
  if (d.count() <= 0) return {};
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return nfd_.SetKeepAlive(static_cast<int>(secs));
}

bool Connection::hasCallbacks() {
  std::lock_guard lk(cbMu_);
  return onConnect_ || onRequest_;
}

bool Connection::isIdle() {
  return keys_[kProcessing].load(std::memory_order_acquire) == 0 && input_->IsEmpty() && output_->IsEmpty();
}

bool Connection::onRequest() {
  std::shared_ptr<const Processing> p;
  {
    std::lock_guard lk(cbMu_);
    p = requestProcessing_;
  }
  if (!p) return true;
  return !onProcess(std::move(p));
}

void Connection::onConnect() {
  OnConnect connectCb;
  OnRequest requestCb;
  {
    std::lock_guard lk(cbMu_);
    connectCb = onConnect_;
    requestCb = onRequest_;
  }
  if (!connectCb) return;
  auto connected = std::make_shared<std::atomic<int32_t>>(0);
  auto p = std::make_shared<Processing>();
  p->isProcessable = [this, connected, requestCb] {
    return connected->load() == 0 || (requestCb && input_->Len() > 0);
  };
  p->process = [this, connected, connectCb, requestCb] {
    int32_t zero = 0;
    if (connected->compare_exchange_strong(zero, 1)) {
      convoy::Context next = connectCb(context(), *this);
      std::lock_guard lk(cbMu_);
      ctx_ = next;
    } else if (requestCb) {
      (void)requestCb(context(), *this);
    }
  };
  onProcess(std::move(p));
}

bool Connection::onProcess(std::shared_ptr<const Processing> p) {
  if (!p || !p->process) return false;
  if (!lock(kProcessing)) return false;
  pending_ = std::move(p);
  pendingSelf_ = shared_from_this();
  // A task that captures only a plain pointer travels without an allocation.
  TaskPool::Default().Submit(context(), [this] { runProcessing(); });
  return true;
}

void Connection::runProcessing() {
  // The processing key is held here, as it was when onProcess stored these.
  std::shared_ptr<Connection> self = std::move(pendingSelf_);
  std::shared_ptr<const Processing> p = std::move(pending_);
  processLoop(*p);
}

void Connection::processLoop(const Processing& p) {
  // A fault in a callback must not keep the processing slot taken for good:
  // the slot is given back (or the close finished) before the fault goes on
  // to the task pool, which reports it.
  try {
    for (;;) {
      if (p.isProcessable()) p.process();
      while (IsActive() && p.isProcessable()) p.process();
      if (!IsActive()) {
        closeCallback(false);
        return;
      }
      unlock(kProcessing);
      if (!(p.isProcessable() && lock(kProcessing))) return;
    }
  } catch (...) {
    if (!IsActive()) {
      closeCallback(false);
    } else {
      unlock(kProcessing);
    }
    throw;
  }
}

// ---- closing ----

convoy::Error Connection::Close() {
  onClose();
  return {};
}

convoy::Error Connection::Detach() {
  nfd_.detaching = true;
  onClose();
  return {};
}

void Connection::onClose() {
  if (closeBy(1)) {
    triggerRead();
    triggerWrite(ErrConnClosed());
    closeCallback(true);
  } else if (isCloseBy(2)) {
    closeCallback(true);
  }
}

void Connection::onHup() {
  if (closeBy(2)) {
    triggerRead();
    triggerWrite(ErrConnClosed());
    if (hasCallbacks()) closeCallback(true);
  }
}

void Connection::closeCallback(bool takeKey) {
  auto self = shared_from_this();  // the finalizer drops the poller's references
  if (takeKey && !lock(kProcessing)) return;
  std::vector<CloseCallback> cbs;
  {
    std::lock_guard lk(cbMu_);
    if (closeCallbacksRan_) return;
    closeCallbacksRan_ = true;
    cbs = std::move(closeCallbacks_);
    closeCallbacks_.clear();
  }
  FDOperator* op = op_.load(std::memory_order_acquire);
  if (isCloseBy(1) && op != nullptr && op->poll != nullptr) {
    // ENOENT: the poller already unregistered it on a hang-up.
    if (convoy::Error err = op->Control(PollUnregister); err && BareNumber(err) != ENOENT) {
      Logf("TIDEWHEEL: closeCallback detach operator failed: %v\n", err);
    }
  }
  for (auto it = cbs.rbegin(); it != cbs.rend(); ++it) (void)(*it)(*this);
}

void Connection::finalize() {
  stop(kFlushing);
  if (FDOperator* op = op_.exchange(nullptr, std::memory_order_acq_rel)) op->Free();
  if (convoy::Error err = nfd_.Close()) Logf("TIDEWHEEL: netFD close failed: %v\n", err);
  closeBuffer();
}

void Connection::closeBuffer() {
  bool cbs = hasCallbacks();
  if (input_->IsEmpty() || cbs) input_->Close();
  if (output_->IsEmpty() || cbs) output_->Close();
}

}  // namespace tidewheel
