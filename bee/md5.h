// A running MD5 whose state can be saved and loaded back, so a part that has
// to be sent again is hashed as if sent once.
//
//   Md5 h;  h.Write(a);
//   Md5 saved = h.Snapshot();
//   h.Write(b);  h.Restore(saved);     // as if b never came
//   auto d = h.Sum();                  // the state goes on unchanged
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "lib/platform/error.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace convoy::bee {

using Md5Digest = std::array<uint8_t, 16>;

class Md5 {
 public:
  Md5();
  Md5(Md5&&) noexcept = default;
  Md5& operator=(Md5&&) noexcept = default;

  void Write(std::string_view data);
  // The digest of everything written so far.
  Md5Digest Sum() const;
  // A copy of the running state.
  Result<Md5> Snapshot() const;
  // Loads a saved state.
  Error Restore(const Md5& saved);
  void Reset();

 private:
  struct Free {
    void operator()(EVP_MD_CTX* c) const;
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

}  // namespace convoy::bee
