// The transport protocol of a call: a bit set of framings with names.
#pragma once

#include <cstdint>
#include <string>

namespace brisk::serviceinfo {

enum class Protocol : uint32_t {
  PurePayload = 0,
  PlvHeader = 2,
  Framed = 4,
  PlvHeaderFramed = 6,
  HTTP = 8,
  GRPC = 16,
};

constexpr Protocol operator|(Protocol a, Protocol b) {
  return static_cast<Protocol>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

// The table's name; "Unknown" for every other value (1, 10, 12, 18, ...).
std::string ProtocolString(Protocol p);

}  // namespace brisk::serviceinfo
