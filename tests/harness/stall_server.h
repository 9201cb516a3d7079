// A loopback server that answers each connection with a fixed text and then
// goes silent without closing: a stalled store, for time-limit tests.
//
//   harness::StallServer s("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf");
//   // a client reading the body now waits for bytes that never come
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace convoy::tests::harness {

class StallServer {
 public:
  // `reply` is sent once the request headers are in ("" stalls before any reply).
  explicit StallServer(std::string reply);
  ~StallServer();
  int port() const { return port_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int connections() const { return accepted_.load(); }

 private:
  void serve();
  std::string reply_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::vector<int> conns_;
  std::jthread thread_;
};

}  // namespace convoy::tests::harness
