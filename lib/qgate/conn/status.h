// gRPC status errors as this system's errors: the status code travels as a
// detail, the text is "rpc error: code = NotFound desc = ...", and the code
// names are those of the status table ("DeadlineExceeded", "Unavailable").
//
//   convoy::Error e = conn::StatusError(conn::kNotFound, "no such key");
//   if (conn::CodeOf(e) == conn::kNotFound) ...
#pragma once

#include <string>
#include <string_view>

#include "lib/platform/error.h"

namespace qgate::conn {

enum Code : int {
  kOK = 0,
  kCanceled = 1,
  kUnknown = 2,
  kInvalidArgument = 3,
  kDeadlineExceeded = 4,
  kNotFound = 5,
  kAlreadyExists = 6,
  kPermissionDenied = 7,
  kResourceExhausted = 8,
  kFailedPrecondition = 9,
  kAborted = 10,
  kOutOfRange = 11,
  kUnimplemented = 12,
  kInternal = 13,
  kUnavailable = 14,
  kDataLoss = 15,
  kUnauthenticated = 16,
};

// "NotFound"; "Code(17)" for a code outside the table.
std::string CodeName(int code);

// The status of a status error.
struct StatusDetail : convoy::ErrorDetail {
  int code = kUnknown;
  std::string message;
};

// A status error; `cause` (optional) stays reachable through Is.
convoy::Error StatusError(int code, std::string message, convoy::Error cause = {});

// The status code of an error: kOK for none, kUnknown for an error that
// carries no status.
int CodeOf(const convoy::Error& err);
// The status message of an error: its whole text when it carries no status.
std::string MessageOf(const convoy::Error& err);

}  // namespace qgate::conn
