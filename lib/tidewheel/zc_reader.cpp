#include "lib/tidewheel/zc_reader.h"

#include "lib/platform/format.h"
#include "lib/tidewheel/errors.h"

namespace tidewheel {

const convoy::Error& ErrEOF() {
  // Never destroyed: pool threads may still use it while the process exits.
  static const convoy::Error& e = *new const convoy::Error(convoy::Error::New("EOF"));
  return e;
}

namespace {

class zcReader final : public Reader {
 public:
  explicit zcReader(std::shared_ptr<ByteReader> r) : r_(std::move(r)) {}

  int Len() override { return buf_.Len(); }
  convoy::Result<std::span<uint8_t>> Next(int n) override {
    CONVOY_TRY(waitRead(n));
    return buf_.Next(n);
  }
  convoy::Result<std::span<uint8_t>> Peek(int n) override {
    CONVOY_TRY(waitRead(n));
    return buf_.Peek(n);
  }
  convoy::Result<std::vector<uint8_t>> ReadBinary(int n) override {
    CONVOY_TRY(waitRead(n));
    return buf_.ReadBinary(n);
  }
  convoy::Result<uint8_t> ReadByte() override {
    CONVOY_TRY(waitRead(1));
    return buf_.ReadByte();
  }
  convoy::Result<std::string> ReadString(int n) override {
    CONVOY_TRY(waitRead(n));
    return buf_.ReadString(n);
  }
  convoy::Error Release() override { return buf_.Release(); }
  convoy::Error Skip(int n) override {
    CONVOY_TRY(waitRead(n));
    return buf_.Skip(n);
  }
  convoy::Result<std::unique_ptr<Reader>> Slice(int n) override {
    CONVOY_TRY(waitRead(n));
    return buf_.Slice(n);
  }
  // Searches only what is already buffered.
  convoy::Result<std::span<uint8_t>> Until(uint8_t delim) override { return buf_.Until(delim); }

 private:
  convoy::Error waitRead(int n) {
    while (buf_.Len() < n) {
      if (convoy::Error err = fill(n)) {
        if (convoy::Is(err, ErrEOF())) return Exception(ErrEndOfStream(), "");
        return err;
      }
    }
    return {};
  }

  convoy::Error fill(int n) {
    convoy::Error err;
    for (int i = 0; i < 16 && buf_.Len() < n && !err; ++i) {
      auto span = buf_.Malloc(4096);
      if (!span) return span.error();
      auto [got, rerr] = r_->Read(*span);
      err = rerr;
      if (got < 0) {
        if (!err) err = convoy::Errorf("zcReader fill negative count[%d]", got);
        got = 0;
      }
      if (convoy::Error e = buf_.MallocAck(static_cast<int>(got))) return e;
      buf_.Flush();
    }
    return err;
  }

  std::shared_ptr<ByteReader> r_;
  LinkBuffer buf_;
};

}  // namespace

std::unique_ptr<Reader> NewReader(std::shared_ptr<ByteReader> r) { return std::make_unique<zcReader>(std::move(r)); }

}  // namespace tidewheel
