#include "lib/tidewheel/dialer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/tidewheel/dial_errors.h"
#include "lib/tidewheel/errors.h"
#include "lib/tidewheel/poll_desc.h"
#include "lib/tidewheel/resolve.h"
#include "lib/tidewheel/sys_calls.h"

namespace tidewheel {
namespace {

convoy::Error unknownNetwork(const std::string& network) {
  return convoy::Error::New("unknown network " + network);
}

convoy::Error dialError(const std::string& network, const NetAddr* laddr, const NetAddr* raddr,
                        const convoy::Error& cause) {
  auto d = std::make_shared<DialErrorDetail>();
  d->op = "dial";
  d->network = network;
  d->source = laddr ? laddr->String() : "";
  d->addr = raddr ? raddr->String() : "";
  std::string text = "dial " + network;
  if (!d->addr.empty()) text += " " + d->addr;
  text += ": " + cause.Text();
  return convoy::Error::Make(std::move(text), cause).WithDetail(std::move(d));
}

// Connects the socket; waits through a poll descriptor when the connect is in progress.
convoy::Result<std::optional<NetAddr>> connectFD(NetFD& nfd, const convoy::Context& ctx, const NetAddr& ra) {
  int rc = ::connect(nfd.fd, reinterpret_cast<const sockaddr*>(&ra.ss), ra.len);
  int e = rc == 0 ? 0 : errno;
  if (e == 0 || e == EISCONN) {
    if (ctx.Done()) return convoy::Unexpected(mapErr(ctx.Err()));
    return std::optional<NetAddr>();
  }
  if (e != EINPROGRESS && e != EALREADY && e != EINTR) return convoy::Unexpected(syscallError("connect", e));
  CONVOY_ASSIGN_OR_RETURN(nfd.pd, PollDesc::New(nfd.fd));
  for (;;) {
    CONVOY_TRY(nfd.pd->WaitWrite(ctx));
    int soerr = 0;
    socklen_t sl = sizeof soerr;
    if (::getsockopt(nfd.fd, SOL_SOCKET, SO_ERROR, &soerr, &sl) != 0) {
      int ge = errno;
      nfd.pd->release();
      return convoy::Unexpected(syscallError("getsockopt", ge));
    }
    if (soerr == 0) {
      if (auto peer = peerAddrOf(nfd.fd)) return std::optional<NetAddr>(peer);
      continue;
    }
    if (soerr == EINPROGRESS || soerr == EALREADY || soerr == EINTR) continue;
    if (soerr == EISCONN) return std::optional<NetAddr>();
    // The operator goes back to its poller before the descriptor is closed.
    nfd.pd->release();
    return convoy::Unexpected(syscallError("connect", soerr));
  }
}

convoy::Result<std::unique_ptr<NetFD>> openSocket(const convoy::Context& ctx, const std::string& network, int family,
                                                  int sotype, bool ipv6only, const NetAddr* laddr,
                                                  const NetAddr* raddr) {
  CONVOY_ASSIGN_OR_RETURN(int fd, sysSocket(family, sotype, 0));
  if (convoy::Error err = setDefaultSockopts(fd, family, sotype, ipv6only)) {
    ::close(fd);
    return convoy::Unexpected(err);
  }
  auto nfd = std::make_unique<NetFD>(fd, family, sotype, network);
  if (laddr != nullptr) {
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&laddr->ss), laddr->len) != 0) {
      return convoy::Unexpected(syscallError("bind", errno));
    }
  }
  if (raddr != nullptr) {
    NetAddr ra = *raddr;
    if (family == AF_INET6 && ra.family() == AF_INET) {
      // An IPv4 address on an IPv6 socket: the mapped form.
      auto* in4 = reinterpret_cast<sockaddr_in*>(&ra.ss);
      sockaddr_in6 in6{};
      in6.sin6_family = AF_INET6;
      in6.sin6_port = in4->sin_port;
      in6.sin6_addr.s6_addr[10] = 0xff;
      in6.sin6_addr.s6_addr[11] = 0xff;
      std::memcpy(&in6.sin6_addr.s6_addr[12], &in4->sin_addr, 4);
      std::memset(&ra.ss, 0, sizeof ra.ss);
      std::memcpy(&ra.ss, &in6, sizeof in6);
      ra.len = sizeof in6;
    } else if (family == AF_INET && ra.family() == AF_INET6) {
      return convoy::Unexpected(convoy::Error::New("address " + ra.String() + ": non-IPv4 address"));
    }
    auto connected = connectFD(*nfd, ctx, ra);
    if (!connected) return convoy::Unexpected(connected.error());
    nfd->isConnected = true;
    nfd->localAddr = localAddrOf(fd);
    if (*connected) {
      nfd->remoteAddr = *connected;
    } else if (auto peer = peerAddrOf(fd)) {
      nfd->remoteAddr = peer;
    } else {
      nfd->remoteAddr = ra;
    }
    if (nfd->localAddr) nfd->localAddr->network = network.rfind("unix", 0) == 0 ? network : "tcp";
    if (nfd->remoteAddr) nfd->remoteAddr->network = network.rfind("unix", 0) == 0 ? network : "tcp";
  }
  return nfd;
}

bool selfConnect(const NetFD& nfd) {
  if (!nfd.localAddr || !nfd.remoteAddr) return true;
  return nfd.localAddr->sameIPAndPort(*nfd.remoteAddr);
}

bool spuriousENOTAVAIL(const convoy::Error& err) { return ErrorCode(err) == EADDRNOTAVAIL; }

convoy::Result<std::shared_ptr<Connection>> dialTCPAttempts(const convoy::Context& ctx, const std::string& network,
                                                            const NetAddr* laddr, const NetAddr& raddr) {
  int family = AF_INET;
  bool ipv6only = false;
  char last = network.empty() ? 0 : network.back();
  if (last == '4') {
    family = AF_INET;
  } else if (last == '6') {
    family = AF_INET6;
    ipv6only = true;
  } else if ((laddr != nullptr && laddr->family() != AF_INET) || raddr.family() != AF_INET) {
    family = AF_INET6;
  }
  bool mayRedial = laddr == nullptr || laddr->port() == 0;
  convoy::Result<std::unique_ptr<NetFD>> attempt = openSocket(ctx, network, family, SOCK_STREAM, ipv6only, laddr, &raddr);
  for (int i = 0; i < 2 && mayRedial; ++i) {
    if (attempt && selfConnect(**attempt)) {
      (*attempt)->Close();
    } else if (!attempt && spuriousENOTAVAIL(attempt.error())) {
    } else {
      break;
    }
    attempt = openSocket(ctx, network, family, SOCK_STREAM, ipv6only, laddr, &raddr);
  }
  if (!attempt) return convoy::Unexpected(attempt.error());
  auto [conn, err] = Connection::Make(**attempt, nullptr);
  if (err) return convoy::Unexpected(err);
  return conn;
}

class dialer final : public Dialer {
 public:
  convoy::Result<std::shared_ptr<Connection>> DialConnection(const std::string& network, const std::string& address,
                                                             convoy::Duration timeout) override {
    convoy::Context ctx = convoy::Background();
    convoy::CancelFunc cancel;
    if (timeout.count() > 0) {
      auto c = convoy::WithTimeout(convoy::Background(), timeout);
      ctx = c.ctx;
      cancel = c.cancel;
    }
    struct Cancel {
      convoy::CancelFunc& f;
      ~Cancel() { f(); }
    } onExit{cancel};
    if (network == "tcp" || network == "tcp4" || network == "tcp6") return dialTCP(ctx, network, address);
    if (network == "unix" || network == "unixgram" || network == "unixpacket") {
      NetAddr ra = UnixAddr(address, network);
      return DialUnix(network, nullptr, address.empty() ? nullptr : &ra);
    }
    return convoy::Unexpected(unknownNetwork(network));
  }

  convoy::Result<std::shared_ptr<Conn>> DialTimeout(const std::string& network, const std::string& address,
                                                    convoy::Duration timeout) override {
    auto c = DialConnection(network, address, timeout);
    if (!c) return convoy::Unexpected(c.error());
    return std::shared_ptr<Conn>(*c);
  }

 private:
  convoy::Result<std::shared_ptr<Connection>> dialTCP(const convoy::Context& ctx, const std::string& network,
                                                      const std::string& address) {
    CONVOY_ASSIGN_OR_RETURN(auto addrs, resolveTCP("tcp", address));
    convoy::Error first;
    for (auto& a : addrs) {
      std::string net = a.family() == AF_INET6 ? "tcp6" : "tcp";
      (void)network;
      auto c = DialTCP(&ctx, net, nullptr, &a);
      if (c) return c;
      if (ctx.Done()) return c;
      if (!first) first = c.error();
    }
    return convoy::Unexpected(first);
  }
};

}  // namespace

std::unique_ptr<Dialer> NewDialer() { return std::make_unique<dialer>(); }

NetAddr UnixAddr(const std::string& path, const std::string& network) {
  NetAddr a;
  a.network = network;
  auto* un = reinterpret_cast<sockaddr_un*>(&a.ss);
  un->sun_family = AF_UNIX;
  size_t n = std::min(path.size(), sizeof un->sun_path - 1);
  std::memcpy(un->sun_path, path.data(), n);
  a.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n + 1);
  return a;
}

convoy::Result<std::shared_ptr<Connection>> DialTCP(const convoy::Context* ctx, const std::string& network,
                                                    const NetAddr* laddr, const NetAddr* raddr) {
  if (network != "tcp" && network != "tcp4" && network != "tcp6") {
    return convoy::Unexpected(dialError(network, laddr, raddr, unknownNetwork(network)));
  }
  if (raddr == nullptr) return convoy::Unexpected(dialError(network, laddr, nullptr, ErrMissingAddress()));
  convoy::Context bg = convoy::Background();
  auto c = dialTCPAttempts(ctx != nullptr ? *ctx : bg, network, laddr, *raddr);
  if (!c) return convoy::Unexpected(dialError(network, laddr, raddr, c.error()));
  return c;
}

convoy::Result<std::shared_ptr<Connection>> DialUnix(const std::string& network, const NetAddr* laddr,
                                                     const NetAddr* raddr) {
  int sotype = 0;
  if (network == "unix") {
    sotype = SOCK_STREAM;
  } else if (network == "unixgram") {
    sotype = SOCK_DGRAM;
  } else if (network == "unixpacket") {
    sotype = SOCK_SEQPACKET;
  } else {
    return convoy::Unexpected(dialError(network, laddr, raddr, unknownNetwork(network)));
  }
  auto wildcard = [](const NetAddr* a) {
    return a == nullptr || reinterpret_cast<const sockaddr_un*>(&a->ss)->sun_path[0] == '\0';
  };
  const NetAddr* la = wildcard(laddr) ? nullptr : laddr;
  const NetAddr* ra = wildcard(raddr) ? nullptr : raddr;
  if (ra == nullptr && (sotype != SOCK_DGRAM || la == nullptr)) {
    return convoy::Unexpected(dialError(network, laddr, raddr, ErrMissingAddress()));
  }
  auto nfd = openSocket(convoy::Background(), network, AF_UNIX, sotype, false, la, ra);
  if (!nfd) return convoy::Unexpected(dialError(network, laddr, raddr, nfd.error()));
  auto [conn, err] = Connection::Make(**nfd, nullptr);
  if (err) return convoy::Unexpected(dialError(network, laddr, raddr, err));
  return conn;
}

}  // namespace tidewheel
