// The one client of the echo comparison, run in its own process against each
// server in turn: `conns` connections on 127.0.0.1, one message of `size`
// bytes in flight on each, spread over `threads` epoll threads. After a short
// warm-up it counts round trips for `seconds` and prints
//   round_trips_per_s=<n> p50_us=<x> p99_us=<y>
//
//   echo_client --port 4000 --conns 16 --seconds 2
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Conn {
  int fd = -1;
  size_t got = 0;
  Clock::time_point sent;
};

int dial(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("echo_client: connect");
    std::exit(1);
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

bool sendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0, conns = 1, threads = 0;
  double seconds = 2, warmup = 0.3;
  size_t size = 64;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    const char* v = argv[i + 1];
    if (k == "--port") port = std::atoi(v);
    else if (k == "--conns") conns = std::atoi(v);
    else if (k == "--threads") threads = std::atoi(v);
    else if (k == "--seconds") seconds = std::atof(v);
    else if (k == "--warmup") warmup = std::atof(v);
    else if (k == "--size") size = size_t(std::atol(v));
  }
  if (port <= 0 || conns <= 0 || size == 0) {
    std::fprintf(stderr, "usage: echo_client --port P [--conns N] [--threads T] [--seconds S] [--size B]\n");
    return 2;
  }
  if (threads <= 0) threads = std::min(conns, 4);
  std::vector<Conn> cs(static_cast<size_t>(conns));
  for (auto& c : cs) c.fd = dial(port);

  std::atomic<int> phase{0};  // 0 warm-up, 1 counting, 2 stop
  std::vector<std::vector<double>> lat(static_cast<size_t>(threads));
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t) {
    ts.emplace_back([&, t] {
      int ep = epoll_create1(EPOLL_CLOEXEC);
      std::vector<char> msg(size, 'x'), in(size);
      for (size_t i = size_t(t); i < cs.size(); i += size_t(threads)) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = &cs[i];
        epoll_ctl(ep, EPOLL_CTL_ADD, cs[i].fd, &ev);
        cs[i].sent = Clock::now();
        if (!sendAll(cs[i].fd, msg.data(), size)) std::exit(1);
      }
      auto& l = lat[size_t(t)];
      l.reserve(1 << 20);
      epoll_event evs[256];
      while (phase.load(std::memory_order_relaxed) < 2) {
        int n = epoll_wait(ep, evs, 256, 50);
        for (int i = 0; i < n; ++i) {
          Conn& c = *static_cast<Conn*>(evs[i].data.ptr);
          ssize_t r = read(c.fd, in.data(), size - c.got);
          if (r <= 0) {
            if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            std::fprintf(stderr, "echo_client: connection closed\n");
            std::exit(1);
          }
          c.got += size_t(r);
          if (c.got < size) continue;
          c.got = 0;
          auto now = Clock::now();
          if (phase.load(std::memory_order_relaxed) == 1)
            l.push_back(std::chrono::duration<double, std::micro>(now - c.sent).count());
          c.sent = now;
          if (!sendAll(c.fd, msg.data(), size)) std::exit(1);
        }
      }
      close(ep);
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(warmup));
  phase = 1;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  phase = 2;
  for (auto& t : ts) t.join();
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  if (all.empty()) {
    std::fprintf(stderr, "echo_client: no round trip\n");
    return 1;
  }
  std::printf("round_trips_per_s=%.0f p50_us=%.1f p99_us=%.1f\n", double(all.size()) / seconds, all[all.size() / 2],
              all[all.size() * 99 / 100]);
  for (auto& c : cs) close(c.fd);
  return 0;
}
