#include "lib/platform/http/dial.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

namespace convoy::http {

const Error ErrIOTimeout = Error::New("i/o timeout");

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

Error MakeDialError(std::string net, std::string source, std::string addr, Error cause) {
  auto d = std::make_shared<DialError>();
  d->net = std::move(net);
  d->source = std::move(source);
  d->addr = std::move(addr);
  d->cause = cause;
  std::string text = d->op + " " + d->net;
  if (!d->source.empty()) text += " " + d->source + "->";
  else text += " ";
  text += d->addr + ": " + cause.Text();
  return Error::Make(std::move(text), cause).WithDetail(std::move(d));
}

Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view hp) {
  auto fail = [&](const char* why) {
    return Unexpected(Error::New("address " + std::string(hp) + ": " + why));
  };
  const size_t colon = hp.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  std::string_view host;
  if (!hp.empty() && hp[0] == '[') {
    const size_t end = hp.find(']');
    if (end == std::string_view::npos) return fail("missing ']' in address");
    if (end + 1 == hp.size()) return fail("missing port in address");
    if (end + 1 != colon) return fail(hp[end + 1] == ':' ? "too many colons in address" : "missing port in address");
    host = hp.substr(1, end - 1);
    if (hp.substr(end + 1).find('[') != std::string_view::npos || hp.substr(end + 1).find(']') != std::string_view::npos)
      return fail("unexpected ']' in address");
  } else {
    host = hp.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return fail("too many colons in address");
    if (host.find('[') != std::string_view::npos) return fail("unexpected '[' in address");
    if (host.find(']') != std::string_view::npos) return fail("unexpected ']' in address");
  }
  return std::pair{std::string(host), std::string(hp.substr(colon + 1))};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]:" + std::string(port);
  return std::string(host) + ":" + std::string(port);
}

namespace {

// "connect: connection refused": the system's text with a lower-case start.
Error errnoError(const char* op, int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return Error::WithKind(std::string(op) + ": " + text, "errno", err);
}

// Wakes a poll when the context ends.
class CancelFd {
 public:
  explicit CancelFd(const Context& ctx) {
    fd_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    const int fd = fd_.get();
    auto state = state_;
    reg_ = ctx.OnDone([state, fd] {
      std::lock_guard lk(state->mu);
      if (state->live) {
        uint64_t one = 1;
        [[maybe_unused]] auto r = ::write(fd, &one, sizeof one);
      }
    });
  }
  ~CancelFd() {
    std::lock_guard lk(state_->mu);
    state_->live = false;
  }
  int fd() const { return fd_.get(); }

 private:
  struct State {
    std::mutex mu;
    bool live = true;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  UniqueFd fd_;
  DoneRegistration reg_;
};

// One connect attempt; the deadline is on the steady clock.
Result<UniqueFd> connectOne(const Context& ctx, const addrinfo* ai, std::chrono::steady_clock::time_point deadline,
                            bool hasDeadline, Duration keepAlive) {
  UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
  if (!fd) return Unexpected(errnoError("socket", errno));
  if (keepAlive >= Duration{0}) {
    const int on = 1;
    const int secs = static_cast<int>(std::max<int64_t>(
        1, std::chrono::duration_cast<std::chrono::seconds>(keepAlive.count() ? keepAlive : std::chrono::seconds(15)).count()));
    ::setsockopt(fd.get(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
  }
  const int nodelay = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
  if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS) return Unexpected(errnoError("connect", errno));
  CancelFd cancel(ctx);
  while (true) {
    if (ctx.Done()) return Unexpected(ctx.Err());
    int waitMs = -1;
    if (hasDeadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Unexpected(ErrIOTimeout);
      waitMs = static_cast<int>(std::min<int64_t>(left.count() + 1, 1 << 30));
    }
    pollfd p[2] = {{fd.get(), POLLOUT, 0}, {cancel.fd(), POLLIN, 0}};
    const int r = ::poll(p, cancel.fd() >= 0 ? 2 : 1, waitMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Unexpected(errnoError("poll", errno));
    if (p[0].revents) break;
  }
  int soErr = 0;
  socklen_t len = sizeof soErr;
  ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soErr, &len);
  if (soErr != 0) return Unexpected(errnoError("connect", soErr));
  return fd;
}

}  // namespace

Result<UniqueFd> NetDialer::DialContext(const Context& ctx, std::string_view network, std::string_view address) {
  const std::string net(network);
  const std::string addr(address);
  auto hp = SplitHostPort(address);
  if (!hp) return Unexpected(MakeDialError(net, localAddr, addr, hp.error()));
  if (ctx.Done()) return Unexpected(MakeDialError(net, localAddr, addr, ctx.Err()));
  addrinfo hints{};
  hints.ai_family = net == "tcp4" ? AF_INET : net == "tcp6" ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  const int gai = ::getaddrinfo(hp->first.empty() ? nullptr : hp->first.c_str(), hp->second.c_str(), &hints, &res);
  if (gai != 0) {
    return Unexpected(MakeDialError(net, localAddr, addr,
                                    Error::New("lookup " + hp->first + ": " + ::gai_strerror(gai))));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(res, &::freeaddrinfo);
  const bool hasDeadline = timeout > Duration{0};
  auto deadline = std::chrono::steady_clock::now() + timeout;
  if (auto left = ctx.Remaining(); left < Duration::max() && (!hasDeadline || left < timeout)) {
    deadline = std::chrono::steady_clock::now() + left;
  }
  const bool limited = hasDeadline || ctx.Remaining() < Duration::max();
  Error first;
  for (const addrinfo* ai = res; ai; ai = ai->ai_next) {
    auto fd = connectOne(ctx, ai, deadline, limited, keepAlive);
    if (fd) return fd;
    if (!first) first = fd.error();
    if (ctx.Done() || Is(fd.error(), ErrIOTimeout)) break;
  }
  return Unexpected(MakeDialError(net, localAddr, addr, first));
}

}  // namespace convoy::http
