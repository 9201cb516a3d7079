#include "lib/idlcraft/meta/transport.h"

#include <algorithm>
#include <cstring>

namespace idlcraft::meta {

const convoy::Error ErrEOF = convoy::Error::New("EOF");
const convoy::Error ErrUnexpectedEOF = convoy::Error::New("unexpected EOF");

convoy::Error MemoryTransport::Close() {
  buf_.clear();
  head_ = 0;
  return {};
}

void MemoryTransport::compact() {
  // Drop consumed bytes once they dominate, keeping reads amortised O(1).
  if (head_ > 4096 && head_ * 2 > buf_.size()) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(head_));
    head_ = 0;
  }
}

IoResult MemoryTransport::Read(std::span<uint8_t> buf) {
  if (buf.empty()) return {0, {}};
  if (Len() == 0) return {0, ErrEOF};
  size_t n = std::min(buf.size(), Len());
  std::memcpy(buf.data(), buf_.data() + head_, n);
  head_ += n;
  compact();
  return {n, {}};
}

IoResult MemoryTransport::Write(std::span<const uint8_t> data) {
  buf_.insert(buf_.end(), data.begin(), data.end());
  return {data.size(), {}};
}

convoy::Result<uint8_t> MemoryTransport::ReadByte() {
  if (Len() == 0) return convoy::Unexpected(ErrEOF);
  uint8_t b = buf_[head_++];
  compact();
  return b;
}

convoy::Error MemoryTransport::WriteByte(uint8_t b) {
  buf_.push_back(b);
  return {};
}

IoResult MemoryTransport::WriteString(std::string_view s) {
  buf_.insert(buf_.end(), s.begin(), s.end());
  return {s.size(), {}};
}

namespace {

// Gives a plain transport the single-byte and text operations, each taken
// from the transport itself when it has it.
class Richer final : public RichTransport {
 public:
  explicit Richer(Transport& t)
      : t_(t),
        reader_(dynamic_cast<ByteReader*>(&t)),
        writer_(dynamic_cast<ByteWriter*>(&t)),
        strWriter_(dynamic_cast<StringWriter*>(&t)) {}

  convoy::Error Close() override { return t_.Close(); }
  convoy::Error Flush(const convoy::Context& ctx) override { return t_.Flush(ctx); }
  bool IsOpen() override { return t_.IsOpen(); }
  convoy::Error Open() override { return t_.Open(); }
  IoResult Read(std::span<uint8_t> buf) override { return t_.Read(buf); }
  IoResult Write(std::span<const uint8_t> data) override { return t_.Write(data); }

  convoy::Result<uint8_t> ReadByte() override {
    if (reader_ != nullptr) return reader_->ReadByte();
    uint8_t b = 0;
    IoResult r = t_.Read(std::span<uint8_t>(&b, 1));
    if (r.n > 0) return b;  // an end-of-input report that came with the byte is dropped
    if (!r.err) return convoy::Unexpected(ErrEOF);
    return convoy::Unexpected(r.err);
  }
  convoy::Error WriteByte(uint8_t b) override {
    if (writer_ != nullptr) return writer_->WriteByte(b);
    return t_.Write(std::span<const uint8_t>(&b, 1)).err;
  }
  IoResult WriteString(std::string_view s) override {
    if (strWriter_ != nullptr) return strWriter_->WriteString(s);
    return t_.Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  }

 private:
  Transport& t_;
  ByteReader* reader_;
  ByteWriter* writer_;
  StringWriter* strWriter_;
};

}  // namespace

std::shared_ptr<RichTransport> MakeRichTransport(Transport& t) {
  if (auto* rich = dynamic_cast<RichTransport*>(&t)) {
    return std::shared_ptr<RichTransport>(std::shared_ptr<void>(), rich);  // borrowed, unchanged
  }
  return std::make_shared<Richer>(t);
}

convoy::Error ReadFull(Transport& t, std::span<uint8_t> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    IoResult r = t.Read(buf.subspan(got));
    got += r.n;
    if (got >= buf.size()) return {};  // an error delivered with the last bytes is dropped
    if (r.err) {
      if (convoy::Is(r.err, ErrEOF)) return got == 0 ? ErrEOF : ErrUnexpectedEOF;
      return r.err;
    }
    if (r.n == 0) return got == 0 ? ErrEOF : ErrUnexpectedEOF;  // a transport that stalls counts as ended
  }
  return {};
}

}  // namespace idlcraft::meta
