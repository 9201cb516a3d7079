// A reader of the protobuf wire format over byte spans: varints, tags,
// length-delimited fields, and the field loop that hands each field of a
// message to the record's own fast reader.
//
//   auto [v, n] = ConsumeVarint(bytes);          // n < 0: malformed
//   auto r = ReadMessage(body, -1, data);        // fields handed to FastRead
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "lib/platform/error.h"
#include "lib/rpc/pkg/remote/payload_data.h"

namespace brisk::codec::protobuf {

using Span = std::span<const uint8_t>;

struct Varint {
  uint64_t value = 0;
  int n = 0;  // bytes used; negative on failure
};
struct Tag {
  int32_t field = 0;
  int8_t wireType = 0;
  int n = 0;
};
struct LengthDelimited {
  Span bytes;
  int n = 0;
};

Varint ConsumeVarint(Span b);
Tag ConsumeTag(Span b);
LengthDelimited ConsumeBytes(Span b);

// "cannot parse invalid wire-format data".
const convoy::Error& ErrInvalidWireFormat();

// Reads the fields of a message into the record: `type` -1 reads the whole
// span, 2 first takes one length-delimited field and reads inside it. The
// bytes consumed. A field reader that reports more than it was given is
// refused rather than followed past the span.
convoy::Result<int> ReadMessage(Span b, int8_t type, const remote::Data& rec);

// The writing side the records use: a varint and a tag.
int SizeVarint(uint64_t v);
int AppendVarint(std::span<uint8_t> b, uint64_t v);

}  // namespace brisk::codec::protobuf
