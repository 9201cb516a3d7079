// The PlvHeader frame header (sequence id, flags, integer-keyed and
// string-keyed metadata, ACL token) written in front of a payload and read
// back, and the mesh header, which is only read.
//
// PlvHeader layout, big-endian: total length (4, counts what follows it),
// magic 0x1000 (2), flags (2), sequence id (4), header-info size in units of
// 4 bytes (2), then the header info: protocol id (1), transform-id count (1)
// and ids, info blocks (0x01 string map, 0x10 integer map, 0x11 ACL token,
// 0x00 padding), zero padding to a multiple of 4; then the payload.
#pragma once

#include <cstdint>

#include "lib/platform/context.h"
#include "lib/rpc/pkg/remote/bytebuf.h"
#include "lib/rpc/pkg/remote/message.h"

namespace brisk::codec {

// The 16 flag bits of a PlvHeader, carried in the message tag "HeaderFlags".
enum class HeaderFlags : uint16_t {};

inline constexpr const char* kHeaderFlagsKey = "HeaderFlags";
inline constexpr const char* kMeshHeaderKey = "mHeader";
inline constexpr uint32_t kPlvHeaderMagic = 0x10000000u;
inline constexpr uint32_t kMeshHeaderMagic = 0xFFAF0000u;
inline constexpr uint32_t kMagicMask = 0xFFFF0000u;

// Integer header keys.
enum IntKey : uint16_t {
  TransportType = 1,
  LogID = 2,
  SourceService = 3,
  SourceCluster = 4,
  SourceIDC = 5,
  DestinationService = 6,
  DestinationCluster = 7,
  DestinationIDC = 8,
  DestinationMethod = 9,
  Env = 10,
  DestinationAddr = 11,
  RequestTimeout = 12,
  RequestHash = 14,
  MeshFilterType = 16,
  ConnectTimeout = 17,
  SpanContext = 18,
  SourceMethod = 20,
  StressTag = 21,
  MsgType = 22,
  LBType = 25,
};

// String keys the frame codec reads itself.
inline constexpr const char* kHeaderTransRemoteAddr = "rip";
inline constexpr const char* kGDPRToken = "RPC_TRANSIT_gdpr-token";

// Writes the header up to the payload; the 4-byte total length stays
// unfilled in the returned reservation (offset 0) until the payload is in.
convoy::Result<remote::Reserved> EncodePlvHeader(const convoy::Context& ctx, remote::Message& msg,
                                                 remote::ByteBuffer& out);
// Reads a PlvHeader into the message; `maxSize` (when above 0) bounds the
// announced total length.
convoy::Error DecodePlvHeader(const convoy::Context& ctx, remote::Message& msg, remote::ByteBuffer& in,
                              int64_t maxSize);
// Reads a mesh header's string map into the message.
convoy::Error DecodeMeshHeader(const convoy::Context& ctx, remote::Message& msg, remote::ByteBuffer& in);

}  // namespace brisk::codec
