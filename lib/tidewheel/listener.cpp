#include "lib/tidewheel/listener.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/tidewheel/errors.h"
#include "lib/tidewheel/resolve.h"
#include "lib/tidewheel/sys_calls.h"

namespace tidewheel {

convoy::Error NetListener::Close() {
  int fd = fd_.exchange(-1);
  if (fd < 0) return {};
  if (::close(fd) != 0) return Errno(errno);
  return {};
}

convoy::Result<std::unique_ptr<NetListener>> Listen(const std::string& network, const std::string& address) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  std::string net = network;
  if (network == "unix") {
    auto* un = reinterpret_cast<sockaddr_un*>(&ss);
    if (address.empty() || address.size() >= sizeof un->sun_path) {
      return convoy::Unexpected(convoy::Error::New("listen unix " + address + ": invalid path"));
    }
    un->sun_family = AF_UNIX;
    std::memcpy(un->sun_path, address.data(), address.size());
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() + 1);
  } else if (network == "tcp" || network == "tcp4" || network == "tcp6") {
    CONVOY_ASSIGN_OR_RETURN(auto addrs, resolveTCP(network, address));
    std::memcpy(&ss, &addrs.front().ss, addrs.front().len);
    len = addrs.front().len;
    net = "tcp";
  } else {
    return convoy::Unexpected(convoy::Error::New("listen " + network + ": unknown network " + network));
  }
  CONVOY_ASSIGN_OR_RETURN(int fd, sysSocket(ss.ss_family, SOCK_STREAM, 0));
  const int one = 1;
  if (ss.ss_family != AF_UNIX) (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    int e = errno;
    ::close(fd);
    return convoy::Unexpected(convoy::Error::Make("listen " + network + " " + address + ": " + CodeText(e), Errno(e)));
  }
  (void)setNonblock(fd, false);
  auto local = localAddrOf(fd);
  NetAddr addr = local ? *local : NetAddr{};
  addr.network = net;
  return std::make_unique<NetListener>(fd, std::move(addr));
}

namespace {

class TWListener final : public Listener {
 public:
  TWListener(std::unique_ptr<ListenSocket> ln, int fd) : ln_(std::move(ln)), fd_(fd), addr_(ln_->Addr()) {}
  ~TWListener() override { (void)Close(); }

  convoy::Result<std::unique_ptr<NetFD>> Accept() override {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    // Accepted sockets are close-on-exec from the start.
    int cfd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (cfd < 0) {
      if (errno == EAGAIN) return std::unique_ptr<NetFD>();
      if (errno == EBADF || errno == EINVAL) {
        return convoy::Unexpected(convoy::Error::Make("accept: use of closed network connection", Errno(errno)));
      }
      return convoy::Unexpected(syscallError("accept", errno));
    }
    auto nfd = std::make_unique<NetFD>(cfd, 0, 0, addr_.network);
    nfd->family = 0;
    nfd->sotype = 0;
    nfd->isStream = false;
    nfd->zeroReadIsEOF = false;
    nfd->localAddr = addr_;
    nfd->remoteAddr = sockaddrToAddr(reinterpret_cast<sockaddr*>(&ss), len);
    return nfd;
  }
  NetAddr Addr() const override { return addr_; }
  convoy::Error Close() override {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    if (ln_) (void)ln_->Close();
    return {};
  }
  int Fd() const override { return fd_; }

 private:
  std::unique_ptr<ListenSocket> ln_;
  int fd_;
  NetAddr addr_;
};

}  // namespace

convoy::Result<std::unique_ptr<Listener>> ConvertListener(std::unique_ptr<ListenSocket> ln) {
  if (auto* l = dynamic_cast<Listener*>(ln.get())) {
    ln.release();
    return std::unique_ptr<Listener>(l);
  }
  if (dynamic_cast<NetListener*>(ln.get()) == nullptr) {
    return convoy::Unexpected(convoy::Error::New("listener type can't support"));
  }
  int dup = ::fcntl(ln->Fd(), F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return convoy::Unexpected(syscallError("dup", errno));
  auto out = std::make_unique<TWListener>(std::move(ln), dup);
  (void)setNonblock(dup, true);
  return std::unique_ptr<Listener>(std::move(out));
}

}  // namespace tidewheel
