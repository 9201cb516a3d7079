// Outgoing TCP and Unix-domain connections. Connect never parks a thread in
// the kernel: the socket is non-blocking and the dialling thread waits for
// the poller to see it writable, under the dial time-out.
//
//   auto dialer = tidewheel::NewDialer();
//   auto conn = dialer->DialConnection("tcp", "127.0.0.1:9000", std::chrono::seconds(1));
#pragma once

#include <memory>
#include <string>

#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/tidewheel/connection.h"

namespace tidewheel {

class Dialer {
 public:
  virtual ~Dialer() = default;
  // "tcp", "tcp4", "tcp6" with "host:port", or "unix", "unixgram", "unixpacket"
  // with a socket path; a time-out of 0 or less sets no deadline (Unix-domain
  // dials ignore it).
  virtual convoy::Result<std::shared_ptr<Connection>> DialConnection(const std::string& network,
                                                                     const std::string& address,
                                                                     convoy::Duration timeout) = 0;
  virtual convoy::Result<std::shared_ptr<Conn>> DialTimeout(const std::string& network, const std::string& address,
                                                            convoy::Duration timeout) = 0;
};

std::unique_ptr<Dialer> NewDialer();

// The dial error record: "dial <network> <address>: <cause>", wrapping the cause.
struct DialErrorDetail : convoy::ErrorDetail {
  std::string op, network, source, addr;
};

// Dials one TCP address; the context bounds the connect (absent: no deadline).
convoy::Result<std::shared_ptr<Connection>> DialTCP(const convoy::Context* ctx, const std::string& network,
                                                    const NetAddr* laddr, const NetAddr* raddr);
// Dials a Unix-domain socket.
convoy::Result<std::shared_ptr<Connection>> DialUnix(const std::string& network, const NetAddr* laddr,
                                                     const NetAddr* raddr);

// A Unix-domain address of a socket path.
NetAddr UnixAddr(const std::string& path, const std::string& network = "unix");

}  // namespace tidewheel
