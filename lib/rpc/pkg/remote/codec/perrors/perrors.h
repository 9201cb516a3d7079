// Malformed-input errors of the RPC codecs: `ProtocolError` values carry a
// numeric type id beside their text and may wrap a cause. The Thrift library's
// own exception families (protocol, transport, application) are carried the
// same way, each under its own family, so that prefixing an error with
// context keeps what kind of error it is.
//
//   convoy::Error e = perrors::NewProtocolErrorWithType(perrors::InvalidData, "short");
//   perrors::TypeId(e) == 1;  perrors::IsProtocolError(e) == true;
//   convoy::Error p = perrors::Prepend("*monitor.X read field 1 'a' error: ", e);  // still type 1
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/platform/error.h"

namespace brisk::perrors {

// Type ids of the codecs' own protocol errors.
inline constexpr int UnknownProtocolError = 0;
inline constexpr int InvalidData = 1;
inline constexpr int NegativeSize = 2;
inline constexpr int SizeLimit = 3;
inline constexpr int BadVersion = 4;
inline constexpr int NotImplemented = 5;
inline constexpr int DepthLimit = 6;

// Which family of error a type id belongs to.
enum class Family : int {
  Protocol = 0,           // the codecs' own ProtocolError
  ThriftProtocol = 1,     // the Thrift library's protocol exception
  ThriftTransport = 2,    // the Thrift library's transport exception
  ThriftApplication = 3,  // the Thrift library's application exception
};

// The detail every such error carries; found through any prefixing.
struct ProtocolErrorInfo final : convoy::ErrorDetail {
  ProtocolErrorInfo(Family f, int id) : family(f), typeId(id) {}
  Family family;
  int typeId;
};

// The error kinds (Error::Kind) of the four families.
inline constexpr std::string_view kKindProtocol = "brisk.protocol";
inline constexpr std::string_view kKindThriftProtocol = "thrift.protocol";
inline constexpr std::string_view kKindThriftTransport = "thrift.transport";
inline constexpr std::string_view kKindThriftApplication = "thrift.application";

// None when `err` is none; `err` itself when it already is a ProtocolError;
// otherwise a ProtocolError of type 0 with err's text, wrapping err.
convoy::Error NewProtocolError(const convoy::Error& err);
// As NewProtocolError, but with the given text (dropped when err already is one).
convoy::Error NewProtocolErrorWithErrMsg(const convoy::Error& err, std::string text);
// A ProtocolError of type 0 with the text, wrapping nothing.
convoy::Error NewProtocolErrorWithMsg(std::string text);
// A ProtocolError of the given type and text, wrapping nothing.
convoy::Error NewProtocolErrorWithType(int typeId, std::string text);

// The Thrift library's exception families.
convoy::Error NewThriftProtocolException(int typeId, std::string text);
convoy::Error NewThriftTransportException(int typeId, std::string text);
convoy::Error NewThriftApplicationException(int typeId, std::string text);

// The shared "Invalid data length" error (type InvalidData), made once.
const convoy::Error& InvalidDataLength();

// The Thrift library's error prefixing: the text becomes prefix + err's text,
// and an error of one of the families above stays one of the same family and
// type id (it wraps err, so Is() still sees err). None stays none.
convoy::Error Prepend(std::string_view prefix, const convoy::Error& err);

// The carried family detail, or nullptr for a plain error.
const ProtocolErrorInfo* Info(const convoy::Error& err);
// A codec ProtocolError (Family::Protocol)?
bool IsProtocolError(const convoy::Error& err);
// A Thrift library protocol exception?
bool IsThriftProtocolException(const convoy::Error& err);
// The type id of a family error, -1 for a plain one.
int TypeId(const convoy::Error& err);

}  // namespace brisk::perrors
