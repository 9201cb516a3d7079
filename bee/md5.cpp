#include "bee/md5.h"

#include <openssl/evp.h>

namespace convoy::bee {

void Md5::Free::operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }

Md5::Md5() : ctx_(EVP_MD_CTX_new()) { Reset(); }

void Md5::Reset() { EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr); }

void Md5::Write(std::string_view data) {
  if (!data.empty()) EVP_DigestUpdate(ctx_.get(), data.data(), data.size());
}

Md5Digest Md5::Sum() const {
  Md5Digest out{};
  std::unique_ptr<EVP_MD_CTX, Free> tmp(EVP_MD_CTX_new());
  if (tmp && EVP_MD_CTX_copy_ex(tmp.get(), ctx_.get()) == 1) {
    unsigned int n = 0;
    EVP_DigestFinal_ex(tmp.get(), out.data(), &n);
  }
  return out;
}

Result<Md5> Md5::Snapshot() const {
  Md5 copy;
  if (EVP_MD_CTX_copy_ex(copy.ctx_.get(), ctx_.get()) != 1) return Unexpected(Error::New("md5 state copy failed"));
  return copy;
}

Error Md5::Restore(const Md5& saved) {
  if (EVP_MD_CTX_copy_ex(ctx_.get(), saved.ctx_.get()) != 1) return Error::New("md5 state load failed");
  return {};
}

}  // namespace convoy::bee
