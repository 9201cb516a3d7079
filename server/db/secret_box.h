// Sealing of the task columns that carry credentials: AES-256-GCM under the
// store key, as "enc1:" + base64(nonce | ciphertext | tag). Values written
// before sealing existed carry no prefix and are read back as they stand.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "lib/platform/error.h"
#include "lib/platform/format.h"

namespace convoy::server::db {

class SecretBox {
 public:
  static constexpr size_t kKeySize = 32;
  explicit SecretBox(const std::array<unsigned char, kKeySize>& key) : key_(key) {}

  // Reads a key file (32 bytes); creates it with a random key, mode 0600,
  // when it does not exist.
  static Result<SecretBox> FromKeyFile(const std::string& path);

  // "" stays "".
  Result<std::string> Seal(std::string_view plain) const;
  // A value without the prefix is returned unchanged; a sealed value that
  // fails its check is an error.
  Result<std::string> Open(std::string_view stored) const;
  static bool IsSealed(std::string_view stored);

 private:
  std::array<unsigned char, kKeySize> key_;
};

}  // namespace convoy::server::db
