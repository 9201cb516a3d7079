#include "tests/harness/stall_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace convoy::tests::harness {

StallServer::StallServer(std::string reply) : reply_(std::move(reply)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  ::listen(listenFd_, 64);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::jthread([this] { serve(); });
}

StallServer::~StallServer() {
  uint64_t one = 1;
  [[maybe_unused]] auto r = ::write(wakeFd_, &one, sizeof one);
  thread_.join();
  for (int fd : conns_) {
    if (fd >= 0) ::close(fd);
  }
  ::close(listenFd_);
  ::close(wakeFd_);
}

void StallServer::serve() {
  std::vector<std::string> pending;  // request bytes seen per connection
  while (true) {
    std::vector<pollfd> fds = {{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
    for (int fd : conns_) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) <= 0) continue;
    if (fds[0].revents) return;
    if (fds[1].revents) {
      const int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        conns_.push_back(c);
        pending.emplace_back();
        ++accepted_;
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {  // the client left; poll skips negative descriptors
        ::close(fds[i].fd);
        conns_[i - 2] = -1;
        continue;
      }
      auto& seen = pending[i - 2];
      const bool before = seen.find("\r\n\r\n") != std::string::npos;
      seen.append(buf, static_cast<size_t>(n));
      if (!before && seen.find("\r\n\r\n") != std::string::npos && !reply_.empty()) {
        [[maybe_unused]] auto w = ::write(fds[i].fd, reply_.data(), reply_.size());
      }
    }
  }
}

}  // namespace convoy::tests::harness
