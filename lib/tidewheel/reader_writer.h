// The reading and writing contracts that connections, chained buffers and the
// zero-copy reader offer to codecs. Views returned by Next/Peek/Until stay
// valid until the next Release of the same reader.
//
//   auto head = reader.Next(4);            // view, no copy when in one node
//   ...; reader.Release();
//   auto span = writer.Malloc(8); ...; writer.Flush();
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/error.h"

namespace tidewheel {

class Reader {
 public:
  virtual ~Reader() = default;
  // Readable bytes.
  virtual int Len() = 0;
  // Consumes n bytes.
  virtual convoy::Result<std::span<uint8_t>> Next(int n) = 0;
  // Looks at n bytes without consuming them.
  virtual convoy::Result<std::span<uint8_t>> Peek(int n) = 0;
  // Consumes n bytes into a copy the caller keeps.
  virtual convoy::Result<std::vector<uint8_t>> ReadBinary(int n) = 0;
  virtual convoy::Result<uint8_t> ReadByte() = 0;
  virtual convoy::Result<std::string> ReadString(int n) = 0;
  // Frees what has been consumed; earlier views become invalid.
  virtual convoy::Error Release() = 0;
  virtual convoy::Error Skip(int n) = 0;
  // Consumes n bytes into an independent reader that shares their memory.
  virtual convoy::Result<std::unique_ptr<Reader>> Slice(int n) = 0;
  // Consumes up to and including the first delimiter.
  virtual convoy::Result<std::span<uint8_t>> Until(uint8_t delim) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Moves another buffer's content to the end of this one.
  virtual convoy::Error Append(Writer& w) = 0;
  // Publishes everything written since the last flush.
  virtual convoy::Error Flush() = 0;
  // Reserves n writable bytes at the end.
  virtual convoy::Result<std::span<uint8_t>> Malloc(int n) = 0;
  // Keeps only the first n bytes reserved since the last flush.
  virtual convoy::Error MallocAck(int n) = 0;
  // Bytes reserved or written since the last flush.
  virtual int MallocLen() = 0;
  virtual convoy::Result<int> WriteBinary(std::span<const uint8_t> p) = 0;
  virtual convoy::Error WriteByte(uint8_t b) = 0;
  // Inserts p before the last `remain` reserved bytes (p is copied).
  virtual convoy::Error WriteDirect(std::span<const uint8_t> p, int remain) = 0;
  virtual convoy::Result<int> WriteString(std::string_view s) = 0;
};

}  // namespace tidewheel
