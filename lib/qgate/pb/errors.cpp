#include "lib/qgate/pb/errors.h"

namespace qgate::pb {

const convoy::Error ErrInvalidLengthProto = convoy::Error::New("proto: negative length found during unmarshaling");
const convoy::Error ErrIntOverflowProto = convoy::Error::New("proto: integer overflow");
const convoy::Error ErrUnexpectedEndOfGroupProto = convoy::Error::New("proto: unexpected end of group");
const convoy::Error ErrUnexpectedEOF = convoy::Error::New("unexpected EOF");
const convoy::Error ErrShortBuffer = convoy::Error::New("proto: buffer too short for the message");

}  // namespace qgate::pb
