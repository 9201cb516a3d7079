// Pulled byte streams: request bodies the client reads from, and the helpers
// that make one from memory.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "lib/platform/error.h"

namespace convoy::http {

// A stream read at the reader's pace. `Read` fills up to buf.size() bytes and
// returns the count; 0 means the end of the stream (buf is never empty).
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<size_t> Read(std::span<char> buf) = 0;
};

// A reader over bytes it owns.
class StringReader final : public Reader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(std::span<char> buf) override;

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Reads a stream to its end (for small bodies: error replies, listings).
Result<std::string> ReadAll(Reader& r, size_t limit = SIZE_MAX);

}  // namespace convoy::http
