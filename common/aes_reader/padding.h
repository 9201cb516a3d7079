// Block padding of the encrypted file format: PKCS#7, with an unpadding check
// that takes the same time whatever the bytes hold.
//
//   auto padded = GetPadder().Pad("abc", 3);        // "abc" + 13 bytes of 13
//   auto plain = GetPadder().Unpad(*padded);        // "abc"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/platform/error.h"

namespace convoy::common::aes_reader {

// "invalid padding"
extern const Error ErrInvalidPadding;

class Padder {
 public:
  virtual ~Padder() = default;
  virtual std::string Name() const = 0;
  // `data` followed by its padding; `totalSize` is the whole plaintext's
  // length, whose remainder decides the padding of the last piece.
  virtual Result<std::string> Pad(std::string_view data, int64_t totalSize) const = 0;
  // `data` without its padding, or ErrInvalidPadding.
  virtual Result<std::string> Unpad(std::string_view data) const = 0;
};

class pkcs7Padder : public Padder {
 public:
  explicit pkcs7Padder(int64_t blockSize) : blockSize_(blockSize) {}
  std::string Name() const override { return "PKCS7Padding"; }
  Result<std::string> Pad(std::string_view data, int64_t totalSize) const override;
  Result<std::string> Unpad(std::string_view data) const override;
  // The length of `data` without its padding, or -1 when the padding is
  // invalid; reads the last min(size, 255) bytes without early exit.
  static int64_t UnpaddedLength(std::string_view data);

 private:
  int64_t blockSize_;
};

class aescbcPadder : public Padder {
 public:
  aescbcPadder() : padder_(16) {}
  std::string Name() const override { return "PKCS5Padding"; }
  Result<std::string> Pad(std::string_view data, int64_t totalSize) const override {
    return padder_.Pad(data, totalSize);
  }
  Result<std::string> Unpad(std::string_view data) const override { return padder_.Unpad(data); }

 private:
  pkcs7Padder padder_;
};

// The process-wide padder every cipher uses (stateless).
const Padder& GetPadder();

}  // namespace convoy::common::aes_reader
