// Tidewheel's Reader over any plain byte reader: reads are served from a
// chained buffer that is filled from the plain reader on demand.
//
//   auto r = tidewheel::NewReader(std::make_shared<MyStream>());
//   auto header = r->Next(9);
#pragma once

#include <sys/types.h>

#include <memory>
#include <span>
#include <utility>

#include "lib/tidewheel/link_buffer.h"

namespace tidewheel {

// A plain reader: fills part of the span, giving the count and, at the end
// of its input, ErrEOF() (possibly together with a last count of bytes).
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  virtual std::pair<ssize_t, convoy::Error> Read(std::span<uint8_t> p) = 0;
};

// The end of a plain reader's input.
const convoy::Error& ErrEOF();

std::unique_ptr<Reader> NewReader(std::shared_ptr<ByteReader> r);

}  // namespace tidewheel
