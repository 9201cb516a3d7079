#include "lib/tidewheel/poll.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "lib/basekit/hostpool.h"
#include "lib/tidewheel/errors.h"
#include "lib/tidewheel/logger.h"
#include "lib/tidewheel/sys_calls.h"

namespace tidewheel {

void FDOperator::inuse() {
  for (;;) {
    int32_t zero = 0;
    if (state.compare_exchange_strong(zero, 1, std::memory_order_acq_rel) || zero == 1) return;
    std::this_thread::yield();
  }
}

void FDOperator::unused() {
  for (;;) {
    int32_t one = 1;
    if (state.compare_exchange_strong(one, 0, std::memory_order_acq_rel) || one == 0) return;
    std::this_thread::yield();
  }
}

void FDOperator::reset() {
  FD = 0;
  OnRead = nullptr;
  OnWrite = nullptr;
  OnHup = nullptr;
  Inputs = nullptr;
  InputAck = nullptr;
  Outputs = nullptr;
  OutputAck = nullptr;
  poll = nullptr;
}

convoy::Error FDOperator::Control(PollEvent event) { return poll->Control(this, event); }

void FDOperator::Free() { poll->Free(this); }

FDOperator* OperatorCache::alloc() {
  std::lock_guard lk(locked_);
  if (first_ == nullptr) {
    for (int i = 0; i < 42; ++i) {
      auto op = std::make_unique<FDOperator>();
      op->index = static_cast<int32_t>(cache_.size());
      op->next = first_;
      first_ = op.get();
      cache_.push_back(std::move(op));
    }
  }
  FDOperator* op = first_;
  first_ = op->next;
  op->next = nullptr;
  return op;
}

void OperatorCache::freeable(FDOperator* op) {
  op->unused();
  op->reset();
  std::lock_guard lk(freelocked_);
  freelist_.push_back(op->index);
}

void OperatorCache::free() {
  std::lock_guard lk(freelocked_);
  if (freelist_.empty()) return;
  std::lock_guard lk2(locked_);
  for (int32_t i : freelist_) {
    FDOperator* op = cache_[static_cast<size_t>(i)].get();
    op->next = first_;
    first_ = op;
  }
  freelist_.clear();
}

convoy::Result<std::unique_ptr<DefaultPoll>> DefaultPoll::Open() {
  std::unique_ptr<DefaultPoll> p(new DefaultPoll());
  // Every descriptor of the poller is close-on-exec: the programs start child
  // processes that must not inherit them.
  p->fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (p->fd_ < 0) return convoy::Unexpected(Errno(errno));
  int efd = ::eventfd(0, EFD_CLOEXEC);
  if (efd < 0) {
    int e = errno;
    ::close(p->fd_);
    return convoy::Unexpected(Errno(e));
  }
  p->wop_.FD = efd;
  p->wop_.poll = p.get();
  if (convoy::Error err = p->Control(&p->wop_, PollRegisterRead)) {
    ::close(efd);
    ::close(p->fd_);
    return convoy::Unexpected(err);
  }
  return p;
}

FDOperator* DefaultPoll::Alloc() {
  FDOperator* op = opcache_.alloc();
  op->poll = this;
  return op;
}

convoy::Error DefaultPoll::Control(FDOperator* op, PollEvent event) {
  epoll_event ev{};
  ev.data.ptr = op;
  int operation = 0;
  switch (event) {
    case PollRegisterRead:
      op->inuse();
      operation = EPOLL_CTL_ADD;
      ev.events = EPOLLIN | EPOLLERR | EPOLLRDHUP;
      break;
    case PollRegisterWrite:
      op->inuse();
      operation = EPOLL_CTL_ADD;
      ev.events = EPOLLOUT | EPOLLERR | EPOLLRDHUP | EPOLLET;
      break;
    case PollUnregister:
      operation = EPOLL_CTL_DEL;
      ev.events = EPOLLIN | EPOLLOUT | EPOLLERR | EPOLLRDHUP;
      break;
    case PollSwitchToRead:
    case PollUnwatchWrite:
      operation = EPOLL_CTL_MOD;
      ev.events = EPOLLIN | EPOLLERR | EPOLLRDHUP;
      break;
    case PollWatchWrite:
      operation = EPOLL_CTL_MOD;
      ev.events = EPOLLIN | EPOLLOUT | EPOLLERR | EPOLLRDHUP;
      break;
  }
  if (::epoll_ctl(fd_, operation, op->FD, &ev) != 0) return Errno(errno);
  return {};
}

convoy::Error DefaultPoll::Close() {
  // Byte 0 set: the close word (a trigger sets only the last byte).
  uint64_t word = 1;
  if (::write(wop_.FD, &word, sizeof word) < 0) return Errno(errno);
  return {};
}

convoy::Error DefaultPoll::Trigger() {
  if (trigger_.fetch_add(1, std::memory_order_acq_rel) + 1 > 1) return {};
  uint64_t word = uint64_t{1} << 56;
  if (::write(wop_.FD, &word, sizeof word) < 0) return Errno(errno);
  return {};
}

void DefaultPoll::reset(size_t size, size_t caps) {
  size_.store(size, std::memory_order_relaxed);
  caps_ = caps;
  events_.assign(size, epoll_event{});
  barriers_.clear();
  barriers_.reserve(size);
  for (size_t i = 0; i < size; ++i) barriers_.emplace_back(caps);
}

convoy::Error DefaultPoll::Wait() {
  constexpr size_t kMaxSlots = 128 * 1024;
  reset(128, 32);
  int timeout = -1;
  int prev = 0;
  int failures = 0;
  for (;;) {
    size_t size = size_.load(std::memory_order_relaxed);
    if (static_cast<size_t>(prev) == size && size < kMaxSlots) reset(2 * size, 32);
    int n = ::epoll_wait(fd_, events_.data(), static_cast<int>(events_.size()), timeout);
    if (n < 0 && errno != EINTR) {
      // A poller that stops waiting would leave every connection on it
      // stalled without a word: retry a transient failure, fail loudly otherwise.
      int e = errno;
      Logf("TIDEWHEEL: poller wait failed: %v\n", Errno(e));
      if (e == EBADF || e == EINVAL || e == EFAULT || ++failures > 100) {
        Logf("TIDEWHEEL: poller cannot go on, aborting\n");
        std::abort();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    failures = 0;
    if (n <= 0) {
      timeout = -1;
      prev = 0;
      std::this_thread::yield();
      continue;
    }
    timeout = 0;
    prev = n;
    if (handler(n)) return {};
    opcache_.free();
  }
}

bool DefaultPoll::handler(int n) {
  for (int i = 0; i < n; ++i) {
    auto* op = static_cast<FDOperator*>(events_[static_cast<size_t>(i)].data.ptr);
    if (op == nullptr || !op->claim()) continue;
    if (op == &wop_) {
      (void)::read(wop_.FD, &buf_, sizeof buf_);
      trigger_.store(0, std::memory_order_release);
      if ((buf_ & 0xFF) != 0) {
        ::close(wop_.FD);
        ::close(fd_);
        op->done();
        return true;
      }
      op->done();
      continue;
    }
    uint32_t evs = events_[static_cast<size_t>(i)].events;
    bool r = evs & EPOLLIN, w = evs & EPOLLOUT, h = evs & (EPOLLHUP | EPOLLRDHUP), e = evs & EPOLLERR;
    Barrier& b = barriers_[static_cast<size_t>(i)];
    if (r) {
      if (op->OnRead) {
        (void)op->OnRead(this);
      } else if (op->Inputs) {
        size_t cnt = op->Inputs(b.bs);
        if (cnt > 0) {
          auto [got, err] = ioread(op->FD, std::span(b.bs.data(), cnt), b.ivs);
          (void)op->InputAck(got);
          if (err) {
            appendHup(op);
            continue;
          }
        }
      } else {
        Logf("TIDEWHEEL: operator has critical problem! event=%d operator=%v\n", evs, op->FD);
      }
    }
    if (h && r && op->Inputs) {
      if (convoy::Error err = readall(op, b)) {
        // The end of the stream is the normal way out of the drain.
        if (ErrorCode(err) != CodeEndOfStream) Logf("TIDEWHEEL: readall(fd=%d) before close: %s\n", op->FD, err.Text());
      }
    }
    if (h) {
      appendHup(op);
      continue;
    }
    if (e) {
      msghdr msg{};
      if (::recvmsg(op->FD, &msg, MSG_ERRQUEUE) < 0 && errno == EAGAIN) {
        op->done();
      } else {
        appendHup(op);
      }
      continue;
    }
    if (w) {
      if (op->OnWrite) {
        (void)op->OnWrite(this);
      } else if (op->Outputs) {
        auto [cnt, zc] = op->Outputs(b.bs);
        (void)zc;
        if (cnt > 0) {
          auto [sent, err] = iosend(op->FD, std::span(b.bs.data(), cnt), b.ivs, false);
          (void)op->OutputAck(sent);
          if (err) {
            appendHup(op);
            continue;
          }
        }
      } else {
        Logf("TIDEWHEEL: operator has critical problem! event=%d operator=%v\n", evs, op->FD);
      }
    }
    op->done();
  }
  onhups();
  return false;
}

convoy::Error DefaultPoll::readall(FDOperator* op, Barrier& b) {
  for (;;) {
    size_t cnt = op->Inputs(b.bs);
    if (cnt == 0) return {};
    auto [got, err] = ioread(op->FD, std::span(b.bs.data(), cnt), b.ivs);
    (void)op->InputAck(got);
    if (err) return err;
    if (got == 0) {
      // Nothing to read right now (the socket is drained but not yet at its end).
      return {};
    }
  }
}

void DefaultPoll::appendHup(FDOperator* op) {
  hups_.push_back(op->OnHup);
  // ENOENT: its owner unregistered it first (a close racing the hang-up).
  if (convoy::Error err = Control(op, PollUnregister); err && BareNumber(err) != ENOENT) {
    Logf("TIDEWHEEL: poller detach operator failed: %v\n", err);
  }
  op->done();
}

void DefaultPoll::onhups() {
  if (hups_.empty()) return;
  auto hups = std::move(hups_);
  hups_.clear();
  basekit::hostpool::Host([this, hups = std::move(hups)] {
    for (auto& fn : hups) {
      if (fn) (void)fn(this);
    }
  });
}

}  // namespace tidewheel
