// Byte transports under the binary protocol: the plain `Transport`, the
// `RichTransport` with single-byte and text operations, the in-memory
// `MemoryTransport`, and `MakeRichTransport`, which adapts a plain transport.
//
//   idlcraft::meta::MemoryTransport mem;
//   mem.Write(bytes);
//   auto rich = idlcraft::meta::MakeRichTransport(mem);   // mem itself: it is rich
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/context.h"
#include "lib/platform/error.h"

namespace idlcraft::meta {

// "EOF": a read found no byte at all. "unexpected EOF": a full read ended part-way.
extern const convoy::Error ErrEOF;
extern const convoy::Error ErrUnexpectedEOF;

// A count together with an error: both matter (a read may deliver bytes and
// report the end of input in one call).
struct IoResult {
  size_t n = 0;
  convoy::Error err;
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual convoy::Error Close() = 0;
  virtual convoy::Error Flush(const convoy::Context& ctx) = 0;
  virtual bool IsOpen() = 0;
  virtual convoy::Error Open() = 0;
  // Fills a prefix of `buf`.
  virtual IoResult Read(std::span<uint8_t> buf) = 0;
  virtual IoResult Write(std::span<const uint8_t> data) = 0;
};

// Optional single-operation capabilities a plain transport may also offer;
// `MakeRichTransport` uses each one it finds.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  virtual convoy::Result<uint8_t> ReadByte() = 0;
};
class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  virtual convoy::Error WriteByte(uint8_t b) = 0;
};
class StringWriter {
 public:
  virtual ~StringWriter() = default;
  virtual IoResult WriteString(std::string_view s) = 0;
};

class RichTransport : public Transport, public ByteReader, public ByteWriter, public StringWriter {};

// A growable byte queue: writes append at the end, reads take from the front.
class MemoryTransport final : public RichTransport {
 public:
  MemoryTransport() = default;
  explicit MemoryTransport(std::span<const uint8_t> initial) { Write(initial); }

  convoy::Error Close() override;  // drops every unread byte
  convoy::Error Flush(const convoy::Context&) override { return {}; }
  bool IsOpen() override { return true; }
  convoy::Error Open() override { return {}; }
  IoResult Read(std::span<uint8_t> buf) override;  // ErrEOF when empty
  IoResult Write(std::span<const uint8_t> data) override;
  convoy::Result<uint8_t> ReadByte() override;
  convoy::Error WriteByte(uint8_t b) override;
  IoResult WriteString(std::string_view s) override;

  // Unread bytes.
  size_t Len() const { return buf_.size() - head_; }
  // A copy of the unread bytes.
  std::vector<uint8_t> Bytes() const { return {buf_.begin() + static_cast<ptrdiff_t>(head_), buf_.end()}; }

 private:
  void compact();
  std::vector<uint8_t> buf_;
  size_t head_ = 0;
};

// Returns `t` itself when it already offers every operation of RichTransport,
// otherwise an adapter that borrows `t` (which must outlive it).
std::shared_ptr<RichTransport> MakeRichTransport(Transport& t);

// Reads exactly buf.size() bytes: ErrEOF when the input ended before any byte,
// ErrUnexpectedEOF when it ended part-way, any other error unchanged.
convoy::Error ReadFull(Transport& t, std::span<uint8_t> buf);

}  // namespace idlcraft::meta
