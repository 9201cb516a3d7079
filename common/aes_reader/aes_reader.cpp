#include "common/aes_reader/aes_reader.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "lib/platform/format.h"

namespace convoy::common::aes_reader {

const Error ErrInvalidCiphertext = Error::New("invalid ciphertext length");

namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

Result<const EVP_CIPHER*> cipherForKey(std::string_view key) {
  switch (key.size()) {
    case 16:
      return EVP_aes_128_cbc();
    case 24:
      return EVP_aes_192_cbc();
    case 32:
      return EVP_aes_256_cbc();
    default:
      return Unexpected(Error::New(Sprintf("invalid key size %d", key.size())));
  }
}

// A CBC context with padding off: we pad ourselves so the last block can be
// checked in constant time.
Result<CipherCtx> newCbc(std::string_view key, std::string_view iv, bool encrypt) {
  CONVOY_ASSIGN_OR_RETURN(const EVP_CIPHER* cipher, cipherForKey(key));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Unexpected(Error::New("cipher context allocation failed"));
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const auto* v = reinterpret_cast<const unsigned char*>(iv.data());
  const int ok = encrypt ? EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, k, v)
                         : EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, k, v);
  if (ok != 1) return Unexpected(Error::New("cipher initialisation failed"));
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  return ctx;
}

// Runs whole blocks through the context; `in` is a multiple of the block size.
Error cbcUpdate(EVP_CIPHER_CTX* ctx, std::string_view in, std::string& out) {
  if (in.empty()) return {};
  const size_t at = out.size();
  out.resize(at + in.size());
  int n = 0;
  if (EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data() + at), &n,
                       reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) != 1 ||
      static_cast<size_t>(n) != in.size()) {
    out.resize(at);
    return Error::New("cipher update failed");
  }
  return {};
}

void hashWrite(objstore::Hash64& h, std::string_view s) { h.Write(s); }

// Copies pending output into `buf`; the count copied.
size_t drain(std::string& out, size_t& pos, std::span<char> buf) {
  const size_t n = std::min(buf.size(), out.size() - pos);
  std::memcpy(buf.data(), out.data() + pos, n);
  pos += n;
  if (pos == out.size()) {
    out.clear();
    pos = 0;
  }
  return n;
}

class cbcEncryptReader final : public http::Reader {
 public:
  cbcEncryptReader(CipherCtx ctx, std::string iv, http::Reader& src, objstore::Hash64& crc)
      : ctx_(std::move(ctx)), iv_(std::move(iv)), src_(src), crc_(crc) {}

  Result<size_t> Read(std::span<char> buf) override {
    while (out_.empty() && !done_) {
      if (!iv_.empty()) {
        out_ = std::move(iv_);
        iv_.clear();
        break;
      }
      if (!srcEnded_) {
        scratch_.resize(std::max<size_t>(buf.size(), kBlockSize));
        auto n = src_.Read(std::span<char>(scratch_.data(), scratch_.size()));
        if (!n) return Unexpected(n.error());
        if (*n == 0) {
          srcEnded_ = true;
          continue;
        }
        const std::string_view got(scratch_.data(), *n);
        hashWrite(crc_, got);
        size_ += static_cast<int64_t>(*n);
        carry_.append(got);
        const size_t whole = carry_.size() - carry_.size() % kBlockSize;
        CONVOY_TRY(cbcUpdate(ctx_.get(), std::string_view(carry_).substr(0, whole), out_));
        carry_.erase(0, whole);
        continue;
      }
      // The source ended: the padded last block, then the trailer.
      CONVOY_ASSIGN_OR_RETURN(std::string last, GetPadder().Pad(carry_, size_));
      carry_.clear();
      CONVOY_TRY(cbcUpdate(ctx_.get(), last, out_));
      const uint64_t sum = crc_.Sum64();
      for (int i = 7; i >= 0; --i) out_.push_back(static_cast<char>((sum >> (i * 8)) & 0xff));
      done_ = true;
    }
    return drain(out_, pos_, buf);
  }

 private:
  CipherCtx ctx_;
  std::string iv_;
  http::Reader& src_;
  objstore::Hash64& crc_;
  std::string scratch_;
  std::string carry_;  // plaintext short of a whole block
  std::string out_;
  size_t pos_ = 0;
  int64_t size_ = 0;
  bool srcEnded_ = false;
  bool done_ = false;
};

class cbcDecryptReader final : public http::Reader {
 public:
  cbcDecryptReader(std::string key, http::Reader& src, objstore::Hash64& crc)
      : key_(std::move(key)), src_(src), crc_(crc) {}

  Result<size_t> Read(std::span<char> buf) override {
    if (err_) return Unexpected(err_);
    if (!ctx_) {
      if (Error e = buildStream(); e) return fail(e);
    }
    while (out_.empty() && !done_) {
      if (!srcEnded_) {
        scratch_.resize(std::max<size_t>(buf.size(), 4096));
        auto n = src_.Read(std::span<char>(scratch_.data(), scratch_.size()));
        if (!n) return Unexpected(n.error());  // buffered bytes stay for a later read
        if (*n == 0) {
          srcEnded_ = true;
          continue;
        }
        ct_.append(scratch_.data(), *n);
        sawCiphertext_ = true;
        // Everything but the last kWithheldBlocks whole blocks can go out now,
        // so what is kept back never grows with the object.
        const size_t whole = ct_.size() - ct_.size() % kBlockSize;
        const size_t keep = kWithheldBlocks * kBlockSize;
        if (whole > keep) {
          const size_t release = whole - keep;
          if (Error e = cbcUpdate(ctx_.get(), std::string_view(ct_).substr(0, release), out_); e) return fail(e);
          ct_.erase(0, release);
          hashWrite(crc_, out_);
        }
        continue;
      }
      if (!sawCiphertext_ || ct_.size() % kBlockSize != 0) return fail(ErrInvalidCiphertext);
      std::string plain;
      if (Error e = cbcUpdate(ctx_.get(), ct_, plain); e) return fail(e);
      ct_.clear();
      const std::string_view lastBlock = std::string_view(plain).substr(plain.size() - kBlockSize);
      const int64_t keep = pkcs7Padder::UnpaddedLength(lastBlock);
      if (keep < 0) return fail(ErrInvalidPadding);
      plain.resize(plain.size() - kBlockSize + static_cast<size_t>(keep));
      hashWrite(crc_, plain);
      out_ = std::move(plain);
      done_ = true;
    }
    return drain(out_, pos_, buf);
  }

 private:
  Error buildStream() {
    std::string iv(kBlockSize, '\0');
    size_t got = 0;
    while (got < kBlockSize) {
      auto n = src_.Read(std::span<char>(iv.data() + got, kBlockSize - got));
      if (!n) return n.error();
      if (*n == 0) return ErrInvalidCiphertext;
      got += *n;
    }
    CONVOY_ASSIGN_OR_RETURN(ctx_, newCbc(key_, iv, /*encrypt=*/false));
    return {};
  }
  std::unexpected<Error> fail(Error e) {
    err_ = e;
    return Unexpected(std::move(e));
  }

  std::string key_;
  http::Reader& src_;
  objstore::Hash64& crc_;
  CipherCtx ctx_;
  std::string scratch_;
  std::string ct_;  // ciphertext not yet decrypted
  std::string out_;
  size_t pos_ = 0;
  bool srcEnded_ = false;
  bool sawCiphertext_ = false;
  bool done_ = false;
  Error err_;
};

class aesCBC final : public Cipher {
 public:
  aesCBC(std::string key, std::string iv, objstore::Hash64& crc) : key_(std::move(key)), iv_(std::move(iv)), crc_(crc) {}

  std::unique_ptr<http::Reader> Encrypt(http::Reader& src) override {
    auto ctx = newCbc(key_, iv_, /*encrypt=*/true);
    if (!ctx) return std::make_unique<failingReader>(ctx.error());
    return std::make_unique<cbcEncryptReader>(std::move(*ctx), iv_, src, crc_);
  }
  std::unique_ptr<http::Reader> Decrypt(http::Reader& src) override {
    crc_.Reset();
    return std::make_unique<cbcDecryptReader>(key_, src, crc_);
  }

 private:
  struct failingReader final : http::Reader {
    explicit failingReader(Error e) : err(std::move(e)) {}
    Result<size_t> Read(std::span<char>) override { return Unexpected(err); }
    Error err;
  };
  std::string key_;
  std::string iv_;
  objstore::Hash64& crc_;
};

}  // namespace

Result<std::unique_ptr<Encrypter>> NewParcelEncrypter(std::string_view key, objstore::Hash64& crc64) {
  CONVOY_TRY(cipherForKey(key));
  std::string iv(kBlockSize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), static_cast<int>(iv.size())) != 1) {
    return Unexpected(Error::New("random source failed"));
  }
  return std::unique_ptr<Encrypter>(std::make_unique<aesCBC>(std::string(key), std::move(iv), crc64));
}

Result<std::unique_ptr<Decrypter>> NewParcelDecrypter(std::string_view key, objstore::Hash64& crc64) {
  CONVOY_TRY(cipherForKey(key));
  return std::unique_ptr<Decrypter>(std::make_unique<aesCBC>(std::string(key), std::string(), crc64));
}

}  // namespace convoy::common::aes_reader
