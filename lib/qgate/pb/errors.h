// The error values shared by every quota-message decoder, made once and
// compared by identity.
#pragma once

#include "lib/platform/error.h"

namespace qgate::pb {

// A length that is negative as a signed 64-bit number, or a position plus a
// length that overflows.
extern const convoy::Error ErrInvalidLengthProto;
// A varint that does not end within ten bytes.
extern const convoy::Error ErrIntOverflowProto;
// An end-group key outside any group (only `skipProto` returns it).
extern const convoy::Error ErrUnexpectedEndOfGroupProto;
// The input ended inside a key, a value, a payload or an open group.
extern const convoy::Error ErrUnexpectedEOF;
// A buffer handed to `MarshalTo` or `MarshalToSizedBuffer` is shorter than
// the message's encoding; nothing is written outside it.
extern const convoy::Error ErrShortBuffer;

}  // namespace qgate::pb
