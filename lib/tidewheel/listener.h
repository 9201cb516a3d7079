// Listening sockets: a plain listening socket (`Listen`), and the Tidewheel
// listener converted from one, which accepts without blocking on the poller
// thread of the event loop that serves it.
//
//   auto ln = tidewheel::Listen("tcp", "127.0.0.1:0");
//   auto twl = tidewheel::ConvertListener(std::move(*ln));
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "lib/platform/error.h"
#include "lib/tidewheel/net_addr.h"
#include "lib/tidewheel/net_fd.h"

namespace tidewheel {

// What every listening socket offers.
class ListenSocket {
 public:
  virtual ~ListenSocket() = default;
  virtual NetAddr Addr() const = 0;
  virtual convoy::Error Close() = 0;
  virtual int Fd() const = 0;
};

// A plain TCP or Unix-domain listening socket (close-on-exec).
class NetListener final : public ListenSocket {
 public:
  NetListener(int fd, NetAddr addr) : fd_(fd), addr_(std::move(addr)) {}
  ~NetListener() override { (void)Close(); }
  NetAddr Addr() const override { return addr_; }
  convoy::Error Close() override;
  int Fd() const override { return fd_.load(); }

 private:
  // Read by the serving task while a stop may close it.
  std::atomic<int> fd_;
  NetAddr addr_;
};

// Listens on "tcp"/"tcp4"/"tcp6" "host:port" (port 0 picks a free one) or on
// a "unix" socket path.
convoy::Result<std::unique_ptr<NetListener>> Listen(const std::string& network, const std::string& address);

class Listener : public ListenSocket {
 public:
  // One pending connection; nullptr with no error when none is pending.
  virtual convoy::Result<std::unique_ptr<NetFD>> Accept() = 0;
};

// Takes a duplicate of the listening socket's descriptor in non-blocking
// mode; a Tidewheel listener is returned as it is.
convoy::Result<std::unique_ptr<Listener>> ConvertListener(std::unique_ptr<ListenSocket> ln);

}  // namespace tidewheel
