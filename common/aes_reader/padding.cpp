#include "common/aes_reader/padding.h"

#include <algorithm>

namespace convoy::common::aes_reader {

const Error ErrInvalidPadding = Error::New("invalid padding");

namespace {
const Error ErrInvalidBlockSize = Error::New("InvalidBlockSize block size must be between 1 and 255");
}  // namespace

Result<std::string> pkcs7Padder::Pad(std::string_view data, int64_t totalSize) const {
  if (blockSize_ < 1 || blockSize_ > 255) return Unexpected(ErrInvalidBlockSize);
  const int64_t k = blockSize_ - (totalSize % blockSize_);
  std::string out(data);
  out.append(static_cast<size_t>(k), static_cast<char>(k));
  return out;
}

int64_t pkcs7Padder::UnpaddedLength(std::string_view data) {
  const size_t n = data.size();
  if (n == 0) return -1;
  const uint32_t v = static_cast<uint8_t>(data[n - 1]);
  // Every step below runs for all of the last min(n, 255) bytes; the verdict
  // is folded into one mask so the time does not depend on where a bad byte is.
  uint32_t bad = 0;
  bad |= ((v - 1) >> 31) & 1;                               // v == 0
  bad |= ((static_cast<uint32_t>(n) - v) >> 31) & 1;        // v > n (n below 2^31 here)
  const size_t span = std::min<size_t>(n, 255);
  for (size_t i = 0; i < span; ++i) {
    const uint32_t b = static_cast<uint8_t>(data[n - 1 - i]);
    // In the padding when i < v: then b must equal v.
    const uint32_t inPad = ((static_cast<uint32_t>(i) - v) >> 31) & 1;
    const uint32_t diff = b ^ v;
    const uint32_t nonzero = ((diff | (0u - diff)) >> 31) & 1;
    bad |= inPad & nonzero;
  }
  if (bad) return -1;
  return static_cast<int64_t>(n - v);
}

Result<std::string> pkcs7Padder::Unpad(std::string_view data) const {
  if (data.size() > 0x7fffffff) return Unexpected(ErrInvalidPadding);
  const int64_t keep = UnpaddedLength(data);
  if (keep < 0) return Unexpected(ErrInvalidPadding);
  return std::string(data.substr(0, static_cast<size_t>(keep)));
}

const Padder& GetPadder() {
  static const aescbcPadder padder;
  return padder;
}

}  // namespace convoy::common::aes_reader
