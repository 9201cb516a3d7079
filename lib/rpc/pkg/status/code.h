// Status codes in the gRPC numbering, their names and their JSON reading.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/platform/error.h"

namespace brisk::status {

enum class Code : uint32_t {
  OK = 0,
  Canceled = 1,
  Unknown = 2,
  InvalidArgument = 3,
  DeadlineExceeded = 4,
  NotFound = 5,
  AlreadyExists = 6,
  PermissionDenied = 7,
  ResourceExhausted = 8,
  FailedPrecondition = 9,
  Aborted = 10,
  OutOfRange = 11,
  Unimplemented = 12,
  Internal = 13,
  Unavailable = 14,
  DataLoss = 15,
  Unauthenticated = 16,
};

// "OK", "Canceled", ... ; "Code(17)" past the table.
std::string CodeString(Code c);

// Reads a code from JSON: null leaves it unchanged; a decimal number 0..16
// or the quoted upper-case name ("INTERNAL") sets it. `c` may be null.
convoy::Error UnmarshalJSON(Code* c, std::string_view json);

}  // namespace brisk::status
