// Transport errors: well-formed messages a call cannot accept, each with a
// Thrift application-exception type id. The only kind of error a server
// answers with an exception reply.
//
//   convoy::Error e = NewTransErrorWithMsg(kUnknownMethod, "unknown method Foo");
//   TransErrorTypeID(e) == 1;
//   convoy::Error w = NewTransError(kInternalError, cause);   // wraps cause
//   convoy::Is(w, cause) == true;
#pragma once

#include <cstdint>
#include <string>

#include "lib/platform/error.h"

namespace brisk::remote {

// Application-exception type ids.
inline constexpr int32_t kUnknownApplicationException = 0;
inline constexpr int32_t kUnknownMethod = 1;
inline constexpr int32_t kInvalidMessageTypeException = 2;
inline constexpr int32_t kWrongMethodName = 3;
inline constexpr int32_t kBadSequenceID = 4;
inline constexpr int32_t kMissingResult = 5;
inline constexpr int32_t kInternalError = 6;
inline constexpr int32_t kProtocolError = 7;
inline constexpr int32_t kInvalidTransform = 8;
inline constexpr int32_t kInvalidProtocol = 9;
inline constexpr int32_t kUnsupportedClientType = 10;

// The default text of a type id; "" for an id without one.
std::string_view DefaultTransErrorText(int32_t typeID);

// The fields of a transport error, carried as the detail of the error itself.
struct TransErrorInfo final : convoy::ErrorDetail {
  TransErrorInfo(std::string m, int32_t id, convoy::Error raw)
      : message(std::move(m)), typeID(id), rawErr(std::move(raw)) {}
  std::string message;  // may be empty: the text is then the default of the type
  int32_t typeID;
  convoy::Error rawErr;
};

inline constexpr std::string_view kKindTransError = "brisk.trans";

// A new transport error with this text and no wrapped error.
convoy::Error NewTransErrorWithMsg(int32_t typeID, std::string msg);
// A transport error itself stays unchanged; a business error whose direct
// cause is a transport error gives that one with "[text]" appended; with type
// id 6 an error that carries a type id of its own (protocol errors) lends it;
// otherwise a new transport error with err's text, wrapping err.
convoy::Error NewTransError(int32_t typeID, const convoy::Error& err);

// The fields of the error itself when it is a transport error, else null.
const TransErrorInfo* AsTransError(const convoy::Error& err);
bool IsTransError(const convoy::Error& err);
// The type id of a transport error, -1 for any other.
int32_t TransErrorTypeID(const convoy::Error& err);
// A new transport error whose message is the old message, a blank and extra
// (a copy for an empty extra).
convoy::Error AppendMessage(const convoy::Error& transErr, std::string_view extra);
// Same message, type id and wrapped error; else whether err's chain holds target.
bool TransErrorIs(const convoy::Error& err, const convoy::Error& target);

}  // namespace brisk::remote
