#include "lib/tidewheel/sys_calls.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "lib/tidewheel/errors.h"

namespace tidewheel {

size_t fillIovecs(std::span<std::span<uint8_t>> spans, std::span<iovec> iov) {
  constexpr size_t kMax = 0x7FFFFFFF;
  size_t total = 0, count = 0;
  for (auto& s : spans) {
    if (s.empty() || count >= iov.size()) continue;
    iov[count].iov_base = s.data();
    total += s.size();
    if (total < kMax) {
      iov[count].iov_len = s.size();
      ++count;
    } else {
      iov[count].iov_len = kMax - (total - s.size());
      ++count;
      break;
    }
  }
  return count;
}

void resetIovecs(std::span<std::span<uint8_t>> spans, std::span<iovec> iov, size_t filled) {
  for (auto& s : spans) s = {};
  for (size_t i = 0; i < filled && i < iov.size(); ++i) {
    iov[i].iov_base = nullptr;
    iov[i].iov_len = 0;
  }
}

std::pair<ssize_t, convoy::Error> sysReadv(int fd, std::span<std::span<uint8_t>> spans, std::span<iovec> iov) {
  size_t cnt = fillIovecs(spans, iov);
  if (cnt == 0) return {0, {}};
  ssize_t n = ::readv(fd, iov.data(), static_cast<int>(cnt));
  int e = errno;
  resetIovecs(spans, iov, cnt);
  if (n < 0) return {-1, Errno(e)};
  return {n, {}};
}

std::pair<ssize_t, convoy::Error> sysSendmsg(int fd, std::span<std::span<uint8_t>> spans, std::span<iovec> iov,
                                             bool zeroCopy) {
  size_t cnt = fillIovecs(spans, iov);
  if (cnt == 0) return {0, {}};
  msghdr msg{};
  msg.msg_iov = iov.data();
  msg.msg_iovlen = cnt;
  // MSG_NOSIGNAL: a peer that went away must give EPIPE, not kill the process.
  ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | (zeroCopy ? MSG_ZEROCOPY : 0));
  int e = errno;
  resetIovecs(spans, iov, cnt);
  if (n < 0) return {-1, Errno(e)};
  return {n, {}};
}

std::pair<ssize_t, convoy::Error> ioread(int fd, std::span<std::span<uint8_t>> spans, std::span<iovec> iov) {
  auto [n, err] = sysReadv(fd, spans, iov);
  if (n == 0 && !err) return {0, Exception(ErrEndOfStream(), "")};
  if (err) {
    int no = BareNumber(err);
    if (no == EINTR || no == EAGAIN) return {0, {}};
  }
  return {n, err};
}

std::pair<ssize_t, convoy::Error> iosend(int fd, std::span<std::span<uint8_t>> spans, std::span<iovec> iov,
                                         bool zeroCopy) {
  auto [n, err] = sysSendmsg(fd, spans, iov, zeroCopy);
  if (err && BareNumber(err) == EAGAIN) return {0, {}};
  return {n, err};
}

namespace {
convoy::Error setInt(int fd, int level, int opt, int v) {
  if (::setsockopt(fd, level, opt, &v, sizeof v) != 0) return Errno(errno);
  return {};
}
}  // namespace

convoy::Error syscallError(const char* name, int no) {
  return convoy::Error::Make(std::string(name) + ": " + CodeText(no), Errno(no));
}

convoy::Error setTCPNoDelay(int fd, bool on) { return setInt(fd, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

convoy::Error SetKeepAlive(int fd, int secs) {
  CONVOY_TRY(setInt(fd, SOL_SOCKET, SO_KEEPALIVE, 1));
  CONVOY_TRY(setInt(fd, IPPROTO_TCP, TCP_KEEPINTVL, secs));
  return setInt(fd, IPPROTO_TCP, TCP_KEEPIDLE, secs);
}

convoy::Error setDefaultSockopts(int fd, int family, int sotype, bool ipv6only) {
  if (family == AF_INET6 && sotype != SOCK_RAW) (void)setInt(fd, IPPROTO_IPV6, IPV6_V6ONLY, ipv6only ? 1 : 0);
  const int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
    return syscallError("setsockopt", errno);
  }
  return {};
}

convoy::Error setZeroCopy(int fd) { return setInt(fd, SOL_SOCKET, SO_ZEROCOPY, 1); }

convoy::Error setBlockZeroCopySend(int fd, int64_t sec, int64_t usec) {
  timeval tv{static_cast<time_t>(sec), static_cast<suseconds_t>(usec)};
  if (::setsockopt(fd, SOL_SOCKET, 69, &tv, sizeof tv) != 0) return Errno(errno);
  return {};
}

convoy::Error setNonblock(int fd, bool on) {
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0) return Errno(errno);
  fl = on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
  if (::fcntl(fd, F_SETFL, fl) < 0) return Errno(errno);
  return {};
}

convoy::Result<int> sysSocket(int family, int sotype, int proto) {
  // Close-on-exec and non-blocking are set atomically: no child started
  // meanwhile can inherit the descriptor.
  int fd = ::socket(family, sotype | SOCK_CLOEXEC | SOCK_NONBLOCK, proto);
  if (fd < 0) return convoy::Unexpected(syscallError("socket", errno));
  return fd;
}

}  // namespace tidewheel
