// Client-side encryption of file targets. An encrypted file is
//
//   16-byte random IV | AES-CBC ciphertext of the plaintext with PKCS#7 padding | CRC-64 of the plaintext, 8 bytes big-endian
//
// and the key's length (16, 24 or 32 bytes) picks AES-128, -192 or -256. Both
// directions are pulled readers that stream: neither holds the object.
//
//   auto crc = objstore::NewCRC(objstore::ECMATable(), 0);
//   CONVOY_ASSIGN_OR_RETURN(auto enc, NewParcelEncrypter(key, *crc));
//   auto encrypted = enc->Encrypt(plainBody);      // IV, ciphertext, trailer
//
//   CONVOY_ASSIGN_OR_RETURN(auto dec, NewParcelDecrypter(key, *crc));
//   auto plain = dec->Decrypt(bodyWithoutTrailer);  // feeds crc with the plaintext
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/aes_reader/padding.h"
#include "lib/objstore/crc64.h"
#include "lib/platform/error.h"
#include "lib/platform/http/body.h"

namespace convoy::common::aes_reader {

inline constexpr size_t kBlockSize = 16;
inline constexpr size_t kTrailerSize = 8;
// Blocks the decrypting reader keeps back until its source ends, so that the
// padded last block is still in hand then.
inline constexpr size_t kWithheldBlocks = 16;

// "invalid ciphertext length": the ciphertext is missing or not whole blocks.
extern const Error ErrInvalidCiphertext;

class Encrypter {
 public:
  virtual ~Encrypter() = default;
  // The encrypted file's bytes, read from `src` (borrowed; it must outlive the
  // reader). Every plaintext byte also goes into the hasher given at
  // construction, which makes the trailer.
  virtual std::unique_ptr<http::Reader> Encrypt(http::Reader& src) = 0;
};

class Decrypter {
 public:
  virtual ~Decrypter() = default;
  // The plaintext of an encrypted file whose trailer `src` leaves out. Resets
  // the hasher and feeds it every plaintext byte handed out; the caller
  // compares its CRC-64 with the trailer.
  virtual std::unique_ptr<http::Reader> Decrypt(http::Reader& src) = 0;
};

class Cipher : public Encrypter, public Decrypter {};

// An encrypting cipher with a fresh random IV; fails on a key of another
// length than 16, 24 or 32 bytes or when the random source fails.
Result<std::unique_ptr<Encrypter>> NewParcelEncrypter(std::string_view key, objstore::Hash64& crc64);
// A decrypting cipher; fails on a key of another length.
Result<std::unique_ptr<Decrypter>> NewParcelDecrypter(std::string_view key, objstore::Hash64& crc64);

}  // namespace convoy::common::aes_reader
