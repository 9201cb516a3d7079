// Byte buffers: the one read-and-write interface codecs use, over memory
// (the default buffer) or over a Tidewheel reader or writer (the adapter,
// which adds no copy). A buffer is in read mode or write mode, fixed when it
// is made; an operation of the other side fails with a fixed text.
//
//   ByteBuffer* out = NewWriterBuffer(256);
//   auto span = out->Malloc(4);  ... fill ...
//   auto bytes = out->Bytes();    // a copy
//   out->Release({});
//
//   ByteBuffer* in = NewReaderByteBuffer(conn);   // reads straight from the connection
//   auto head = in->Peek(8);
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/error.h"
#include "lib/tidewheel/reader_writer.h"

namespace brisk::remote {

// The end-of-stream error of the read side (compare with convoy::Is).
const convoy::Error& ErrEOF();

class ByteBuffer {
 public:
  virtual ~ByteBuffer() = default;
  // Moves the other buffer's written bytes to the end of this one and releases it.
  virtual convoy::Error AppendBuffer(ByteBuffer* other) = 0;
  // The bytes written so far (a copy).
  virtual convoy::Result<std::vector<uint8_t>> Bytes() = 0;
  virtual convoy::Error Flush() = 0;
  // Reserves n bytes at the write position for the caller to fill before the
  // next write-side operation.
  virtual convoy::Result<std::span<uint8_t>> Malloc(int n) = 0;
  // Bytes written or reserved and not yet handed on; -1 when not writable.
  virtual int MallocLen() = 0;
  // A new, empty, writable buffer of the same kind.
  virtual ByteBuffer* NewBuffer() = 0;
  virtual convoy::Result<std::span<uint8_t>> Next(int n) = 0;
  virtual convoy::Result<std::span<uint8_t>> Peek(int n) = 0;
  // A plain read into p; the count is -1 on a failure of the mode.
  virtual std::pair<int, convoy::Error> Read(std::span<uint8_t> p) = 0;
  virtual convoy::Result<std::vector<uint8_t>> ReadBinary(int n) = 0;
  // Bytes taken so far.
  virtual int ReadLen() = 0;
  virtual convoy::Result<std::string> ReadString(int n) = 0;
  // Bytes that can still be taken; -1 when not readable.
  virtual int ReadableLen() = 0;
  // Gives the buffer back; it and every span from it are stale afterwards.
  virtual convoy::Error Release(const convoy::Error& e) = 0;
  virtual convoy::Error Skip(int n) = 0;
  virtual std::pair<int, convoy::Error> Write(std::span<const uint8_t> p) = 0;
  virtual std::pair<int, convoy::Error> WriteBinary(std::span<const uint8_t> p) = 0;
  virtual std::pair<int, convoy::Error> WriteString(std::string_view s) = 0;

  // The default buffer's storage at a write offset (its storage may move as
  // it grows); null for every other kind of buffer.
  virtual uint8_t* internalStorageAt(size_t) { return nullptr; }
};

// A writable buffer over one growable array; a size of 0 or less means 256.
ByteBuffer* NewWriterBuffer(int size);
// A readable adapter over a Tidewheel reader.
ByteBuffer* NewReaderByteBuffer(tidewheel::Reader* r);
// A writable adapter over a Tidewheel writer.
ByteBuffer* NewWriterByteBuffer(tidewheel::Writer* w);

// The adapter's zero-copy write of a caller's bytes (see tidewheel::Writer);
// an error for any other buffer or one not writable.
convoy::Error WriteDirect(ByteBuffer* b, std::span<const uint8_t> p, int remainCap);

// Bytes reserved by Malloc that are filled in later, after more writes (a
// frame length written once the payload is in place). The default buffer
// may move its storage when it grows, so the reservation remembers its
// offset there; the adapter's chained buffer never moves reserved bytes.
class Reserved {
 public:
  Reserved() = default;
  // Copies `bytes` into the reservation at `at`.
  void Fill(size_t at, std::span<const uint8_t> bytes);
  void PutUint32(size_t at, uint32_t v);
  void PutUint16(size_t at, uint16_t v);
  size_t size() const { return size_; }

 private:
  friend convoy::Result<Reserved> Reserve(ByteBuffer& b, int n);
  ByteBuffer* buf_ = nullptr;
  std::span<uint8_t> span_;
  size_t offset_ = 0;
  size_t size_ = 0;
  bool byOffset_ = false;
};
// Malloc of n bytes, kept as a reservation.
convoy::Result<Reserved> Reserve(ByteBuffer& b, int n);

namespace internal {
// A readable default buffer over a copy of the bytes (tests of the read side).
ByteBuffer* newReadableDefaultBuffer(std::span<const uint8_t> bytes);
}  // namespace internal

}  // namespace brisk::remote
