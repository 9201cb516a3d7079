// Where the second-generation logger's records go: each writer receives the
// record and its rendered line.
#pragma once

#include <string_view>

#include "lib/logging/logs/record.h"
#include "lib/platform/error.h"

namespace logs::v2 {

using logs::Record;

class Writer {
 public:
  virtual ~Writer() = default;
  virtual convoy::Error Write(const Record& r, std::string_view line) = 0;
  virtual convoy::Error Flush() = 0;
  // Flushes and releases; later writes are dropped.
  virtual convoy::Error Close() = 0;
};

}  // namespace logs::v2
