#include "lib/platform/signals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/platform/worker.h"

namespace convoy {

namespace {

constexpr int kHubSignals[] = {SIGHUP, SIGINT, SIGTERM};

bool isHubSignal(int sig) {
  for (int s : kHubSignals) {
    if (s == sig) return true;
  }
  return false;
}

sigset_t hubSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kHubSignals) sigaddset(&set, s);
  return set;
}

Error errnoError(std::string_view what) {
  return Error::New(std::string(what) + ": " + std::strerror(errno));
}

// A descriptor closed on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

struct Subscriber {
  std::recursive_mutex mu;  // held while its callback runs; recursive so a callback may unsubscribe itself
  bool active = true;
  std::vector<int> signals;
  std::function<void(int)> fn;
};

class Hub {
 public:
  Error start() {
    std::lock_guard lk(mu_);
    if (started_) return {};
    sigset_t set = hubSet();
    if (int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) {
      errno = rc;
      return errnoError("block signals");
    }
    Fd sfd(::signalfd(-1, &set, SFD_CLOEXEC));
    if (sfd.get() < 0) return errnoError("signalfd");
    Fd efd(::eventfd(0, EFD_CLOEXEC));
    if (efd.get() < 0) return errnoError("eventfd");
    sigFd_ = std::move(sfd);
    stopFd_ = std::move(efd);
    thread_ = std::jthread([this] { loop(); });
    started_ = true;
    return {};
  }

  uint64_t add(std::shared_ptr<Subscriber> s) {
    std::lock_guard lk(mu_);
    uint64_t id = ++nextId_;
    subs_.emplace(id, std::move(s));
    return id;
  }

  void remove(uint64_t id) {
    std::shared_ptr<Subscriber> s;
    {
      std::lock_guard lk(mu_);
      auto it = subs_.find(id);
      if (it == subs_.end()) return;
      s = std::move(it->second);
      subs_.erase(it);
    }
    // Waits out a callback running on the hub thread (unless this is it).
    std::lock_guard lk(s->mu);
    s->active = false;
  }

 private:
  void loop() {
    for (;;) {
      pollfd fds[2] = {{sigFd_.get(), POLLIN, 0}, {stopFd_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        ReportFault(std::string("signal hub: poll: ") + std::strerror(errno));
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      signalfd_siginfo info{};
      ssize_t n = ::read(sigFd_.get(), &info, sizeof info);
      if (n != static_cast<ssize_t>(sizeof info)) continue;
      dispatch(static_cast<int>(info.ssi_signo));
    }
  }

  void dispatch(int sig) {
    std::vector<std::shared_ptr<Subscriber>> targets;
    {
      std::lock_guard lk(mu_);
      for (auto& [id, s] : subs_) {
        for (int x : s->signals) {
          if (x == sig) {
            targets.push_back(s);
            break;
          }
        }
      }
    }
    if (targets.empty()) {
      defaultAction(sig);
      return;
    }
    for (auto& s : targets) {
      std::lock_guard lk(s->mu);
      if (!s->active) continue;
      (void)RunGuarded("signal subscriber", [&] { s->fn(sig); });
    }
  }

  // Nobody listens: let the signal do what it would have done unblocked.
  static void defaultAction(int sig) {
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::raise(sig);  // pending on this thread until unblocked below
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
  }

  std::mutex mu_;
  bool started_ = false;
  uint64_t nextId_ = 0;
  std::map<uint64_t, std::shared_ptr<Subscriber>> subs_;
  Fd sigFd_, stopFd_;
  std::jthread thread_;
};

// Lives as long as the process: subscriptions may be released from static
// destructors in any order, and signals may arrive until the very end.
Hub& hub() {
  static Hub* h = new Hub;
  return *h;
}

Result<SignalSubscription> subscribe(std::initializer_list<int> signals, std::function<void(int)> fn) {
  if (signals.size() == 0) return Unexpected(Error::New("signal subscription: no signal given"));
  for (int s : signals) {
    if (!isHubSignal(s)) {
      return Unexpected(Error::New("signal subscription: signal " + std::to_string(s) +
                                   " is not one of SIGHUP, SIGINT, SIGTERM"));
    }
  }
  auto sub = std::make_shared<Subscriber>();
  sub->signals.assign(signals.begin(), signals.end());
  sub->fn = std::move(fn);
  return SignalSubscription(hub().add(std::move(sub)));
}

}  // namespace

SignalSubscription& SignalSubscription::operator=(SignalSubscription&& o) noexcept {
  if (this != &o) {
    Release();
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

void SignalSubscription::Release() {
  if (id_ == 0) return;
  hub().remove(id_);
  id_ = 0;
}

Error StartSignalHub() { return hub().start(); }

Result<SignalSubscription> OnSignal(std::initializer_list<int> signals, std::function<void(int)> fn) {
  if (!fn) return Unexpected(Error::New("signal subscription: no callback"));
  return subscribe(signals, std::move(fn));
}

Result<SignalSubscription> NotifySignals(std::initializer_list<int> signals, Chan<int> ch) {
  return subscribe(signals, [ch](int sig) { (void)ch.TrySend(sig); });
}

Error RaiseSignal(int signal) {
  if (::kill(::getpid(), signal) != 0) return errnoError("kill");
  return {};
}

}  // namespace convoy
