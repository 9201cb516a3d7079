#include "server/db/secret_box.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace convoy::server::db {
namespace {

constexpr std::string_view kPrefix = "enc1:";
constexpr int kNonce = 12;
constexpr int kTag = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::string b64(const std::vector<unsigned char>& in) {
  std::string out(4 * ((in.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), in.data(), static_cast<int>(in.size()));
  out.resize(n);
  return out;
}

std::optional<std::vector<unsigned char>> unb64(std::string_view in) {
  if (in.size() % 4) return std::nullopt;
  std::vector<unsigned char> out(3 * in.size() / 4 + 1);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return std::nullopt;
  size_t pad = 0;
  if (!in.empty() && in.back() == '=') ++pad;
  if (in.size() > 1 && in[in.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace

Result<SecretBox> SecretBox::FromKeyFile(const std::string& path) {
  std::array<unsigned char, kKeySize> key{};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t n = ::read(fd, key.data(), key.size());
    ::close(fd);
    if (n != static_cast<ssize_t>(key.size())) return Unexpected(Errorf("store key file %s is not %d bytes", path, kKeySize));
    return SecretBox(key);
  }
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return Unexpected(Error::New("random store key failed"));
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Another process made it first: read theirs.
    if (errno == EEXIST) return FromKeyFile(path);
    return Unexpected(Errorf("create store key file %s failed: %s", path, std::strerror(errno)));
  }
  ssize_t n = ::write(fd, key.data(), key.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(key.size())) return Unexpected(Errorf("write store key file %s failed", path));
  return SecretBox(key);
}

bool SecretBox::IsSealed(std::string_view stored) { return stored.starts_with(kPrefix); }

Result<std::string> SecretBox::Seal(std::string_view plain) const {
  if (plain.empty()) return std::string();
  std::vector<unsigned char> buf(kNonce + plain.size() + kTag);
  if (RAND_bytes(buf.data(), kNonce) != 1) return Unexpected(Error::New("seal: random nonce failed"));
  CipherCtx c(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  if (!c || EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, key_.data(), buf.data()) != 1 ||
      EVP_EncryptUpdate(c.get(), buf.data() + kNonce, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(c.get(), buf.data() + kNonce + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, kTag, buf.data() + kNonce + plain.size()) != 1)
    return Unexpected(Error::New("seal: encryption failed"));
  return std::string(kPrefix) + b64(buf);
}

Result<std::string> SecretBox::Open(std::string_view stored) const {
  if (!IsSealed(stored)) return std::string(stored);
  auto raw = unb64(stored.substr(kPrefix.size()));
  if (!raw || raw->size() < kNonce + kTag) return Unexpected(Error::New("open sealed value: malformed"));
  size_t n = raw->size() - kNonce - kTag;
  std::string out(n, '\0');
  CipherCtx c(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  if (!c || EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, key_.data(), raw->data()) != 1 ||
      EVP_DecryptUpdate(c.get(), reinterpret_cast<unsigned char*>(out.data()), &len, raw->data() + kNonce,
                        static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, kTag, raw->data() + kNonce + n) != 1 ||
      EVP_DecryptFinal_ex(c.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &len) != 1)
    return Unexpected(Error::New("open sealed value: authentication failed"));
  return out;
}

}  // namespace convoy::server::db
