// Opening TCP connections: the dialer interface the client calls for every new
// connection, the plain dialer with a time limit, and the dial errors, whose
// texts ("dial tcp 10.0.0.7:443: connect: connection refused") callers match.
//
//   convoy::http::NetDialer d{.timeout = std::chrono::seconds(1)};
//   auto fd = d.DialContext(ctx, "tcp", "10.0.0.7:443");   // UniqueFd or a DialError
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"

namespace convoy::http {

// An owned, close-on-exec descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens connected stream sockets. Called from the thread that drives a request.
class Dialer {
 public:
  virtual ~Dialer() = default;
  virtual Result<UniqueFd> DialContext(const Context& ctx, std::string_view network,
                                       std::string_view address) = 0;
};

// A failed dial: "dial tcp 10.0.0.7:443: connect: connection refused".
struct DialError : ErrorDetail {
  std::string op = "dial";
  std::string net;
  std::string source;  // local address, "" when unknown
  std::string addr;    // the address being tried
  Error cause;
};
Error MakeDialError(std::string net, std::string source, std::string addr, Error cause);

// The time-out cause of dials and reads ("i/o timeout").
extern const Error ErrIOTimeout;

// Splits "host:port", "[v6]:port"; errors read as "address x: missing port in address".
Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view hostport);
// Joins host and port, bracketing IPv6 literals.
std::string JoinHostPort(std::string_view host, std::string_view port);

// The plain dialer: resolves the name, tries each address in turn within the
// time limit (zero: none), and stops early when the context ends.
struct NetDialer final : Dialer {
  Duration timeout{0};
  // TCP keep-alive period; zero uses 15 s, negative turns keep-alive off.
  Duration keepAlive{0};
  std::string localAddr;  // shown as the source of dial errors

  NetDialer() = default;
  explicit NetDialer(Duration t, Duration ka = Duration{0}) : timeout(t), keepAlive(ka) {}
  Result<UniqueFd> DialContext(const Context& ctx, std::string_view network,
                               std::string_view address) override;
};

}  // namespace convoy::http
