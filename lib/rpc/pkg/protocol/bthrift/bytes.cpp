#include "lib/rpc/pkg/protocol/bthrift/bytes.h"

namespace brisk::bthrift {

const convoy::Error& ErrEndOfData() {
  static const convoy::Error e = convoy::Error::New("EOF");
  return e;
}

convoy::Result<uint16_t> Bytes2Uint16(std::span<const uint8_t> b, size_t off) {
  if (off > b.size() || b.size() - off < 2) return convoy::Unexpected(ErrEndOfData());
  return Bytes2Uint16NoCheck(b.subspan(off));
}

convoy::Result<uint8_t> Bytes2Uint8(std::span<const uint8_t> b, size_t off) {
  if (off >= b.size()) return convoy::Unexpected(ErrEndOfData());
  return b[off];
}

convoy::Result<String2BLen> ReadString2BLen(std::span<const uint8_t> b, size_t off) {
  auto len = Bytes2Uint16(b, off);
  if (!len) return convoy::Unexpected(len.error());
  size_t start = off + 2;
  if (b.size() - start < *len) return convoy::Unexpected(ErrEndOfData());
  String2BLen s;
  s.value.assign(reinterpret_cast<const char*>(b.data() + start), *len);
  s.n = int(*len) + 2;
  return s;
}

}  // namespace brisk::bthrift
