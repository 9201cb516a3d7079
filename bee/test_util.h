// Shared pieces of the transfer engine's unit tests: byte patterns, readers
// that hand out short pieces or fail, oracles for the checksums, and a quota
// client whose answers the test scripts.
#pragma once

#include <lzma.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "bee/md5.h"
#include "bee/quota.h"
#include "lib/platform/http/body.h"

namespace convoy::bee::testutil {

inline std::string pattern(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

inline uint64_t lzmaCrc(std::string_view s) {
  return lzma_crc64(reinterpret_cast<const uint8_t*>(s.data()), s.size(), 0);
}

inline Md5Digest evpMd5(std::string_view s) {
  Md5Digest d{};
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), d.data(), &n, EVP_md5(), nullptr);
  return d;
}

// Hands out at most `step` bytes a read; fails with `failErr` once `failAt`
// bytes have gone out.
class PieceReader : public http::Reader {
 public:
  PieceReader(std::string data, size_t step, size_t failAt = SIZE_MAX, Error failErr = {})
      : data_(std::move(data)), step_(step), failAt_(failAt), failErr_(std::move(failErr)) {}
  Result<size_t> Read(std::span<char> buf) override {
    ++reads_;
    if (pos_ >= failAt_) return Unexpected(failErr_);
    const size_t n = std::min({buf.size(), step_, data_.size() - pos_, failAt_ - pos_});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  size_t pos() const { return pos_; }
  int reads() const { return reads_; }

 private:
  std::string data_;
  size_t step_;
  size_t failAt_;
  Error failErr_;
  size_t pos_ = 0;
  int reads_ = 0;
};

inline Result<std::string> readAll(http::Reader& r, size_t dst) {
  std::string out, buf(dst, '\0');
  while (true) {
    auto n = r.Read(std::span<char>(buf.data(), buf.size()));
    if (!n) return Unexpected(n.error());
    if (*n == 0) return out;
    out.append(buf.data(), *n);
  }
}

// A quota client that grants at most `grantCap` tokens per call and, every
// other call, nothing with a wait of `wait`; records every call.
class ScriptedQuota : public QuotaAcquirer {
 public:
  struct Call {
    std::string key, method;
    int64_t count;
  };
  int64_t grantCap = INT64_MAX;
  bool alternateRefusal = false;
  Duration wait = std::chrono::milliseconds(20);

  QuotaGrant Acquire(const Context&, const std::string& key, const std::string& method, int64_t count) override {
    std::lock_guard l(mu);
    calls.push_back({key, method, count});
    if (alternateRefusal && (flip = !flip)) return {false, 0, wait};
    const int64_t t = std::min(count, grantCap);
    return {t > 0, t, Duration::zero()};
  }
  std::vector<Call> On(const std::string& key) {
    std::lock_guard l(mu);
    std::vector<Call> out;
    for (auto& c : calls)
      if (c.key == key) out.push_back(c);
    return out;
  }
  std::mutex mu;
  std::vector<Call> calls;
  bool flip = false;
};

}  // namespace convoy::bee::testutil
