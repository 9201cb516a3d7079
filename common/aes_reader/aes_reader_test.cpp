// The encrypted file format against independent oracles: `openssl enc -d`
// decrypts our ciphertext, liblzma's CRC-64 equals our trailer, and round
// trips hold at every destination size.
#include "common/aes_reader/aes_reader.h"

#include <lzma.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/harness/process.h"

namespace convoy::common::aes_reader {
namespace {

namespace harness = convoy::tests::harness;

std::string pattern(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Hands out at most `step` bytes per read, to show how readers cope with
// short reads; remembers the most it was asked for.
class PieceReader : public http::Reader {
 public:
  PieceReader(std::string data, size_t step) : data_(std::move(data)), step_(step) {}
  Result<size_t> Read(std::span<char> buf) override {
    const size_t n = std::min({buf.size(), step_, data_.size() - pos_});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  size_t pos() const { return pos_; }

 private:
  std::string data_;
  size_t step_;
  size_t pos_ = 0;
};

Result<std::string> readAll(http::Reader& r, size_t dst) {
  std::string out, buf(dst, '\0');
  while (true) {
    auto n = r.Read(std::span<char>(buf.data(), buf.size()));
    if (!n) return Unexpected(n.error());
    if (*n == 0) return out;
    out.append(buf.data(), *n);
  }
}

std::string encrypt(const std::string& key, const std::string& plain, size_t dst = 32 * 1024, size_t step = 1 << 20) {
  auto crc = objstore::NewCRC(objstore::ECMATable(), 0);
  auto enc = NewParcelEncrypter(key, *crc);
  EXPECT_TRUE(enc);
  PieceReader src(plain, step);
  auto r = (*enc)->Encrypt(src);
  auto out = readAll(*r, dst);
  EXPECT_TRUE(out) << out.error().Text();
  return out ? *out : std::string();
}

Result<std::string> decrypt(const std::string& key, const std::string& file, uint64_t* crcOut = nullptr,
                            size_t dst = 32 * 1024, size_t step = 1 << 20) {
  auto crc = objstore::NewCRC(objstore::ECMATable(), 12345);
  auto dec = NewParcelDecrypter(key, *crc);
  if (!dec) return Unexpected(dec.error());
  PieceReader src(file.substr(0, file.size() >= kTrailerSize ? file.size() - kTrailerSize : 0), step);
  auto r = (*dec)->Decrypt(src);
  auto out = readAll(*r, dst);
  if (crcOut) *crcOut = crc->Sum64();
  return out;
}

uint64_t trailerOf(const std::string& file) {
  uint64_t v = 0;
  for (size_t i = file.size() - 8; i < file.size(); ++i) v = (v << 8) | static_cast<uint8_t>(file[i]);
  return v;
}

std::string hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

int run(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AesReader, OpensslDecryptsOurFilesAndTrailerIsLzmaCrc64) {
  harness::TempDir dir;
  for (size_t keyLen : {16, 24, 32}) {
    for (size_t n : {0, 1, 15, 16, 17, 1000, 70000}) {
      SCOPED_TRACE(testing::Message() << "key " << keyLen << " plaintext " << n);
      const std::string key = pattern(keyLen, 7).substr(0, keyLen);
      const std::string plain = pattern(n, static_cast<unsigned>(n));
      const std::string file = encrypt(key, plain);
      ASSERT_EQ(file.size(), n + 40 - n % 16);
      EXPECT_EQ(trailerOf(file), lzma_crc64(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), 0));

      const std::string in = dir.file("ct"), out = dir.file("pt");
      harness::WriteFile(in, file.substr(16, file.size() - 24));
      ASSERT_EQ(run({"/usr/bin/openssl", "enc", "-d", "-aes-" + std::to_string(keyLen * 8) + "-cbc", "-K", hex(key),
                     "-iv", hex(file.substr(0, 16)), "-in", in, "-out", out}),
                0);
      std::ifstream f(out, std::ios::binary);
      std::stringstream got;
      got << f.rdbuf();
      EXPECT_EQ(got.str(), plain);
    }
  }
}

TEST(AesReader, EmptyAndOneBlockLayouts) {
  const std::string key(16, 'k');
  const std::string empty = encrypt(key, "");
  ASSERT_EQ(empty.size(), 40u);
  EXPECT_EQ(empty.substr(32), std::string(8, '\0')) << "the CRC-64 of no bytes is 0";
  EXPECT_EQ(encrypt(key, std::string(16, 'a')).size(), 56u);
  auto back = decrypt(key, empty);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, "");
}

TEST(AesReader, RoundTripsAtEveryDestinationSize) {
  const std::string key = pattern(32, 3);
  for (size_t n : {0, 5, 16, 255, 256, 257, 4111, 70001}) {
    const std::string plain = pattern(n, 9);
    for (size_t dst : {32, 33, 47, 272, 1000, 4096, 32768, 65536}) {
      for (size_t step : {1, 100, 65536}) {
        SCOPED_TRACE(testing::Message() << "n " << n << " dst " << dst << " step " << step);
        const std::string file = encrypt(key, plain, dst, step);
        uint64_t crc = 0;
        auto back = decrypt(key, file, &crc, dst, step);
        ASSERT_TRUE(back) << back.error().Text();
        EXPECT_EQ(*back, plain);
        EXPECT_EQ(crc, trailerOf(file)) << "the hasher holds the plaintext's CRC-64";
      }
    }
  }
}

// Every destination size across the 16-block window the decrypting reader
// keeps back, and a sweep of larger ones up to 64 KiB.
TEST(AesReader, RoundTripsAcrossDestinationSizes) {
  const std::string key(16, 'q');
  const std::string plain = pattern(4111, 4);
  std::vector<size_t> sizes;
  for (size_t d = 32; d <= 300; ++d) sizes.push_back(d);
  for (size_t d = 301; d <= 65536; d = d * 5 / 4 + 7) sizes.push_back(d);
  sizes.push_back(65536);
  for (size_t dst : sizes) {
    const std::string file = encrypt(key, plain, dst, 100);
    auto back = decrypt(key, file, nullptr, dst, 100);
    ASSERT_TRUE(back) << dst << ": " << back.error().Text();
    ASSERT_EQ(*back, plain) << dst;
  }
}

TEST(AesReader, FreshIvEveryFile) {
  const std::string key(24, 'x'), plain = pattern(100);
  const std::string a = encrypt(key, plain), b = encrypt(key, plain);
  for (size_t off = 0; off + 16 <= a.size() - 8; off += 16) EXPECT_NE(a.substr(off, 16), b.substr(off, 16));
  EXPECT_EQ(trailerOf(a), trailerOf(b));
  EXPECT_EQ(*decrypt(key, a), *decrypt(key, b));
}

TEST(AesReader, RefusesBadKeysCiphertextAndPadding) {
  auto crc = objstore::NewCRC(objstore::ECMATable(), 0);
  for (size_t len : {0, 15, 17, 31, 33}) {
    EXPECT_FALSE(NewParcelEncrypter(std::string(len, 'k'), *crc)) << len;
    EXPECT_FALSE(NewParcelDecrypter(std::string(len, 'k'), *crc)) << len;
  }
  const std::string key(16, 'k');
  const std::string file = encrypt(key, pattern(5000));
  int invalid = 0;
  for (int i = 0; i < 20; ++i) {
    auto r = decrypt(std::string(15, 'w') + static_cast<char>('a' + i), file);
    ASSERT_FALSE(r && *r == pattern(5000));
    if (!r && Is(r.error(), ErrInvalidPadding)) ++invalid;
  }
  EXPECT_GT(invalid, 15) << "a wrong key ends, in most cases, in \"invalid padding\"";
  auto wrong = decrypt(std::string(16, 'w'), file);
  if (!wrong) {
    EXPECT_EQ(wrong.error().Text(), "invalid padding");
  }

  // Ciphertext that is not whole blocks, or none at all, is refused rather
  // than zero-filled or taken for an empty file.
  struct Case {
    std::string name;
    std::string file;  // trailer included
  };
  const std::vector<Case> cases = {
      {"cut by 5 bytes", file.substr(0, file.size() - 13) + std::string(8, '\0')},
      {"IV only", file.substr(0, 16) + std::string(8, '\0')},
      {"short IV", file.substr(0, 10) + std::string(8, '\0')},
      {"nothing", std::string(8, '\0')},
  };
  for (const auto& c : cases) {
    auto r = decrypt(key, c.file);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(Is(r.error(), ErrInvalidCiphertext)) << c.name << ": " << r.error().Text();
  }
}

// What the decrypting reader keeps back is its last 16 blocks plus at most one
// source read, however long the object: plaintext flows out while the source
// is still being read.
TEST(AesReader, DecryptCarryOverStaysBounded) {
  const std::string key(16, 'k');
  const std::string plain = pattern(4 << 20);
  const std::string file = encrypt(key, plain);
  auto crc = objstore::NewCRC(objstore::ECMATable(), 0);
  auto dec = NewParcelDecrypter(key, *crc);
  ASSERT_TRUE(dec);
  PieceReader src(file.substr(0, file.size() - 8), 1 << 20);
  auto r = (*dec)->Decrypt(src);
  std::string out, buf(32 * 1024, '\0');
  size_t maxHeld = 0;
  while (true) {
    auto n = r->Read(std::span<char>(buf.data(), buf.size()));
    ASSERT_TRUE(n);
    if (*n == 0) break;
    out.append(buf.data(), *n);
    const size_t consumed = src.pos() - 16;  // without the IV
    if (consumed < plain.size()) maxHeld = std::max(maxHeld, consumed - out.size());
  }
  EXPECT_EQ(out, plain);
  EXPECT_LE(maxHeld, 256u + 32 * 1024 + 16);
}

TEST(Padding, Pkcs7Table) {
  const auto& p = GetPadder();
  EXPECT_EQ(p.Name(), "PKCS5Padding");
  EXPECT_EQ(*p.Pad("abc", 3), "abc" + std::string(13, '\x0d'));
  EXPECT_EQ(*p.Pad("", 32), std::string(16, '\x10'));
  EXPECT_EQ(pkcs7Padder(0).Pad("", 0).error().Text(), "InvalidBlockSize block size must be between 1 and 255");
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const std::vector<Case> cases = {
      {"abc" + std::string(13, '\x0d'), "abc"},
      {std::string(16, '\x10'), ""},
      {"abcdefghijklmno\x01", "abcdefghijklmno"},
      {"", std::nullopt},
      {"abcdefghijklmno\x00", std::nullopt},
      {"abcdefghijklmno\x11", std::nullopt},
      {"abcdefghijklm\x02\x03\x03", std::nullopt},
      {"abcdefghijkl\x04\x04\x03\x04", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = p.Unpad(c.in);
    if (c.out) {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, *c.out);
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().Text(), "invalid padding");
    }
  }
}

}  // namespace
}  // namespace convoy::common::aes_reader
