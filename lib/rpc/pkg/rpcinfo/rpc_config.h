// The call configuration: timeouts, buffer size, transport protocol and
// interaction mode, with lock bits that keep values the owner fixed.
#pragma once

#include <cstdint>
#include <memory>

#include "lib/platform/clock.h"
#include "lib/platform/error.h"
#include "lib/rpc/pkg/serviceinfo/protocol.h"

namespace brisk::rpcinfo {

enum class InteractionMode : int32_t { PingPong = 0, Oneway = 1, Streaming = 2 };

// Lock bits of the configuration.
inline constexpr int kBitRPCTimeout = 1;
inline constexpr int kBitConnectTimeout = 2;
inline constexpr int kBitReadWriteTimeout = 4;
inline constexpr int kBitIOBufferSize = 8;

// Defaults of a new or recycled configuration (the RPC timeout is 0: none).
inline constexpr convoy::Duration kDefaultConnectTimeout = std::chrono::milliseconds(50);
inline constexpr convoy::Duration kDefaultReadWriteTimeout = std::chrono::seconds(5);
inline constexpr int kDefaultBufferSize = 4096;

class Timeouts {
 public:
  virtual ~Timeouts() = default;
  virtual convoy::Duration ConnectTimeout() const = 0;
  virtual convoy::Duration RPCTimeout() const = 0;
  virtual convoy::Duration ReadWriteTimeout() const = 0;
};

class RPCConfig : public Timeouts {
 public:
  virtual int IOBufferSize() const = 0;
  virtual rpcinfo::InteractionMode InteractionMode() const = 0;
  virtual serviceinfo::Protocol TransportProtocol() const = 0;
};

class MutableRPCConfig {
 public:
  virtual ~MutableRPCConfig() = default;
  // A record from the free list with every field copied, lock bits included.
  virtual std::shared_ptr<MutableRPCConfig> Clone() const = 0;
  // Copies every field, lock bits included; the source must be made here.
  virtual void CopyFrom(const RPCConfig& from) = 0;
  virtual std::shared_ptr<RPCConfig> ImmutableView() = 0;
  virtual bool IsConnectTimeoutLocked() const = 0;
  virtual bool IsRPCTimeoutLocked() const = 0;
  virtual bool IsReadWriteTimeoutLocked() const = 0;
  // Adds lock bits; they are cleared only by recycling (or CopyFrom).
  virtual void LockConfig(int bits) = 0;
  // These four refuse a locked value with ErrOperationNotSupported.
  virtual convoy::Error SetConnectTimeout(convoy::Duration d) = 0;
  virtual convoy::Error SetIOBufferSize(int size) = 0;
  virtual convoy::Error SetInteractionMode(rpcinfo::InteractionMode mode) = 0;
  virtual convoy::Error SetRPCTimeout(convoy::Duration d) = 0;
  virtual convoy::Error SetReadWriteTimeout(convoy::Duration d) = 0;
  // Adds the bits to the current protocol; never clears one.
  virtual convoy::Error SetTransportProtocol(serviceinfo::Protocol p) = 0;
};

std::shared_ptr<RPCConfig> NewRPCConfig();
std::shared_ptr<MutableRPCConfig> AsMutableRPCConfig(const std::shared_ptr<RPCConfig>& c);

// A source of per-call timeouts that a client can be given.
class RPCInfo;
class TimeoutProvider {
 public:
  virtual ~TimeoutProvider() = default;
  virtual std::shared_ptr<const Timeouts> GetTimeouts(const std::shared_ptr<RPCInfo>& ri) = 0;
};

}  // namespace brisk::rpcinfo
