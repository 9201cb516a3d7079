// Test-only: a stand-in for the local metrics agent. It listens on a Unix
// datagram, Unix sequenced-packet or UDP 127.0.0.1 socket, keeps every
// datagram and decodes it with an independent MessagePack library.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <msgpack.hpp>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace metrics::testing {

struct Record {
  std::string kind, name, value, tags, ts;
};

// Decodes one datagram: a single record (array of 6 strings) or a batch
// (array of such arrays). Throws on anything else.
inline std::vector<Record> decodeDatagram(const std::string& d) {
  msgpack::object_handle oh = msgpack::unpack(d.data(), d.size());
  const msgpack::object& o = oh.get();
  if (o.type != msgpack::type::ARRAY) throw std::runtime_error("not an array");
  auto one = [](const msgpack::object& r) {
    if (r.type != msgpack::type::ARRAY || r.via.array.size != 6) throw std::runtime_error("bad record");
    std::vector<std::string> s;
    for (uint32_t i = 0; i < 6; i++) s.push_back(r.via.array.ptr[i].as<std::string>());
    if (s[0] != "emit") throw std::runtime_error("not emit");
    return Record{s[1], s[2], s[3], s[4], s[5]};
  };
  std::vector<Record> out;
  if (o.via.array.size > 0 && o.via.array.ptr[0].type == msgpack::type::ARRAY) {
    for (uint32_t i = 0; i < o.via.array.size; i++) out.push_back(one(o.via.array.ptr[i]));
  } else {
    out.push_back(one(o));
  }
  return out;
}

class Sink {
 public:
  enum Kind { kUnixgram, kSeqpacket, kUdp };

  // For the Unix kinds `path` is where the socket is bound (replaced if present).
  Sink(Kind kind, std::string path = "") : kind_(kind), path_(std::move(path)) {
    if (kind == kUdp) {
      fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) throw std::runtime_error("bind udp");
      socklen_t len = sizeof(sa);
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
      addr_ = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
      int big = 8 << 20;
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    } else {
      std::filesystem::remove(path_);
      int type = kind == kSeqpacket ? SOCK_SEQPACKET : SOCK_DGRAM;
      listenFd_ = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
      sockaddr_un sa{};
      sa.sun_family = AF_UNIX;
      std::strncpy(sa.sun_path, path_.c_str(), sizeof(sa.sun_path) - 1);
      if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) throw std::runtime_error("bind unix");
      if (kind == kSeqpacket) {
        ::listen(listenFd_, 64);
      } else {
        fd_ = listenFd_;
        listenFd_ = -1;
        int big = 8 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
      }
      addr_ = path_;
    }
    thread_ = std::thread([this] { run(); });
  }

  ~Sink() {
    stop_ = true;
    thread_.join();
    for (int fd : conns_) ::close(fd);
    if (fd_ >= 0) ::close(fd_);
    if (listenFd_ >= 0) ::close(listenFd_);
    if (kind_ != kUdp) std::filesystem::remove(path_);
  }

  const std::string& addr() const { return addr_; }

  std::vector<std::string> datagrams() {
    std::lock_guard lock(mu_);
    return datagrams_;
  }

  std::vector<Record> records() {
    std::vector<Record> out;
    for (const auto& d : datagrams()) {
      auto rs = decodeDatagram(d);
      out.insert(out.end(), rs.begin(), rs.end());
    }
    return out;
  }

  // Waits until `done()` holds, looking again after every datagram; false
  // when it does not hold within the limit.
  bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      size_t seen;
      {
        std::lock_guard lock(mu_);
        seen = received_;
      }
      if (done()) return true;
      std::unique_lock lock(mu_);
      if (!cv_.wait_until(lock, deadline, [&] { return received_ != seen; })) {
        lock.unlock();
        return done();
      }
    }
  }

  void clear() {
    std::lock_guard lock(mu_);
    datagrams_.clear();
  }

 private:
  void run() {
    std::vector<char> buf(1 << 17);
    while (!stop_) {
      std::vector<pollfd> fds;
      if (fd_ >= 0) fds.push_back({fd_, POLLIN, 0});
      if (listenFd_ >= 0) fds.push_back({listenFd_, POLLIN, 0});
      for (int c : conns_) fds.push_back({c, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      for (auto& p : fds) {
        if (!(p.revents & (POLLIN | POLLHUP))) continue;
        if (p.fd == listenFd_) {
          int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
          if (c >= 0) conns_.push_back(c);
          continue;
        }
        ssize_t n = ::recv(p.fd, buf.data(), buf.size(), 0);
        if (n <= 0) {
          if (p.fd != fd_) {
            ::close(p.fd);
            std::erase(conns_, p.fd);
          }
          continue;
        }
        std::lock_guard lock(mu_);
        datagrams_.emplace_back(buf.data(), static_cast<size_t>(n));
        received_++;
        cv_.notify_all();
      }
    }
  }

  Kind kind_;
  std::string path_;
  std::string addr_;
  int fd_ = -1;
  int listenFd_ = -1;
  std::vector<int> conns_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> datagrams_;
  size_t received_ = 0;
};

// A fresh socket path under the temporary directory.
inline std::string socketPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("m1-" + std::to_string(::getpid()) + "-" + name)).string();
}

}  // namespace metrics::testing
