#include "lib/env/agent_addr.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace env::discovery {

using convoy::http::UniqueFd;

convoy::Result<UniqueFd> DialUnix(const convoy::Context& ctx, const std::string& path, convoy::Duration timeout) {
  auto fail = [&](const char* op, int err) {
    return convoy::Unexpected(convoy::http::MakeDialError(
        "unix", "", path, convoy::Error::New(std::string(op) + ": " + std::strerror(err))));
  };
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof sa.sun_path) return fail("connect", ENAMETOOLONG);
  std::memcpy(sa.sun_path, path.data(), path.size());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fail("socket", errno);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EAGAIN && errno != EINPROGRESS) return fail("connect", errno);
    // The listener's backlog is full: wait for room within the limit.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (ctx.Done()) return convoy::Unexpected(ctx.Err());
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return fail("connect", ETIMEDOUT);
      pollfd p{fd.get(), POLLOUT, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
      if (r > 0) break;
    }
    int soErr = 0;
    socklen_t len = sizeof soErr;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soErr, &len);
    if (soErr != 0) return fail("connect", soErr);
  }
  return fd;
}

std::string GetAddr(const AgentSettings& s) {
  if (std::string uds = s.vars("ORVT_SD_UDS_PATH"); !uds.empty()) {
    if (DialUnix(convoy::Background(), uds, s.probeTimeout)) return uds;
  }
  std::string host = FirstOf(s.vars, {"CONSUL_HTTP_HOST", "MY_HOST_IP", "CORRAL_HOST_IP", "MY_HOST_IPV6"});
  if (host.empty()) {
    struct stat st{};
    if (::stat(s.defaultSocket.c_str(), &st) == 0 && DialUnix(convoy::Background(), s.defaultSocket, s.probeTimeout)) {
      return s.defaultSocket;
    }
    host = "127.0.0.1";
  }
  std::string port = s.vars("CONSUL_HTTP_PORT");
  if (port.empty()) port = s.defaultPort;
  return convoy::http::JoinHostPort(host, port);
}

AgentDialer::AgentDialer(std::string addr, AgentSettings settings) : settings_(std::move(settings)), addr_(std::move(addr)) {}

std::string AgentDialer::Addr() const {
  std::lock_guard lk(mu_);
  return addr_;
}

convoy::Result<UniqueFd> AgentDialer::dial(const convoy::Context& ctx, const std::string& addr) {
  if (!addr.empty() && addr[0] == '/') return DialUnix(ctx, addr, settings_.dialTimeout);
  convoy::http::NetDialer tcp(settings_.dialTimeout);
  return tcp.DialContext(ctx, "tcp", addr);
}

convoy::Result<UniqueFd> AgentDialer::DialContext(const convoy::Context& ctx, std::string_view, std::string_view) {
  std::string addr = Addr();
  auto fd = dial(ctx, addr);
  if (fd || addr.empty() || addr[0] != '/') return fd;
  if (ctx.Done()) return fd;
  std::string next = GetAddr(settings_);
  {
    std::lock_guard lk(mu_);
    addr_ = next;
  }
  return dial(ctx, next);
}

}  // namespace env::discovery
