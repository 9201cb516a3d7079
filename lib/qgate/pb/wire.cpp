#include "lib/qgate/pb/wire.h"

#include <fmt/format.h>

#include "lib/qgate/pb/errors.h"

namespace qgate::pb {

namespace internal {

convoy::Error readError(ReadStatus st) {
  switch (st) {
    case ReadStatus::kOk: return {};
    case ReadStatus::kEOF: return ErrUnexpectedEOF;
    case ReadStatus::kOverflow: return ErrIntOverflowProto;
  }
  return {};
}

}  // namespace internal

convoy::Result<int64_t> skipProto(std::span<const uint8_t> data) {
  using internal::ReadStatus;
  const uint8_t* d = data.data();
  const size_t n = data.size();
  // Positions are kept as unsigned sums; a sum past INT64_MAX is the
  // overflow that the length checks report as a negative length.
  uint64_t p = 0;
  int64_t depth = 0;
  while (p < n) {
    size_t at = size_t(p);
    uint64_t key = 0;
    if (auto st = internal::readVarint(d, n, &at, &key); st != ReadStatus::kOk)
      return convoy::Unexpected(internal::readError(st));
    p = at;
    int wire = int(key & 7);
    switch (wire) {
      case kWireVarint: {
        uint64_t ignored = 0;
        if (auto st = internal::readVarint(d, n, &at, &ignored); st != ReadStatus::kOk)
          return convoy::Unexpected(internal::readError(st));
        p = at;
        break;
      }
      case kWireFixed64: p += 8; break;
      case kWireBytes: {
        uint64_t len = 0;
        if (auto st = internal::readVarint(d, n, &at, &len); st != ReadStatus::kOk)
          return convoy::Unexpected(internal::readError(st));
        if (int64_t(len) < 0) return convoy::Unexpected(ErrInvalidLengthProto);
        p = uint64_t(at) + len;
        break;
      }
      case kWireStartGroup: ++depth; break;
      case kWireEndGroup:
        if (depth == 0) return convoy::Unexpected(ErrUnexpectedEndOfGroupProto);
        --depth;
        break;
      case kWireFixed32: p += 4; break;
      default: return convoy::Unexpected(convoy::Error::New(fmt::format("proto: illegal wireType {}", wire)));
    }
    if (p > uint64_t(INT64_MAX)) return convoy::Unexpected(ErrInvalidLengthProto);
    if (depth == 0) return int64_t(p);
  }
  return convoy::Unexpected(ErrUnexpectedEOF);
}

}  // namespace qgate::pb
