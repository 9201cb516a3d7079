// A reply body handed to the caller as a closable stream.
#pragma once

#include <memory>

#include "lib/objstore/v1/client.h"

namespace objstore::v1 {

class ReplyBody final : public ReadCloser {
 public:
  explicit ReplyBody(std::unique_ptr<convoy::http::ResponseBody> b) : b_(std::move(b)) {}
  convoy::Result<size_t> Read(std::span<char> buf) override {
    if (!b_) return size_t{0};
    return b_->Read(buf);
  }
  void Close() override {
    if (b_) b_->Close();
  }

 private:
  std::unique_ptr<convoy::http::ResponseBody> b_;
};

}  // namespace objstore::v1
