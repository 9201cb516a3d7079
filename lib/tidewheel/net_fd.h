// netFD: what a connection holds of its socket (descriptor, family, type,
// addresses) and the plain-connection view it offers. The descriptor is
// closed at most once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "lib/platform/clock.h"
#include "lib/platform/error.h"
#include "lib/tidewheel/net_addr.h"

namespace tidewheel {

class PollDesc;

// The plain connection: read, write, close, addresses, deadlines.
class Conn {
 public:
  virtual ~Conn() = default;
  virtual convoy::Error Close() = 0;
  virtual int Fd() const = 0;
  virtual std::optional<NetAddr> LocalAddr() const = 0;
  virtual convoy::Result<size_t> Read(std::span<uint8_t> p) = 0;
  virtual std::optional<NetAddr> RemoteAddr() const = 0;
  virtual convoy::Error SetDeadline(convoy::TimePoint t) = 0;
  virtual convoy::Error SetReadDeadline(convoy::TimePoint t) = 0;
  virtual convoy::Error SetWriteDeadline(convoy::TimePoint t) = 0;
  virtual convoy::Result<size_t> Write(std::span<const uint8_t> p) = 0;
};

class NetFD : public Conn {
 public:
  NetFD(int fd, int family, int sotype, std::string network);
  NetFD(const NetFD& o);
  ~NetFD() override;

  // read(2): EAGAIN or EINTR give 0 bytes and no error.
  convoy::Result<size_t> Read(std::span<uint8_t> p) override;
  // write(2): EAGAIN gives 0 bytes and no error.
  convoy::Result<size_t> Write(std::span<const uint8_t> p) override;
  // Closes the descriptor once (never 0, 1 or 2, nor when detaching).
  convoy::Error Close() override;
  int Fd() const override { return fd; }
  std::optional<NetAddr> LocalAddr() const override { return localAddr; }
  std::optional<NetAddr> RemoteAddr() const override { return remoteAddr; }
  // Keep-alive probes every `secs` seconds; only for TCP and secs > 0.
  convoy::Error SetKeepAlive(int secs);
  convoy::Error SetDeadline(convoy::TimePoint) override;
  convoy::Error SetReadDeadline(convoy::TimePoint) override;
  convoy::Error SetWriteDeadline(convoy::TimePoint) override;

  int fd = -1;
  std::shared_ptr<PollDesc> pd;
  std::atomic<uint32_t> closed{0};
  bool isStream = false;
  bool zeroReadIsEOF = false;
  int family = 0;
  int sotype = 0;
  bool isConnected = false;
  std::string network;
  std::optional<NetAddr> localAddr;
  std::optional<NetAddr> remoteAddr;
  bool detaching = false;
  // Whether this record owns the descriptor (a copy taken into a connection
  // hands ownership over).
  bool owns = true;
};

}  // namespace tidewheel
