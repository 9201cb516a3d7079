// Helpers the codecs share: big-endian numbers and length-prefixed strings
// on a ByteBuffer, and the checks that hold every decoded payload against
// its call (method name, sequence id, message type) and make its data record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/platform/error.h"
#include "lib/rpc/pkg/protocol/bthrift/bytes.h"
#include "lib/rpc/pkg/remote/bytebuf.h"
#include "lib/rpc/pkg/remote/message.h"

namespace brisk::codec {

using bthrift::Bytes2Uint16;
using bthrift::Bytes2Uint16NoCheck;
using bthrift::Bytes2Uint32NoCheck;
using bthrift::Bytes2Uint8;
using bthrift::ReadString2BLen;

// The largest frame or payload accepted from the wire unless a codec is
// given another limit: far above any real message of this system.
inline constexpr int64_t kDefaultMaxFrameSize = int64_t(64) << 20;

convoy::Result<uint32_t> ReadUint32(remote::ByteBuffer& in);
convoy::Error WriteUint32(uint32_t v, remote::ByteBuffer& out);
convoy::Error WriteUint16(uint16_t v, remote::ByteBuffer& out);
convoy::Error WriteByte(uint8_t v, remote::ByteBuffer& out);

struct StringRead {
  std::string value;
  int n = 0;  // bytes consumed: length + 4
};
// A u32 length L (at least 1, and at most `limit`) and L bytes.
convoy::Result<StringRead> ReadString(remote::ByteBuffer& in, int64_t limit = kDefaultMaxFrameSize);
// A u32 length and the bytes; the bytes written.
convoy::Result<int> WriteString(std::string_view s, remote::ByteBuffer& out);
// A u16 length and the bytes; a string over 65,535 bytes is refused.
convoy::Result<int> WriteString2BLen(std::string_view s, remote::ByteBuffer& out);

// On a server stores the received method name in the invocation (an unknown
// method fails with type 1); on a client it must equal the call's.
convoy::Error SetOrCheckMethodName(std::string_view name, remote::Message& msg);
// Stores the id of a call, compares that of a reply.
convoy::Error SetOrCheckSeqID(int32_t seq, remote::Message& msg);
// Accepts the message types the side may receive and sets it on the message.
convoy::Error UpdateMsgType(uint32_t type, remote::Message& msg);
// Makes the message's data record for the method when it has none.
convoy::Error NewDataIfNeeded(std::string_view method, remote::Message& msg);

}  // namespace brisk::codec
